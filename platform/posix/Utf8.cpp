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

namespace {

// The length of the UTF-8 sequence a lead byte starts, and the range its
// second byte must fall in (which rules out overlong forms, surrogates and
// code points past U+10FFFF); 0 for a byte that starts nothing.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        return 3;
    }
    if (lead < 0xF5) {
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        return 4;
    }
    return 0;
}

}  // namespace

bool Utf8ToShownText(const char* in, char16_t* out, std::size_t outCapacity) {
    std::size_t used = 0;
    auto put = [&](std::uint32_t unit) {
        if (used + 1 >= outCapacity) return false;
        out[used++] = static_cast<char16_t>(unit);
        return true;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    while (*p != 0) {
        unsigned char low, high;
        const int length = SequenceLength(*p, low, high);
        std::uint32_t cp = length == 1 ? *p : length == 2 ? *p & 0x1F : length == 3 ? *p & 0x0F : *p & 0x07;
        int taken = 1;
        while (taken < length && p[taken] >= low && p[taken] <= high) {
            cp = (cp << 6) | (p[taken] & 0x3F);
            ++taken;
            low = 0x80;
            high = 0xBF;
        }
        // A broken sequence shows as one replacement character for as much of
        // it as could have begun a valid one; what follows is looked at afresh.
        if (length == 0 || taken < length) cp = kReplacementCharacter;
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
