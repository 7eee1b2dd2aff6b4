/*
 * Checks TextBuffer's decimal output, including the most negative long whether long is 32 or 64
 * bits, and that text beyond its capacity is cut rather than overflowing.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "update/TextBuffer.h"

namespace korvane {
namespace {

TEST(TextBuffer, WritesSignedDecimalsWithoutLeadingZeros) {
    const struct {
        long value;
        const char16_t* expected;
    } cases[] = {
        {0, u"n=0"}, {7, u"n=7"}, {-1, u"n=-1"}, {524288, u"n=524288"}, {-10060, u"n=-10060"},
        {LONG_MIN, LONG_MIN == -2147483648L ? u"n=-2147483648" : u"n=-9223372036854775808"},
    };
    for (const auto& c : cases) {
        TextBuffer text;
        text.Append(u"n=").AppendDecimal(c.value);
        EXPECT_EQ(std::u16string(text.c_str()), std::u16string(c.expected));
    }
}

TEST(TextBuffer, CutsInsteadOfOverflowing) {
    TextBuffer text;
    const std::u16string longText(500, u'x');
    text.Append(longText.c_str()).AppendDecimal(12345);
    // 500 characters exceed the capacity, so only kCapacity - 1 x's remain, one place left for the
    // terminator, and the digits appended after them are dropped.
    EXPECT_EQ(std::u16string(text.c_str()), std::u16string(TextBuffer::kCapacity - 1, u'x'));
}

}  // namespace
}  // namespace korvane
