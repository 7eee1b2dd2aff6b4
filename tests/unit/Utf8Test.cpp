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
        ASSERT_TRUE(Utf8ToUtf16(path, wide, 64)) << path;
        ASSERT_TRUE(Utf16ToUtf8(wide, back, 64)) << path;
        EXPECT_EQ(std::string(back), std::string(path));
    }
    char16_t wide[8];
    ASSERT_TRUE(Utf8ToUtf16("固", wide, 8));
    EXPECT_EQ(std::u16string(wide), u"固");
}

TEST(Utf8, RefusesMalformedInputAndShortBuffers) {
    const char* badUtf8[] = {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (const char* text : badUtf8) {
        char16_t wide[8];
        EXPECT_FALSE(Utf8ToUtf16(text, wide, 8));
    }
    const char16_t loneSurrogate[] = {0xD800, u'a', 0};
    char narrow[8];
    EXPECT_FALSE(Utf16ToUtf8(loneSurrogate, narrow, 8));
    EXPECT_FALSE(Utf16ToUtf8(u"abcdefgh", narrow, 8)) << "no room for the terminator";
    char16_t wide[3];
    EXPECT_FALSE(Utf8ToUtf16("abc", wide, 3));
}

}  // namespace
}  // namespace korvane::posix
