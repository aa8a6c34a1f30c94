#include "platform/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "sim/RussianNumericLocale.h"

namespace {

using platform::EConvertError;

// Every test states the separator it means and leaves the default behind.
class NumberText : public ::testing::Test {
  protected:
    // Runs after a failed test as well, so a '.' set by one test can't make the comma texts of the
    // next one fail.
    void TearDown() override { platform::SetDecimalSeparator(','); }
};

TEST_F(NumberText, StrToIntAcceptsTheClassLibraryForms) {
    struct Case {
        const char* text;
        int value;
    };
    // Hexadecimal text may fill all 32 bits and is then taken as a signed value: $FFFFFFFF gives
    // -1, while the decimal 2147483648 is refused in the next test. A sign stands before the
    // prefix, so -$10 is -16. Leading zeros don't mean octal.
    const Case cases[] = {
        {"0", 0},
        {"151", 151},
        {"  42", 42},
        {"+7", 7},
        {"-19200", -19200},
        {"007", 7},
        {"$1F", 31},
        {"$ff", 255},
        {"0x8004", 0x8004},
        {"0X10", 16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::StrToInt(c.text), c.value);
        // No row has this value, so a call that returns true without storing a result is noticed.
        int value = 12345;
        EXPECT_TRUE(platform::TryStrToInt(c.text, value));
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(NumberText, StrToIntRejectsWithTheClassLibraryMessage) {
    // Leading spaces are accepted but a trailing one is not, and a tab doesn't count as a space.
    // $100000000 needs 33 bits. A sign after the prefix, as in $-1, is refused too.
    const char* const cases[] = {
        "",    " ",          "+",           "-",          "$",
        "0x",  "12 ",        "1 2",         "12a",        "1.5",
        "1,5", "2147483648", "-2147483649", "$100000000", "99999999999999999999",
        "\t1", "--1",        "$-1",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            platform::StrToInt(text);
            // Records the failure without leaving the loop body, so the checks below still run for
            // this text.
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            // The message quotes the text exactly as given, with its blanks or tab.
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + text + "' is not a valid integer value");
        }
        int value = 77;
        EXPECT_FALSE(platform::TryStrToInt(text, value));
        EXPECT_EQ(value, 77) << "a failed parse leaves the target alone";
        EXPECT_EQ(platform::StrToIntDef(text, -5), -5);
    }
}

TEST_F(NumberText, StrToFloatFollowsTheSeparator) {
    struct Case {
        char separator;
        const char* text;
        long double value;
    };
    // Unlike StrToInt, blanks are allowed at both ends. Digits may be missing on one side of the
    // separator, but a lone separator is refused in the next test.
    const Case cases[] = {
        {',', "1,6", 1.6L},         {',', "  -0,5  ", -0.5L}, {',', "+151", 151.0L},
        {',', "1,5E-7", 1.5e-7L},   {',', "1e20", 1e20L},     {',', "2,5e+3", 2500.0L},
        {',', ",5", 0.5L},          {',', "5,", 5.0L},        {'.', "1.6", 1.6L},
        {'.', "-12.25E1", -122.5L}, {',', "1E-99999", 0.0L},  // too small for any float: zero, not
                                                              // an error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.separator) + " " + c.text);
        platform::SetDecimalSeparator(c.separator);
        EXPECT_EQ(platform::StrToFloat(c.text), c.value);
    }
}

TEST_F(NumberText, StrToFloatRejectsTheOtherSeparatorAndJunk) {
    struct Case {
        char separator;
        const char* text;
    };
    // A value too large is an error, although one too small gives zero. NAN and INF are refused
    // even though FloatToStr writes them, so such a value can't be read back. Hexadecimal is for
    // integers only.
    const Case cases[] = {
        {',', "1.6"}, {'.', "1,6"}, {',', ""},        {',', "  "},   {',', ","},   {',', "-"},
        {',', "1E"},  {',', "1E+"}, {',', "1,2,3"},   {',', "1 2"},  {',', "abc"}, {',', "1,6f"},
        {',', "NAN"}, {',', "INF"}, {',', "1e99999"}, {',', "0x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.separator) + " " + c.text);
        platform::SetDecimalSeparator(c.separator);
        try {
            platform::StrToFloat(c.text);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + c.text + "' is not a valid floating point value");
        }
    }
}

TEST_F(NumberText, ExplicitSeparatorIgnoresTheLocaleOne) {
    platform::SetDecimalSeparator(',');
    long double value = 0;
    EXPECT_TRUE(platform::TryStrToFloat("2.5", '.', value));
    EXPECT_EQ(value, 2.5L);
    EXPECT_FALSE(platform::TryStrToFloat("2,5", '.', value));
    // Still the result of the first call, because the failed one wrote nothing.
    EXPECT_EQ(value, 2.5L);
}

TEST_F(NumberText, FloatToStrWritesFifteenSignificantDigits) {
    struct Case {
        long double value;
        const char* comma;
        const char* point;
    };
    // The value is rounded to 15 significant digits first, and trailing zeros are dropped: 0.1 +
    // 0.2 becomes 0,3, and sixteen nines carry over to 1E16. Plain notation covers 0.0001 up to 15
    // integer digits; 0.00001 and 1e15 already take an exponent, written without plus sign or
    // padding. Negative zero loses its sign.
    const Case cases[] = {
        {static_cast<long double>(1.6f), "1,60000002384186", "1.60000002384186"},
        {static_cast<long double>(25.3f), "25,2999992370605", "25.2999992370605"},
        {151.0L, "151", "151"},
        {0.0L, "0", "0"},
        {-0.0L, "0", "0"},
        {-0.5L, "-0,5", "-0.5"},
        {1.6L, "1,6", "1.6"},
        {0.1L + 0.2L, "0,3", "0.3"},
        {100.0L, "100", "100"},
        {123456789012345.0L, "123456789012345", "123456789012345"},
        {999999999999999.0L, "999999999999999", "999999999999999"},
        {9999999999999999.0L, "1E16", "1E16"},
        {1e15L, "1E15", "1E15"},
        {1e20L, "1E20", "1E20"},
        {-2.5e20L, "-2,5E20", "-2.5E20"},
        {0.0001L, "0,0001", "0.0001"},
        {0.00012L, "0,00012", "0.00012"},
        {0.00001L, "1E-5", "1E-5"},
        {1.5e-7L, "1,5E-7", "1.5E-7"},
        {-1.25e-300L, "-1,25E-300", "-1.25E-300"},
        {std::numeric_limits<long double>::quiet_NaN(), "NAN", "NAN"},
        {std::numeric_limits<long double>::infinity(), "INF", "INF"},
        {-std::numeric_limits<long double>::infinity(), "-INF", "-INF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comma);
        platform::SetDecimalSeparator(',');
        EXPECT_EQ(platform::FloatToStr(c.value), c.comma);
        platform::SetDecimalSeparator('.');
        EXPECT_EQ(platform::FloatToStr(c.value), c.point);
    }
}

// A scale saved to the settings file comes back as the same single-precision value.
TEST_F(NumberText, SavedFloatTextsLoadBackToTheSameFloat) {
    const float values[] = {1.6f, 151.0f, 0.1f, 3.3333333f, 1e-7f, 6.5e12f, -273.15f};
    for (char separator : {',', '.'}) {
        platform::SetDecimalSeparator(separator);
        for (float v : values) {
            const std::string text = platform::FloatToStr(v);
            SCOPED_TRACE(text);
            // The text isn't the exact value of the float: 1.6f is written as 1,60000002384186.
            // Fifteen digits are more than the nine a float needs, so narrowing the parsed value
            // finds the same float again.
            EXPECT_EQ(static_cast<float>(platform::StrToFloat(text)), v);
        }
    }
}

// In a pattern, 0 is a digit that is always written and # one that is written only when needed.
// Other text, such as " kW" or "T=", is copied around the number.
TEST_F(NumberText, FormatFloatPatterns) {
    struct Case {
        const char* pattern;
        long double value;
        const char* comma;
    };
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The sign is decided after
    // rounding, so under 000.00 the value -0.004 gives 000,00 but -0.005 gives -000,01. A pattern
    // never cuts integer digits: 12345.67891 under 0000.0000 is 12345,6789. With only # digits
    // nothing is forced, so 0.5 gives ",5" and zero gives an empty text.
    const Case cases[] = {
        {"0000.0000", 12.5L, "0012,5000"},
        {"0000.0000", 0.0L, "0000,0000"},
        {"0000.0000", 12345.67891L, "12345,6789"},
        {"0000.0000", -3.14159265L, "-0003,1416"},
        {"000.00", 21.456L, "021,46"},
        {"000.00", static_cast<long double>(25.3f), "025,30"},
        {"000.00", -0.004L, "000,00"},
        {"000.00", -0.005L, "-000,01"},
        {"0.000", 1.0005L, "1,001"},
        {"0.000", -1.0005L, "-1,001"},
        {"0.000", 0.0004L, "0,000"},
        {"0.000", -0.0004L, "0,000"},
        {"0.000", 0.9995L, "1,000"},
        {"0.000", 999.9996L, "1000,000"},
        // Doubles just below the half: the 15-digit rounding comes first.
        {"0.00", static_cast<long double>(2.675), "2,68"},
        {"0.00", static_cast<long double>(1.005), "1,01"},
        {"0.0", 1234.5L, "1234,5"},
        {"0.0", 0.05L, "0,1"},
        {"0", 2.5L, "3"},
        {"0", -2.5L, "-3"},
        {"0", -0.4L, "0"},
        {"000000", 1234.5L, "001235"},
        {"000000", 0.0L, "000000"},
        {"#0.0", 5.25L, "5,3"},
        {"#.##", 0.5L, ",5"},
        {"#.##", 1.0L, "1"},
        {"#.##", 0.0L, ""},
        {"#.##", -1234.0L, "-1234"},
        {"0", 0.5L, "1"},
        {"0.00", 0.5L, "0,50"},
        {"0.##", 1.1L, "1,1"},
        {"0.0#", 1.1L, "1,1"},
        {"0.0#", 1.123L, "1,12"},
        {"##0.00", 7.0L, "7,00"},
        {"0.00 kW", 3.14159L, "3,14 kW"},
        {"T=0.0", 21.04L, "T=21,0"},
        {"0.00", 1e15L, "1000000000000000,00"},
        {"0.000", 1.5e-7L, "0,000"},
        {"0.0000000000", 1.5e-7L, "0,0000001500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.comma);
        platform::SetDecimalSeparator(',');
        EXPECT_EQ(platform::FormatFloat(c.pattern, c.value), c.comma);
        platform::SetDecimalSeparator('.');
        // The pattern has a point in both runs and only the output follows the separator.
        // Replacing each comma gives the right text because no pattern contains a literal comma.
        std::string point = c.comma;
        for (char& ch : point) {
            if (ch == ',') {
                ch = '.';
            }
        }
        EXPECT_EQ(platform::FormatFloat(c.pattern, c.value), point);
    }
}

TEST_F(NumberText, FormatFloatOfNonFiniteValues) {
    // The pattern has no effect on these values; the texts are those of FloatToStr.
    EXPECT_EQ(platform::FormatFloat("0.000", std::numeric_limits<long double>::quiet_NaN()), "NAN");
    EXPECT_EQ(platform::FormatFloat("0.000", std::numeric_limits<long double>::infinity()), "INF");
    EXPECT_EQ(platform::FormatFloat("0.000", -std::numeric_limits<long double>::infinity()),
              "-INF");
}

TEST_F(NumberText, IntToStr) {
    EXPECT_EQ(platform::IntToStr(0), "0");
    EXPECT_EQ(platform::IntToStr(-19200), "-19200");
    // The magnitude of this value doesn't fit in a long long, so a conversion that simply negates
    // it would overflow.
    EXPECT_EQ(platform::IntToStr(std::numeric_limits<long long>::min()), "-9223372036854775808");
}

// C formats keep their point under a Russian desktop's locale, which the C library's own
// formatting follows and keeps following on the same thread afterwards; a text of any length
// comes back whole.
TEST_F(NumberText, FormatCWritesAPointWhateverTheLocale) {
    sim::RussianNumericLocale russian;
    SKIP_WITHOUT_RUSSIAN_LOCALE(russian);
    EXPECT_EQ(platform::FormatC("= %f", 5.25), "= 5.250000");
    EXPECT_EQ(platform::FormatC("%8.4f м3", 12.5), " 12.5000 м3");
    EXPECT_EQ(platform::FormatC("%4.4d", -7), "-0007");
    EXPECT_EQ(platform::FormatC("%f", 1e300).size(), 301u + 7u);
    char own[16];
    std::snprintf(own, sizeof own, "%.1f", 0.5);
    EXPECT_EQ(std::string(own), "0,5");
}

}  // namespace
