// What the front ends learn about the terminal they draw on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvane::cli {

struct TerminalSize {
    int columns;
    int rows;
};

// The terminal's size; 80 x 24 when it cannot be learnt.
TerminalSize SizeOfTerminal(int fd);

// The terminal's width in columns; 80 when it cannot be learnt.
inline int TerminalColumns(int fd) { return SizeOfTerminal(fd).columns; }

// True when both descriptors are the same terminal, so that what one writes
// lands on the line the other is redrawing.
bool SameTerminal(int a, int b);

// How many bytes of a UTF-8 line fit in `columns`. Characters beyond ASCII
// count as two columns, so that wide ones never wrap the line; narrow ones
// merely leave a little room.
std::size_t CutToColumns(const std::string& line, int columns);

// A line for a person broken at spaces into lines of at most `columns`,
// those after the first indented by two more than the line itself; a word
// longer than that stays
// whole, so that a path or a digest can still be copied. `columns` 0: the
// line as it is.
std::vector<std::string> WrappedLines(const std::string& line, int columns);

}  // namespace korvane::cli
