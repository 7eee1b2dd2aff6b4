// Colour on the terminal: verdicts and failed rows, where a person looks
// first. Never where a script reads: stdout's texts are coloured on a
// terminal only, whatever was asked; stderr's lines on a terminal, or
// anywhere with --color=always. NO_COLOR turns it off unless --color=always
// says otherwise.
#pragma once

#include <string>

namespace korvane::cli {

enum class ColourChoice { Auto, Always, Never };

// Decided once, for each stream.
struct Colours {
    bool onStdout = false;
    bool onStderr = false;
};

// `noColor`: the NO_COLOR variable's value, or nullptr when it is not set.
Colours ChooseColours(ColourChoice choice, const char* noColor, bool stdoutTerminal,
                      bool stderrTerminal);

enum class Paint { Good, Bad, Warning };

// `text` in the paint's colour when `on`, else as it is.
std::string Painted(const std::string& text, Paint paint, bool on);

}  // namespace korvane::cli
