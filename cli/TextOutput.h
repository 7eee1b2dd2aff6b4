// The product's texts on stdout: one line each when stdout is not a
// terminal; on a terminal one line replaced in place, cut to its width, the
// progress text with percent, rate and time left; or the verdict only.
#pragma once

#include <string>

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

// The terminal's width in columns; 80 when it cannot be learnt.
int TerminalColumns(int fd);

// How many bytes of a UTF-8 line fit in `columns`. Characters beyond ASCII
// count as two columns, so that wide ones never wrap the line; narrow ones
// merely leave a little room.
std::size_t CutToColumns(const std::string& line, int columns);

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

class TerminalLine final : public Output {
public:
    explicit TerminalLine(int fd);
    void Text(const char16_t* text, std::int64_t nowUs) override;
    void Progress(const ProgressSummary& progress) override;
    void Result(const ResultSummary& result) override;

private:
    void Draw(const std::string& line, std::int64_t nowUs);

    DescriptorWriter m_out;
    std::string m_line;
    std::string m_drawn;
    std::int64_t m_lastDrawUs = -1;
    std::int64_t m_firstBlockUs = -1;
    std::uint32_t m_firstBlockBytes = 0;
    bool m_drawnAny = false;
};

class VerdictOnly final : public Output {
public:
    explicit VerdictOnly(int fd) : m_out(fd) {}
    void Result(const ResultSummary& result) override;

private:
    DescriptorWriter m_out;
    std::string m_line;
};

}  // namespace korvane::cli
