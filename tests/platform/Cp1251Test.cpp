#include "platform/Cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Cp1251ToUtf8;
using platform::Utf8ToCp1251;

TEST(Cp1251, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string utf8 = Cp1251ToUtf8(all);
    EXPECT_EQ(Utf8ToCp1251(utf8), all);
    // No byte may fall back to the replacement: only a real '?' gives '?'.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(one)), one);
    }
}

TEST(Cp1251, BytesMapToTheirCharacters) {
    struct Case {
        unsigned char byte;
        const char* utf8;
    };
    const Case cases[] = {
        {0x41, "A"},        {0x80, "Ђ"}, {0x82, "‚"}, {0x88, "€"},        {0x8A, "Љ"},
        {0x8F, "Џ"},        {0x96, "–"}, {0x97, "—"}, {0x98, "\xC2\x98"}, {0x99, "™"},
        {0xA0, "\xC2\xA0"}, {0xA5, "Ґ"}, {0xA8, "Ё"}, {0xAD, "\xC2\xAD"}, {0xB2, "І"},
        {0xB4, "ґ"},        {0xB8, "ё"}, {0xB9, "№"}, {0xBF, "ї"},        {0xC0, "А"},
        {0xDF, "Я"},        {0xE0, "а"}, {0xFF, "я"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Cp1251ToUtf8(byte), c.utf8);
        EXPECT_EQ(Utf8ToCp1251(c.utf8), byte);
    }
}

TEST(Cp1251, SystemTextsConvertBothWays) {
    const std::string utf8 = "Нет ответа; Чтение архива №5";
    const std::string cp1251 = Utf8ToCp1251(utf8);
    EXPECT_EQ(cp1251,
              "\xCD\xE5\xF2 \xEE\xF2\xE2\xE5\xF2\xE0; \xD7\xF2\xE5\xED\xE8\xE5 "
              "\xE0\xF0\xF5\xE8\xE2\xE0 \xB9"
              "5");
    EXPECT_EQ(Cp1251ToUtf8(cp1251), utf8);
}

TEST(Cp1251, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    struct Case {
        const char* utf8;
        const char* cp1251;
    };
    const Case cases[] = {
        {"é", "?"},             // Latin-1 letter without a byte here
        {"x中y", "x?y"},        // three-byte character
        {"a😀b", "a?b"},         // four-byte character
        {"\xC2\x80", "?"},      // U+0080 is no byte of the code page (0x80 is Ђ)
        {"Ж\xD0", "\xC6?"},     // sequence cut off at the end
        {"\x80z", "?z"},        // stray continuation byte
        {"\xC0\xAF", "??"},     // overlong form of '/'
        {"\xE0\x80\xAF", "?"},  // overlong three-byte form
        {"\xED\xA0\x80", "?"},  // surrogate
        {"\xF5\x80\x80\x80", "????"},
        {"\xD0z", "?z"},  // the byte that breaks a sequence is read again
        {"\xFF", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
    }
}

TEST(Cp1251, EmptyAndEmbeddedZero) {
    EXPECT_EQ(Cp1251ToUtf8(""), "");
    EXPECT_EQ(Utf8ToCp1251(""), "");
    const std::string withZero("a\0\xE0", 3);
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(withZero)), withZero);
}

}  // namespace
