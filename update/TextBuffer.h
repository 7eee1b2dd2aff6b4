// A text built in a fixed buffer, so that reporting allocates nothing.
#pragma once

#include <cstddef>

namespace korvane {

class TextBuffer {
public:
    static constexpr std::size_t kCapacity = 96;  // the longest text with two numbers fits easily

    TextBuffer& Append(const char16_t* text);
    TextBuffer& AppendDecimal(long value);
    const char16_t* c_str() const { return m_text; }

private:
    void Put(char16_t c);

    char16_t m_text[kCapacity] = {};
    std::size_t m_length = 0;
};

}  // namespace korvane
