/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion calls, and turns a UTF-16
 * text into one escaped UTF-8 line.
 */
#include "TextCodec.h"

#include <windows.h>

std::wstring FromUtf8(const std::string& text) {
    if (text.empty()) return {};
    // The first call, with no buffer, returns the length needed and the second call fills it.
    // Empty input returns early, because a zero source length makes the call fail.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                        nullptr, nullptr);
    return narrow;
}

std::string Escaped(const std::wstring& text) {
    std::string out;
    // Escaping works on UTF-8 bytes. Multibyte sequences contain no ASCII bytes, so only the four
    // control characters and the backslash change: a tab becomes the two characters \t.
    for (const char c : ToUtf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}
