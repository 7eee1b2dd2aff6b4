#include "cli/TextOutput.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/BatchedWriter.h"
#include "cli/Figures.h"
#include "platform/posix/Utf8.h"

namespace korvane::cli {
namespace {

constexpr std::int64_t kRedrawUs = 100000;  // at most ten redraws a second

constexpr std::size_t kLongestLine = PATH_MAX * 4 + 128;

void AppendProgressDetails(std::string& line, std::uint32_t acknowledged, std::uint32_t total,
                           double bytesPerSecond) {
    char details[96];
    const unsigned percent = PercentOf(acknowledged, total);
    if (bytesPerSecond <= 0) {
        std::snprintf(details, sizeof details, "  %u%%", percent);
    } else {
        const long left = long((total - acknowledged) / bytesPerSecond + 0.5);
        std::snprintf(details, sizeof details, "  %u%%  %.0f KiB/s  %ld:%02ld left", percent,
                      bytesPerSecond / 1024, left / 60, left % 60);
    }
    line += details;
}

}  // namespace

std::size_t CutToColumns(const std::string& line, int columns) {
    int used = 0;
    std::size_t at = 0;
    while (at < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        const int width = c < 0x80 ? 1 : 2;
        if (used + width > columns) break;
        used += width;
        at += length;
    }
    return at;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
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

TerminalLine::TerminalLine(int fd) : m_out(fd) {
    m_line.reserve(kLongestLine);
    m_drawn.reserve(kLongestLine);
}

void TerminalLine::Text(const char16_t* text, std::int64_t nowUs) {
    ShownText(text, m_line);
    Draw(m_line, nowUs);
}

void TerminalLine::Progress(const ProgressSummary& progress) {
    if (m_firstBlockUs < 0) {
        m_firstBlockUs = progress.elapsedUs;
        m_firstBlockBytes = progress.acknowledged;
    }
    // Most progress texts of a fast update are never drawn: those are not even converted.
    if (m_lastDrawUs >= 0 && progress.nowUs - m_lastDrawUs < kRedrawUs) return;
    ShownText(progress.text, m_line);
    const double rate = BytesPerSecond(progress.acknowledged - m_firstBlockBytes,
                                       progress.elapsedUs - m_firstBlockUs);
    AppendProgressDetails(m_line, progress.acknowledged, progress.total, rate);
    Draw(m_line, progress.nowUs);
}

void TerminalLine::Result(const ResultSummary&) {
    // The verdict was drawn as it came; end the line it stands on.
    if (m_drawnAny) m_out.Write("\n", 1);
}

void TerminalLine::Draw(const std::string& line, std::int64_t nowUs) {
    m_drawn.assign("\r\033[K");
    m_drawn.append(line, 0, CutToColumns(line, TerminalColumns(m_out.fd()) - 1));
    m_out.Write(m_drawn.data(), m_drawn.size());
    m_lastDrawUs = nowUs;
    m_drawnAny = true;
}

void VerdictOnly::Result(const ResultSummary& result) {
    ShownText(result.outcome.lastText, m_line);
    m_line += '\n';
    m_out.Write(m_line.data(), m_line.size());
}

}  // namespace korvane::cli
