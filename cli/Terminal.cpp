/*
 * Learns the terminal's size and identity, and fits text for a person to its width. Lines are cut
 * by UTF-8 lead bytes and wrapped at spaces.
 */
#include "cli/Terminal.h"

#include <algorithm>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::cli {

TerminalSize SizeOfTerminal(int fd) {
    winsize size{};
    // A failed ioctl or a zero width or height both fall back to 80 x 24.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        return {size.ws_col, size.ws_row};
    }
    return {80, 24};
}

bool SameTerminal(int a, int b) {
    if (::isatty(a) != 1 || ::isatty(b) != 1) return false;
    struct stat first, second;
    if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
    // An equal device number means one terminal, for example stdout and stderr on the same tty.
    return first.st_rdev == second.st_rdev;
}

std::size_t CutToColumns(const std::string& line, int columns) {
    int used = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const int width = c < 0x80 ? 1 : 2;
        // For "aéb" with 3 columns, 'a' uses 1 column and 'é' (two bytes) brings it to 3. Then 'b'
        // would make 4, so 3 bytes are kept.
        if (used + width > columns) break;
        used += width;
        at += length;
    }
    return at;
}

std::vector<std::string> WrappedLines(const std::string& line, int columns) {
    if (columns <= 0) return {line};
    const std::size_t width = static_cast<std::size_t>(columns);
    // A line's own indent (a table's column, a command to copy) stays, and
    // the lines it goes on to are indented two more.
    const std::size_t start = std::min(line.find_first_not_of(' '), line.size());
    const std::string lead = line.substr(0, start);
    const std::string indent = lead + "  ";
    std::vector<std::string> lines{lead};
    std::size_t at = start;
    while (at < line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string::npos ? line.size() : space;
        const std::string word = line.substr(at, end - at);
        std::string& current = lines.back();
        // A line holding only its lead or indent takes the next word even when it is too long.
        const bool fresh = current == (lines.size() > 1 ? indent : lead);
        // "  ab cd" at 6 columns gives "  ab", then 4+1+2=7 > 6 puts "cd" on "    cd".
        if (!fresh && current.size() + 1 + word.size() > width) {
            lines.push_back(indent + word);
        } else {
            current += (fresh ? "" : " ") + word;
        }
        at = end + 1;
    }
    return lines;
}

}  // namespace korvane::cli
