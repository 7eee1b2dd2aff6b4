#include <gtest/gtest.h>

#include <string>

#include "platform/posix/Utf8.h"

namespace korvane::posix {
namespace {

TEST(Utf8, RoundTripsPathsOfEveryWidth) {
    const char* paths[] = {"/tmp/a.bin", "/tmp/固件.bin", "/tmp/é", "/tmp/\xF0\x9F\x98\x80.bin", ""};
    for (const char* path : paths) {
        char16_t wide[64];
        char back[64];
        ASSERT_TRUE(Utf8ToShownText(path, wide, 64)) << path;
        ASSERT_TRUE(Utf16ToUtf8(wide, back, 64)) << path;
        EXPECT_EQ(std::string(back), std::string(path));
    }
}

// A Linux file name is bytes: whatever they are, the name is shown, with
// replacement characters where it is not UTF-8, as Unicode recommends: one
// for each longest piece that could have begun a valid sequence.
TEST(Utf8, ShowsMalformedBytesAsReplacementCharacters) {
    const struct {
        const char* bytes;
        std::u16string shown;
    } cases[] = {
        {"fw\xFF\xFE.bin", u"fw\uFFFD\uFFFD.bin"},
        {"\xC3", u"\uFFFD"},                        // cut short at the end
        {"\xC3" "a", u"\uFFFDa"},                   // cut short by a plain byte, which stays
        {"\xC0\x80", u"\uFFFD\uFFFD"},              // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},    // a surrogate's encoding
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\x80" "\xE5\x9B\xBA", u"\uFFFD固"},       // a stray continuation byte before a good one
        {"\xE2\x82", u"\uFFFD"},                   // a sequence cut short is one character
        {"\xE2\x82" "a\xF0\x9F\x98", u"\uFFFDa\uFFFD"},
    };
    for (const auto& c : cases) {
        char16_t wide[16];
        ASSERT_TRUE(Utf8ToShownText(c.bytes, wide, 16)) << c.bytes;
        EXPECT_EQ(std::u16string(wide), c.shown) << c.bytes;
    }
}

TEST(Utf8, RefusesInvalidUtf16AndShortBuffers) {
    const char16_t loneSurrogate[] = {0xD800, u'a', 0};
    char narrow[8];
    EXPECT_FALSE(Utf16ToUtf8(loneSurrogate, narrow, 8));
    EXPECT_FALSE(Utf16ToUtf8(u"abcdefgh", narrow, 8)) << "no room for the terminator";
    char16_t wide[3];
    EXPECT_FALSE(Utf8ToShownText("abc", wide, 3));
    EXPECT_FALSE(Utf8ToShownText("\xF0\x9F\x98\x80", wide, 2)) << "a pair needs two units";
}

}  // namespace
}  // namespace korvane::posix
