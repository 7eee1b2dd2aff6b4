#include "platform/posix/Utf8.h"

#include <cstdint>

namespace korvane::posix {

bool Utf16ToUtf8(const char16_t* in, char* out, std::size_t outCapacity) {
    std::size_t used = 0;
    auto put = [&](std::uint32_t byte) {
        if (used + 1 >= outCapacity) return false;
        out[used++] = static_cast<char>(byte);
        return true;
    };
    while (*in != u'\0') {
        std::uint32_t cp = *in++;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (*in < 0xDC00 || *in > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*in++ - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        bool ok;
        if (cp < 0x80) {
            ok = put(cp);
        } else if (cp < 0x800) {
            ok = put(0xC0 | (cp >> 6)) && put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            ok = put(0xE0 | (cp >> 12)) && put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
        } else {
            ok = put(0xF0 | (cp >> 18)) && put(0x80 | ((cp >> 12) & 0x3F)) &&
                 put(0x80 | ((cp >> 6) & 0x3F)) && put(0x80 | (cp & 0x3F));
        }
        if (!ok) return false;
    }
    if (outCapacity == 0) return false;
    out[used] = '\0';
    return true;
}

bool Utf8ToShownText(const char* in, char16_t* out, std::size_t outCapacity) {
    std::size_t used = 0;
    auto put = [&](std::uint32_t unit) {
        if (used + 1 >= outCapacity) return false;
        out[used++] = static_cast<char16_t>(unit);
        return true;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    while (*p != 0) {
        std::uint32_t cp;
        int more;
        if (*p < 0x80) { cp = *p; more = 0; }
        else if ((*p & 0xE0) == 0xC0) { cp = *p & 0x1F; more = 1; }
        else if ((*p & 0xF0) == 0xE0) { cp = *p & 0x0F; more = 2; }
        else if ((*p & 0xF8) == 0xF0) { cp = *p & 0x07; more = 3; }
        else { cp = 0; more = -1; }
        int taken = 1;
        for (int i = 0; i < more && (p[taken] & 0xC0) == 0x80; ++i, ++taken) {
            cp = (cp << 6) | (p[taken] & 0x3F);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        const bool valid = more >= 0 && taken == more + 1 && cp >= kSmallest[more] &&
                           cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!valid) {
            // One replacement character for the lead byte; what follows is
            // looked at afresh, so a stray byte never swallows a good one.
            cp = kReplacementCharacter;
            taken = 1;
        }
        p += taken;
        if (cp < 0x10000) {
            if (!put(cp)) return false;
        } else {
            cp -= 0x10000;
            if (!put(0xD800 + (cp >> 10)) || !put(0xDC00 + (cp & 0x3FF))) return false;
        }
    }
    if (outCapacity == 0) return false;
    out[used] = u'\0';
    return true;
}

}  // namespace korvane::posix
