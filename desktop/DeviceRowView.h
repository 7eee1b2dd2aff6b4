// One device's row in the window: its name as the person wrote it and its
// address, a progress bar with percent, rate and time left, and the latest
// status text. A failed row stands out.
#pragma once

#include <gtk/gtk.h>
#include <string>

#include "desktop/DeviceBoard.h"

namespace korvane::desktop {

class DeviceRowView {
public:
    DeviceRowView(const std::string& name, const std::string& address);
    GtkWidget* Widget() const { return m_row; }
    void Show(const RowState& state);

private:
    GtkWidget* m_row;
    GtkWidget* m_bar;
    GtkWidget* m_figures;
    GtkWidget* m_text;
};

}  // namespace korvane::desktop
