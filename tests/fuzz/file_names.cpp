// A file name of any bytes, as a Linux path may be, through what shows it:
// the text it becomes, its JSON string and the terminal line. The JSON
// parses back to the name decoded with U+FFFD for each broken piece; the
// terminal line keeps within its width, never splits a character, and no
// control character reaches the terminal.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/BatchedWriter.h"
#include "cli/JsonOutput.h"
#include "cli/StdoutView.h"
#include "cli/TerminalLine.h"
#include "cli/TextOutput.h"
#include "platform/posix/Utf8.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace korvane;

namespace {

// The decoder of the WHATWG Encoding Standard, which replaces each maximal
// subpart of a broken sequence with one U+FFFD, as Unicode recommends.
std::u32string ReferenceDecode(const std::string& bytes) {
    std::u32string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += char32_t{lead};
            ++i;
            continue;
        }
        int need = 0;
        unsigned low = 0x80, high = 0xBF;
        char32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            code = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            code = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
        }
        std::size_t at = i + 1;
        int seen = 0;
        while (seen < need && at < bytes.size()) {
            const unsigned char next = static_cast<unsigned char>(bytes[at]);
            if (next < low || next > high) break;
            code = code << 6 | (next & 0x3F);
            low = 0x80;
            high = 0xBF;
            ++at;
            ++seen;
        }
        out += need > 0 && seen == need ? code : char32_t{0xFFFD};
        i = need > 0 ? at : i + 1;
    }
    return out;
}

std::string Encode(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Columns on any terminal: a character beyond ASCII takes at most two.
int MostColumns(const std::u32string& text) {
    int columns = 0;
    for (char32_t c : text) columns += c < 0x80 ? 1 : 2;
    return columns;
}

// What a terminal line shows of `shown`: whole characters from its start,
// no control among them, within `columns`, and no fewer than fit.
void CheckCut(const std::u32string& shown, const std::string& cut, int columns) {
    // Valid UTF-8 that decodes to itself: no character split.
    const std::u32string drawn = ReferenceDecode(cut);
    FUZZ_CHECK(Encode(drawn) == cut);
    FUZZ_CHECK(drawn.size() <= shown.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        FUZZ_CHECK(!IsControl(drawn[i]));
        FUZZ_CHECK(drawn[i] == shown[i] || (IsControl(shown[i]) && drawn[i] == U'?'));
    }
    const int used = MostColumns(drawn);
    FUZZ_CHECK(used <= (columns < 0 ? 0 : columns));
    if (drawn.size() < shown.size()) {
        FUZZ_CHECK(used + MostColumns(shown.substr(drawn.size(), 1)) > columns);
    }
}

// Where the outputs write: a file in memory, emptied for each input.
int OutputFile() {
    static const int fd = ::memfd_create("shown", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    FUZZ_CHECK(::lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

std::string Written(int fd) {
    std::string out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    FUZZ_CHECK(::pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int columns = data[0];  // for the cut alone; a terminal line is as wide as it says
    // A path ends at its first zero byte.
    const std::string name = std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str();

    // As the front end sizes it: a unit for each byte and the terminator.
    std::vector<char16_t> shownPath(name.size() + 1);
    FUZZ_CHECK(posix::Utf8ToShownText(name.c_str(), shownPath.data(), shownPath.size()));
    const std::u32string expected = ReferenceDecode(name);

    int fd = OutputFile();
    {
        cli::BatchedWriter out(fd);
        cli::JsonEvents events(out, Edition::Direct, cli::JsonSettings{});
        events.NoImage(shownPath.data());
    }
    const std::string line = Written(fd);
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
    const nlohmann::json start = nlohmann::json::parse(line);
    FUZZ_CHECK(start.at("file").get<std::string>() == Encode(expected));

    fd = OutputFile();
    {
        cli::TerminalLine terminal(fd, false);
        terminal.Text(shownPath.data(), 0);
    }
    const std::string drawn = Written(fd);
    // A line shows the name without a final line feed.
    std::u32string onOneLine = expected;
    if (!onOneLine.empty() && onOneLine.back() == U'\n') onOneLine.pop_back();
    const std::string redraw = "\r\033[K";
    FUZZ_CHECK(drawn.compare(0, redraw.size(), redraw) == 0);
    // Not a terminal: it is taken as 80 wide, one column kept free.
    CheckCut(onOneLine, drawn.substr(redraw.size()), cli::TerminalColumns(fd) - 1);

    std::string shown;
    cli::ShownText(shownPath.data(), shown);
    CheckCut(onOneLine, shown.substr(0, cli::CutToColumns(shown, columns)), columns);
    return 0;
}
