/*
 * Chooses, once per stream, whether to colour output, from the --color choice, NO_COLOR and
 * whether each stream is a terminal. It then wraps texts in ANSI colour sequences when colouring
 * is on.
 */
#include "cli/Colour.h"

namespace korvane::cli {

Colours ChooseColours(ColourChoice choice, const char* noColor, bool stdoutTerminal,
                      bool stderrTerminal) {
    switch (choice) {
    // Always still leaves stdout plain off a terminal, and forces colour only on stderr.
    case ColourChoice::Always: return {stdoutTerminal, true};
    case ColourChoice::Never: return {};
    case ColourChoice::Auto: break;
    }
    // An empty NO_COLOR counts as not set, as its convention says.
    if (noColor != nullptr && *noColor != '\0') return {};
    return {stdoutTerminal, stderrTerminal};
}

std::string Painted(const std::string& text, Paint paint, bool on) {
    if (!on) return text;
    // Good is green, Bad bold red, and any other paint yellow; every painted text ends with a
    // reset.
    const char* start = paint == Paint::Good ? "\033[32m" : paint == Paint::Bad ? "\033[1;31m" : "\033[33m";
    return start + text + "\033[0m";
}

}  // namespace korvane::cli
