#include "update/TextBuffer.h"

namespace korvane {

void TextBuffer::Put(char16_t c) {
    if (m_length + 1 < kCapacity) m_text[m_length++] = c;  // keep room for the terminator
}

TextBuffer& TextBuffer::Append(const char16_t* text) {
    while (*text != u'\0') Put(*text++);
    return *this;
}

TextBuffer& TextBuffer::AppendDecimal(long value) {
    // Work in unsigned so that the most negative value does not overflow.
    unsigned long magnitude = value < 0 ? 0UL - static_cast<unsigned long>(value)
                                        : static_cast<unsigned long>(value);
    char16_t digits[24];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Put(u'-');
    while (count != 0) Put(digits[--count]);
    return *this;
}

}  // namespace korvane
