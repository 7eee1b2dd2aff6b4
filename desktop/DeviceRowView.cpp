/*
 * Builds one device's row as a horizontal GTK box of four parts: the name, a progress bar, the
 * rate figures and the status text. The constructor creates the widgets and their accessible
 * labels once. Show is then called with each changed RowState and rewrites the bar's fraction and
 * percent, the figures from RowFigures, the status text and the failed style.
 */
#include "desktop/DeviceRowView.h"

#include <cstdio>

namespace korvane::desktop {
namespace {

// Creates a left-aligned label; a widthChars of 0 leaves its width to the text.
GtkWidget* Label(const char* text, int widthChars) {
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    if (widthChars > 0) gtk_label_set_width_chars(GTK_LABEL(label), widthChars);
    return label;
}

}  // namespace

DeviceRowView::DeviceRowView(const std::string& name, const std::string& address) {
    m_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(m_row, "device-row");
    const std::string device = name == address ? name : name + " (" + address + ")";
    GtkWidget* who = Label(device.c_str(), 22);
    gtk_label_set_ellipsize(GTK_LABEL(who), PANGO_ELLIPSIZE_END);
    m_bar = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(m_bar), TRUE);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(m_bar), "0 %");
    gtk_widget_set_size_request(m_bar, 160, -1);
    gtk_widget_set_valign(m_bar, GTK_ALIGN_CENTER);
    m_figures = Label("", 24);
    m_text = Label("", 0);
    gtk_widget_set_hexpand(m_text, TRUE);
    gtk_label_set_ellipsize(GTK_LABEL(m_text), PANGO_ELLIPSIZE_END);
    gtk_box_append(GTK_BOX(m_row), who);
    gtk_box_append(GTK_BOX(m_row), m_bar);
    gtk_box_append(GTK_BOX(m_row), m_figures);
    gtk_box_append(GTK_BOX(m_row), m_text);

    // A screen reader hears which device each part belongs to.
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_row), GTK_ACCESSIBLE_PROPERTY_LABEL, device.c_str(), -1);
    const std::string progressOf = "progress of " + device;
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_bar), GTK_ACCESSIBLE_PROPERTY_LABEL, progressOf.c_str(),
                                   -1);
    const std::string statusOf = "status of " + device;
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_text), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   statusOf.c_str(), -1);
}

void DeviceRowView::Show(const RowState& state) {
    // A total of 0 shows an empty bar and "0 %" instead of dividing by zero.
    const double fraction = state.total > 0 ? static_cast<double>(state.acknowledged) / state.total : 0.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%u %%",
                  state.total > 0 ? static_cast<unsigned>(100ull * state.acknowledged / state.total) : 0u);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(m_bar), fraction);
    gtk_progress_bar_set_text(GTK_PROGRESS_BAR(m_bar), percent);
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_bar), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, percent, -1);
    gtk_label_set_text(GTK_LABEL(m_figures), RowFigures(state).c_str());
    gtk_label_set_text(GTK_LABEL(m_text), state.text.c_str());
    // The class is removed in the other case because views outlive runs, so a row drawn again for
    // a new run loses the failed look.
    if (state.finished && state.failed) {
        gtk_widget_add_css_class(m_row, "failed");
    } else {
        gtk_widget_remove_css_class(m_row, "failed");
    }
}

}  // namespace korvane::desktop
