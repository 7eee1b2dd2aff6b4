// The product's texts on stdout: one line each when stdout is not a
// terminal, or the verdict only. (On a terminal: TerminalLine.h.)
#pragma once

#include <string>

#include "cli/Colour.h"
#include "cli/Output.h"

namespace korvane::cli {

// Writes all of it, or gives up for good once nobody reads: the update goes
// on regardless, and the exit status still tells the verdict.
class DescriptorWriter {
public:
    explicit DescriptorWriter(int fd) : m_fd(fd) {}
    void Write(const char* data, std::size_t bytes);
    int fd() const { return m_fd; }

private:
    int m_fd;
    bool m_readerPresent = true;
};

// The text exactly as UTF-8 into `out`, reusing its room; false, with `out`
// undefined, when the text is not valid UTF-16.
bool Utf8Text(const char16_t* text, std::string& out);

// The text as UTF-8 into `line`, without a final line feed, its control
// characters as '?': a file name could otherwise act on the terminal or
// break a line. Reuses the string's room, so a run's texts allocate nothing.
void ShownText(const char16_t* text, std::string& line);

class BatchedWriter;

// Not a terminal: one line per text, progress lines written in batches.
class TextLines final : public Output {
public:
    // `prefix` starts every line: a fleet names each line's device.
    explicit TextLines(BatchedWriter& out, std::string prefix = "");
    void Text(const char16_t* text, std::int64_t nowUs) override;
    void Progress(const ProgressSummary& progress) override;

private:
    void Line(const char16_t* text, bool urgent);

    BatchedWriter& m_out;
    std::string m_prefix;
    std::string m_line;
};

// The colour a verdict is shown in.
Paint VerdictPaint(const ResultSummary& result);

class VerdictOnly final : public Output {
public:
    VerdictOnly(int fd, bool colour) : m_out(fd), m_colour(colour) {}
    void Result(const ResultSummary& result) override;

private:
    DescriptorWriter m_out;
    bool m_colour;
    std::string m_line;
};

}  // namespace korvane::cli
