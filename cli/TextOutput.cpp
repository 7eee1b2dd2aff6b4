#include "cli/TextOutput.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "cli/BatchedWriter.h"
#include "cli/Figures.h"
#include "cli/Terminal.h"
#include "platform/posix/Utf8.h"

namespace korvane::cli {
namespace {

constexpr std::size_t kLongestLine = PATH_MAX * 4 + 128;

}  // namespace

Paint VerdictPaint(const ResultSummary& result) {
    if (result.interrupted) return Paint::Warning;
    return result.outcome.verdict == Verdict::Success ? Paint::Good : Paint::Bad;
}

void DescriptorWriter::Write(const char* data, std::size_t bytes) {
    while (m_readerPresent && bytes > 0) {
        const ssize_t n = ::write(m_fd, data, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_readerPresent = false;
            return;
        }
        data += n;
        bytes -= static_cast<std::size_t>(n);
    }
}

bool Utf8Text(const char16_t* text, std::string& out) {
    // Each UTF-16 unit takes at most three bytes of UTF-8 (a pair, four for
    // two units); sizing for that, not for the longest path, keeps the
    // thousands of progress texts from filling kilobytes each.
    out.resize(3 * std::char_traits<char16_t>::length(text) + 1);
    if (!posix::Utf16ToUtf8(text, out.data(), out.size())) return false;
    out.resize(std::char_traits<char>::length(out.c_str()));
    return true;
}

void ShownText(const char16_t* text, std::string& line) {
    if (!Utf8Text(text, line)) line.assign("?");
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // C1 controls too (U+0080 to U+009F, C2 80 to C2 9F here): terminals
    // obey U+009B as the start of an escape sequence.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char u = static_cast<unsigned char>(line[i]);
        const bool c1 = u == 0xC2 && i + 1 < line.size() &&
                        static_cast<unsigned char>(line[i + 1]) < 0xA0;
        if (c1) ++i;
        line[kept++] = c1 || u < 0x20 || u == 0x7F ? '?' : line[i];
    }
    line.resize(kept);
}

TextLines::TextLines(BatchedWriter& out, std::string prefix)
    : m_out(out), m_prefix(std::move(prefix)) {
    m_line.reserve(kLongestLine);
}

void TextLines::Text(const char16_t* text, std::int64_t) {
    // Any text but progress may be followed by a long wait, and it is the
    // verdict or leads to it: it goes out at once.
    Line(text, true);
}

void TextLines::Progress(const ProgressSummary& progress) { Line(progress.text, false); }

void TextLines::Line(const char16_t* text, bool urgent) {
    ShownText(text, m_line);
    m_line.insert(0, m_prefix);
    m_line += '\n';
    m_out.Write(m_line, urgent);
}

void VerdictOnly::Result(const ResultSummary& result) {
    ShownText(result.outcome.lastText, m_line);
    m_line = Painted(m_line, VerdictPaint(result), m_colour) + '\n';
    m_out.Write(m_line.data(), m_line.size());
}

}  // namespace korvane::cli
