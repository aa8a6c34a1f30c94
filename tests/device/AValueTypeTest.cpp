// Decoding, texts, queued values and write encoding of the value types, and the date and
// state-bit conversions, checked against hand-computed values of the device's formats.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "device/AValueType.h"
#include "device/DeviceTestSupport.h"
#include "link/ACOMSet.h"
#include "platform/NumberText.h"

namespace {

using namespace devicetest;

// Sets the process-wide decimal separator for one scope. The destructor puts the old one back even
// when a failed ASSERT returns from the test early, so one failure does not change the texts that
// later tests see.
class SeparatorGuard {
public:
    // The initialiser list runs before the body, so the old separator is read before it is
    // replaced.
    explicit SeparatorGuard(char s) : old_(platform::DecimalSeparator()) {
        platform::SetDecimalSeparator(s);
    }
    ~SeparatorGuard() { platform::SetDecimalSeparator(old_); }

private:
    char old_;
};

// Pins the two global scales that the decoded temperatures and pressures are multiplied by. The
// expected texts hold just for these values: raw 0x8000 gives 32768 / 65535 * 151 = 75.501 as a
// temperature and 32768 / 65535 * 1.6 = 0.800 as a pressure.
class ScaleGuard {
public:
    ScaleGuard() : p_(PressureScale), t_(TemperatureScale) {
        PressureScale = 1.6f;
        TemperatureScale = 151.0f;
    }
    ~ScaleGuard() {
        PressureScale = p_;
        TemperatureScale = t_;
    }

private:
    float p_, t_;
};

// Used for trace messages, so that a failing table row can be told by its bytes. Two hex digits
// and the terminator fit the four-byte buffer because a uint8_t cannot print wider than FF.
std::string Hex(const std::vector<std::uint8_t>& b) {
    std::string s;
    char buf[4];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02X", x);
        s += buf;
    }
    return s;
}

// ---- State bits ----

TEST(StateBitsText, NamesSetBitsLowestFirst) {
    // No set bit still yields one space, not an empty string; the register row for a zero Discard
    // value expects the same.
    EXPECT_EQ(StateBitsText(0), " ");
    EXPECT_EQ(StateBitsText(1u | (1u << 20)), "P1B T1 ");
    // Bit 31 is the last name of the table. In the check after this one the literal is split after
    // each \xA2 because a hex escape swallows all hex digits that follow, and the 2 and B of "2B"
    // are both hex digits.
    EXPECT_EQ(StateBitsText(1u | (1u << 31)), "P1B БП ");
    // Bits 25 to 27 carry a Cyrillic Te (D0 A2 in UTF-8), bit 24 a Latin T.
    EXPECT_EQ(StateBitsText(0x0F000000u),
              "T1H \xD0\xA2"
              "2B \xD0\xA2"
              "3H \xD0\xA2"
              "4B ");
    // With all bits set this spells out the whole table in bit order, 32 names each followed by a
    // space. The order is not regular (P5 is bit 7, between P2 and P3B), so a swapped pair of
    // names shows up here.
    EXPECT_EQ(StateBitsText(0xFFFFFFFFu),
              "P1B P1H P2B P2H M12 P1 P2 P5 P3B P3H P4B P4H M34 P3 P4 P6 P5B P5H P6B P6H T1 T2 "
              "T3 T4 T1H Т2B Т3H Т4B D1 D2 ИП БП ");
}

// ---- Dates ----

// An independent day count: days from 30 November 1899 to a civil date.
long DaysSince18991130(int y, int m, int d) {
    // Days before each month in a common year; the leap day is added separately further down.
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // The full Gregorian rule is needed because the count starts in 1900, which divides by 4 but
    // is not a leap year.
    auto leap = [](int yr) { return (yr % 4 == 0 && yr % 100 != 0) || yr % 400 == 0; };
    long days = 0;
    // Adds whole years, so y must be 1900 or later. For 1 January 2000 it sums 100 years with 24
    // leap days, 36524, and the final offset of 32 makes 36556, the constant used in the test
    // below.
    for (int yr = 1900; yr < y; ++yr) {
        days += leap(yr) ? 366 : 365;
    }
    // The leap test adds as 0 or 1, and just from March on, because the leap day lies after
    // January and February. The 1 is taken off so that the first day of a month adds nothing.
    days += before[m - 1] + (m > 2 && leap(y)) + d - 1;
    return days + 31 + 1;  // 30 November 1899 is day 0; 1 January 1900 is day 32
}

TEST(DateConversions, PackedDateCountsMinutesFrom30November1899) {
    // The members from the second on are minute, hour, day, month and two-digit year, so this is
    // 00:00 on 1 January 2000.
    APackedDate jan1{0, 0, 0, 1, 1, 0};
    APackedDate jan15{0, 0, 0, 15, 1, 0};
    // The unsigned literal keeps the product, 52640640, in the unsigned type that the conversion
    // returns.
    EXPECT_EQ(PackedDateToMinutes(jan1), 36556u * 1440);
    EXPECT_EQ(PackedDateToMinutes(jan15), PackedDateToMinutes(jan1) + 14 * 1440);

    // The inverse starts from the literal count and not from the forward result, so errors that
    // cancel each other in a round trip would still be seen.
    APackedDate back = MinutesToPackedDate(36556u * 1440);
    EXPECT_EQ(back.Minute, 0);
    EXPECT_EQ(back.Hour, 0);
    EXPECT_EQ(back.Day, 1);
    EXPECT_EQ(back.Month, 1);
    EXPECT_EQ(back.Year, 0);
}

// Each date is checked twice: the minute count against the independent day count above, then the
// way back against the fields it came from. The first check is what catches an offset shared by
// both conversions.
TEST(DateConversions, EveryDayOfTheSpanRoundTrips) {
    // March 1952 to December 2051: the years the two-digit year stands for (January and
    // February of 52 belong to the March-based year 51 and so to 2052).
    for (int y = 1952; y <= 2051; ++y) {
        for (int m = 1; m <= 12; ++m) {
            if (y == 1952 && m < 3) {
                continue;
            }
            // Division by 4 is enough for this span: 2000 is a leap year, and neither 1900 nor
            // 2100 is in it.
            const int inMonth[] = {31, (y % 4 == 0) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30,
                                   31};
            for (int d = 1; d <= inMonth[m - 1]; ++d) {
                // Hour and minute are derived from the day so that they vary without two more
                // loops. The factors share no divisor with 24 and 60, so the values spread out:
                // day 17 gives hour 23, day 24 gives hour 0 and day 23 gives minute 59.
                const int hour = (d * 7) % 24;
                const int minute = (d * 13) % 60;
                // The century is lost here: 1952 becomes 52 and 2051 becomes 51. The conversion
                // has to find it again from the year and, for 52, from the month.
                APackedDate p{0,
                              static_cast<std::uint8_t>(minute),
                              static_cast<std::uint8_t>(hour),
                              static_cast<std::uint8_t>(d),
                              static_cast<std::uint8_t>(m),
                              static_cast<std::uint8_t>(y % 100)};
                const std::uint32_t mc = PackedDateToMinutes(p);
                // ASSERT stops at the first wrong date; an offset error would otherwise be
                // reported for each of more than 36000 days. The expected value peaks near 80
                // million, so it also fits a 32-bit long.
                ASSERT_EQ(mc, (DaysSince18991130(y, m, d) * 24 + hour) * 60 + minute)
                    << y << "-" << m << "-" << d;
                const APackedDate q = MinutesToPackedDate(mc);
                ASSERT_EQ(q.Minute, p.Minute);
                ASSERT_EQ(q.Hour, p.Hour);
                ASSERT_EQ(q.Day, p.Day);
                ASSERT_EQ(q.Month, p.Month);
                ASSERT_EQ(q.Year, p.Year);
            }
        }
    }
}

TEST(DateConversions, DateNumberAsFloatAndAsTyped) {
    const std::uint32_t mar15at14 = PackedDateToMinutes({0, 0, 14, 15, 3, 8});
    // The number reads DDMMYY.HH. Near 150308 floats are 1/64 apart, so .14 is stored as 9/64 =
    // .140625.
    EXPECT_EQ(MinutesToDateFloat(mar15at14), 150308.140625f);
    EXPECT_EQ(MinutesToDateFloat(mar15at14 + 59), 150308.140625f);  // the minute is dropped

    // The float cannot hold .13: its nearest value has the fraction .125, so 12 h.
    EXPECT_EQ(DateFloatToMinutes(150308.13f), PackedDateToMinutes({0, 0, 12, 15, 3, 8}));
    // Here the nearest float lies slightly above .14, so the hour survives, unlike .13 in the
    // check before.
    EXPECT_EQ(DateFloatToMinutes(150308.14f), mar15at14);

    // Typed as a double and rounded, every hour comes out as typed.
    for (int day : {1, 15, 31}) {
        for (int hour = 0; hour < 24; ++hour) {
            // Builds DDMMYY.HH for January of year 51; day 15 at 7 h is 150151.07. Hundredths have
            // no exact binary form, so cutting the fraction instead of rounding it could lose an
            // hour.
            const double typed = day * 10000 + 1 * 100 + 51 + hour / 100.0;
            EXPECT_EQ(TypedDateToMinutes(typed),
                      PackedDateToMinutes({0, 0, static_cast<std::uint8_t>(hour),
                                           static_cast<std::uint8_t>(day), 1, 51}))
                << typed;
        }
    }
}

// ---- Memory path ----

struct MemoryCase {
    std::uint8_t code;
    std::vector<std::uint8_t> bytes;
    // Selects the bits of a packed byte, and the result is moved down to the mask's lowest bit:
    // 0x60 with mask 0xF0 is index 6, which gives 28800 baud. The unmasked rows carry 255.
    std::uint8_t mask;
    std::string text;  // with '.' where the locale's separator goes
    // The expected entries in order, each with its name, type and value; empty where nothing may
    // be queued.
    std::vector<Q> queue;
};

TEST(ValueTypeMemory, TextsAndQueuedValues) {
    ScaleGuard scales;
    // Bytes come lowest first, so {0x34, 0x12} is 0x1234 = 4660. Text and queue can differ for the
    // same bytes: a Long of all ones shows as 4294967295 but is queued as the signed -1. A Float3
    // is queued as three parts, the whole number and the two fraction bytes, high one first.
    // Long3b keeps its top byte on this path, whereas the register path cuts it.
    const std::vector<MemoryCase> cases = {
        {AValueType::Float, {0x00, 0x00, 0xC0, 0x3F}, 255, "=1.5", {Sgl("L", 1.5)}},
        {AValueType::Float, {0xCD, 0xCC, 0xCA, 0x41}, 255, "=25.3500003814697", {Sgl("L", 25.35f)}},
        // 300 * 0.005 = 1.5, as 16.16 fixed point 0x018000
        {AValueType::Float3,
         {0x00, 0x00, 0x96, 0x43},
         255,
         "=300",
         {Int("L0", 1), Int("L1", 128), Int("L2", 0)}},
        {AValueType::Int, {0x34, 0x12}, 255, "=4660", {Int("L", 0x1234)}},
        {AValueType::Int, {0xFF, 0xFF}, 255, "=65535", {Int("L", 65535)}},
        {AValueType::Long, {0xFF, 0xFF, 0xFF, 0xFF}, 255, "=4294967295", {Int("L", -1)}},
        {AValueType::Long3b,
         {0x3C, 0x00, 0x00, 0xFF},
         255,
         "=4278190140",
         {Int("L", static_cast<std::int32_t>(0xFF00003Cu))}},
        {AValueType::Seconds, {0x20, 0x1C, 0x00, 0x00}, 255, "=7200", {Int("L", 7200)}},
        {AValueType::Byte, {0xFE}, 255, "=254", {Int("L", 254)}},
        {AValueType::IntTemperature,
         {0x00, 0x80},
         255,
         "=75.5011520385742",
         {Sgl("L", 75.5011520385742f)}},
        {AValueType::IntTemperatureMinus3,
         {0x00, 0x80},
         255,
         "=72.5011520385742",
         {Sgl("L", 72.5011520385742f)}},
        // 1304 / 65535 * 151 = 3.0045..., less 3 is below 0.01: shown as 0
        {AValueType::IntTemperatureMinus3, {0x18, 0x05}, 255, "=0", {Sgl("L", 0)}},
        {AValueType::IntTemperatureAtmo, {0x00, 0x00}, 255, "=-50", {Sgl("L", -50)}},
        {AValueType::IntTemperatureAtmo, {0xFF, 0xFF}, 255, "=50", {Sgl("L", 50)}},
        {AValueType::IntTemperatureAtmo,
         {0x00, 0x80},
         255,
         "=0.000762951094657183",
         {Sgl("L", 0.000762951094657183f)}},
        {AValueType::CharTemperature, {253}, 255, "=25.2999992370605", {Sgl("L", 25.3f)}},
        {AValueType::CharPressure, {100}, 255, "=1", {Sgl("L", 1.0f)}},
        {AValueType::CharPressure, {7}, 255, "=0.0700000002980232", {Sgl("L", 0.07f)}},
        {AValueType::BytePv, {0}, 255, "=0.0199999995529652", {Sgl("L", 0.02f)}},
        {AValueType::BytePv, {12}, 255, "=80", {Sgl("L", 80)}},
        {AValueType::OnOff, {0x20}, 48, "=ВКЛ", {Txt("L", "ВКЛ")}},
        {AValueType::OnOff, {0x0F}, 48, "=ВЫКЛ", {Txt("L", "ВЫКЛ")}},
        {AValueType::OnOff, {0xFF}, 0, "=ВЫКЛ", {Txt("L", "ВЫКЛ")}},  // mask 0: value 0
        {AValueType::Mdbs, {0x04}, 0x04, "=ASCII", {Txt("L", "ASCII")}},
        {AValueType::Mdbs, {0xFB}, 0x04, "=RTU", {Txt("L", "RTU")}},
        {AValueType::Pts, {3}, 255, "=Pt100", {Txt("L", "Pt100")}},
        {AValueType::Pts, {0x10}, 0x30, "=100М", {Txt("L", "100М")}},
        {AValueType::BaudRate, {0x60}, 0xF0, "=28800", {Int("L", 28800)}},
        {AValueType::BaudRate, {0x00}, 255, "=1200", {Int("L", 1200)}},
        // Indices past the tables: no value of the device, nothing queued.
        {AValueType::BytePv, {13}, 255, "=?13", {}},
        {AValueType::Pts, {4}, 255, "=?4", {}},
        {AValueType::BaudRate, {0x70}, 0xF0, "=?7", {}},
        // second, minute, hour, day, month, yy
        {AValueType::SRtClock,
         {9, 5, 14, 3, 7, 8},
         255,
         ">14:05:09   03.07.08",
         {Txt("L", "14:05:09   03.07.08")}},
    };
    // Running the whole table under both separators shows that the texts follow the setting while
    // the queued values do not depend on it.
    for (char separator : {',', '.'}) {
        SeparatorGuard guard(separator);
        for (const auto& c : cases) {
            SCOPED_TRACE(AValueType::Keyword(c.code) + " " + Hex(c.bytes) + " sep " + separator);
            // Catches a row with the wrong number of bytes before it is decoded, and ties the
            // table to the length the type reports.
            ASSERT_EQ(static_cast<int>(c.bytes.size()), AValueType::MemoryBytes(c.code));
            const auto r = AValueType::DecodeMemory(c.code, c.bytes, c.mask, "L");
            // The clock's dots divide day, month and year and are not decimal points, so its text
            // must stay the same under a comma separator.
            const bool clock = c.code == AValueType::SRtClock;
            EXPECT_EQ(r.Text, clock ? c.text : WithSeparator(c.text, separator));
            EXPECT_EQ(r.Queue, c.queue);
        }
    }
}

TEST(ValueTypeMemory, TGraphQueuesTwelveTenthsAndShowsOk) {
    // The last byte, 255, must come out as 25.5, which shows that the bytes are taken as unsigned.
    std::vector<std::uint8_t> b = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 255};
    const auto r = AValueType::DecodeMemory(AValueType::TGraph, b, 255, "_t");
    EXPECT_EQ(r.Text, "Ok");
    ASSERT_EQ(r.Queue.size(), 12u);
    for (int k = 1; k <= 12; ++k) {
        // Names count from 1 while bytes and queue count from 0, so "_t1" holds b[0] * 0.1 and
        // "_t12" holds b[11] * 0.1.
        EXPECT_EQ(r.Queue[k - 1], Flt("_t" + std::to_string(k), b[k - 1] * 0.1));
    }
}

// After a read the views show the value just read, whatever the previous command left.
TEST(ValueTypeMemory, ViewsHoldTheValueRead) {
    // Decodes one value and returns the first eight bytes of the view. Comparing all eight, not
    // just the bytes the type fills, proves that the unused tail is zeroed.
    auto view = [](std::uint8_t code, std::vector<std::uint8_t> bytes, std::uint8_t mask = 255) {
        const auto r = AValueType::DecodeMemory(code, bytes, mask, "");
        EXPECT_TRUE(r.StoresView);
        return std::vector<std::uint8_t>(r.View.begin(), r.View.begin() + 8);
    };
    // Lays a float out as the view should hold it: its four bytes in host order, then zeros.
    auto floatBytes = [](float f) {
        std::vector<std::uint8_t> v(8, 0);
        std::memcpy(v.data(), &f, 4);
        return v;
    };
    using V = std::vector<std::uint8_t>;
    EXPECT_EQ(view(AValueType::Int, {0x34, 0x12}), (V{0x34, 0x12, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(view(AValueType::Long, {1, 2, 3, 4}), (V{1, 2, 3, 4, 0, 0, 0, 0}));
    EXPECT_EQ(view(AValueType::Byte, {7}), (V{7, 0, 0, 0, 0, 0, 0, 0}));
    // The view holds this type's value as an integer, although the text shows the fraction.
    EXPECT_EQ(view(AValueType::BytePv, {0}), (V(8, 0)));  // 0.02 truncated
    EXPECT_EQ(view(AValueType::BytePv, {12}), (V{80, 0, 0, 0, 0, 0, 0, 0}));
    // 9600 is 0x2580, lowest byte first. The view holds the baud rate looked up, not the index 3
    // that was read.
    EXPECT_EQ(view(AValueType::BaudRate, {3}), (V{0x80, 0x25, 0, 0, 0, 0, 0, 0}));  // 9600
    // The masked and shifted value is stored: 0x20 under mask 48 is 32, moved down four bits is 2.
    EXPECT_EQ(view(AValueType::OnOff, {0x20}, 48), (V{2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(view(AValueType::SRtClock, {9, 5, 14, 3, 7, 8}), (V{9, 5, 14, 3, 7, 8, 0, 0}));
    EXPECT_EQ(view(AValueType::CharPressure, {100}), floatBytes(1.0f));
    // The float 25.3 with its lowest byte replaced by the raw byte.
    V charTemp = floatBytes(25.3f);
    // Index 0 is the least significant byte of the float on a little-endian host.
    charTemp[0] = 253;
    EXPECT_EQ(view(AValueType::CharTemperature, {253}), charTemp);
}

// Types whose value is a text queue the status in its place and keep their lead character, "=" or
// ">". The numeric types show the bare status and queue nothing, so no made-up number is passed
// on. BaudRate counts as numeric although it is read through a table.
TEST(ValueTypeMemory, FailedReadQueuesOnlyTheTextTypes) {
    const std::string status = "Нет ответа от прибора";
    struct Case {
        std::uint8_t code;
        std::string text;
        bool queuesText;
    };
    const std::vector<Case> cases = {
        {AValueType::OnOff, "=" + status, true}, {AValueType::Mdbs, "=" + status, true},
        {AValueType::Pts, "=" + status, true},   {AValueType::SRtClock, ">" + status, true},
        {AValueType::BaudRate, status, false},   {AValueType::Float, status, false},
        {AValueType::Float3, status, false},     {AValueType::Int, status, false},
        {AValueType::Long3b, status, false},     {AValueType::BytePv, status, false},
        {AValueType::TGraph, status, false},     {AValueType::CharTemperature, status, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AValueType::Keyword(c.code));
        const auto r = AValueType::MemoryReadFailed(c.code, status, "L");
        EXPECT_EQ(r.Text, c.text);
        // A failed read must not ask for the view to be replaced.
        EXPECT_FALSE(r.StoresView);
        if (c.queuesText) {
            EXPECT_EQ(r.Queue, (std::vector<Q>{Txt("L", status)}));
        } else {
            EXPECT_TRUE(r.Queue.empty());
        }
    }
}

// ---- Register path ----

struct RegisterCase {
    std::uint8_t code;
    // In the 32-bit types the low word comes first: {0x0000, 0x3FC0} is 0x3FC00000, the float 1.5.
    std::vector<std::uint16_t> registers;
    std::string text;  // with '.' where the locale's separator goes
    bool localised;    // false for the C formats, which always use a point
};

TEST(ValueTypeRegisters, Texts) {
    ScaleGuard scales;
    // Several types show a derived unit here: Long3b counts minutes and shows hours (0x5A = 90
    // gives 1.50), Seconds is divided by 3600 as an unsigned number. Char takes the low byte of
    // its register but CharPressure the high one, so 0x6400 is 1.000 and 0x0064 is 0.000. STotal
    // adds a signed integer and a float, -1 and -0.5 giving -1.5. IntTemperatureMinus3 shows the
    // same 75.50 as IntTemperature, without the subtraction seen on the memory path.
    const std::vector<RegisterCase> cases = {
        {AValueType::Float, {0x0000, 0x3FC0}, "=1.500", true},
        {AValueType::Float, {0x0000, 0xC2C8}, "=-100.000", true},
        // |v| <= 0.01 keeps its digits: 0.005f
        {AValueType::Float, {0xD70A, 0x3BA3}, "=0.00499999988824129", true},
        {AValueType::Float3, {0x0000, 0x4396}, "=300.000", true},
        {AValueType::Int, {0x1234}, "=4660(0x1234)", false},
        {AValueType::Int, {0x000A}, "=10(0x000A)", false},
        {AValueType::Long, {0xFFFF, 0xFFFF}, "=-1", false},
        {AValueType::Long, {0x0000, 0x8000}, "=-2147483648", false},
        {AValueType::Long3b, {0x003C, 0xFF00}, "=1.00", true},
        {AValueType::Long3b, {0x005A, 0x0000}, "=1.50", true},
        {AValueType::Seconds, {7200, 0}, "=2.00", true},
        {AValueType::Seconds, {0xFFFF, 0xFFFF}, "=1193046.47", true},
        {AValueType::Char, {0x12FE}, "=254", false},
        {AValueType::IntTemperature, {0x8000}, "=075.50", true},
        {AValueType::IntTemperatureMinus3, {0x8000}, "=075.50", true},
        {AValueType::IntTemperature, {0}, "=000.00", true},
        {AValueType::IntPressure, {0x8000}, "=0.800", true},
        {AValueType::IntPressure, {0xFFFF}, "=1.600", true},
        {AValueType::CharTemperature, {0x00FD}, "=25.30", true},
        {AValueType::CharTemperature, {0xFF05}, "=00.50", true},
        {AValueType::CharPressure, {0x6400}, "=1.000", true},
        {AValueType::CharPressure, {0x0064}, "=0.000", true},
        // n = 5, f = 0.25
        {AValueType::STotal, {5, 0, 0x0000, 0x3E80}, "= 5.250000", false},
        {AValueType::STotal, {0xFFFF, 0xFFFF, 0x0000, 0xBF00}, "= -1.500000", false},
        // second 9, minute 5 | hour 14, day 3 | month 7, yy 8
        {AValueType::SRtClock, {0x0509, 0x030E, 0x0807}, ">14:05:09   03.07.08", false},
        {AValueType::Mem,
         {0xABCD, 0x0012, 0x0100, 0x34EF},
         "\r\n\next=ABCD\r\nprev=0012\r\nlen =0100\r\nmem =EF",
         false},
        {AValueType::Discard, {0x0001, 0x0010}, "=P1B T1 ", false},
        {AValueType::Discard, {0, 0}, "= ", false},
        {AValueType::Bit0, {0x0100}, "=НОРМА", false},
        {AValueType::Bit0, {0x0001}, "=ОТКАЗ", false},
        {AValueType::Bit1, {0x0100}, "=ОТКАЗ", false},
        {AValueType::Bit1, {0x00FF}, "=НОРМА", false},
    };
    const std::uint32_t mar15at14 = PackedDateToMinutes({0, 0, 14, 15, 3, 8});
    std::vector<RegisterCase> all = cases;
    // This row is appended because its registers are computed from the date: the low word of the
    // minute count, then the high word.
    all.push_back({AValueType::RtDate,
                   {static_cast<std::uint16_t>(mar15at14 & 0xFFFF),
                    static_cast<std::uint16_t>(mar15at14 >> 16)},
                   "=150308.140625",
                   true});
    for (char separator : {',', '.'}) {
        SeparatorGuard guard(separator);
        for (const auto& c : all) {
            SCOPED_TRACE(AValueType::Keyword(c.code) + " sep " + separator);
            ASSERT_EQ(static_cast<int>(c.registers.size()), AValueType::RegistersRead(c.code));
            // A fresh block is built for each row because decoding may change it, as the Long3b
            // test below shows.
            auto data = HostBytes(c.registers);
            // Swapping the separator in every text would spoil rows such as the clock and STotal,
            // which keep their points under a comma locale.
            EXPECT_EQ(AValueType::DecodeRegisters(c.code, data),
                      c.localised ? WithSeparator(c.text, separator) : c.text);
        }
    }
}

TEST(ValueTypeRegisters, Long3bCutsItsTopByteInTheBlock) {
    auto data = HostBytes({0x003C, 0xFF00});
    // The returned text does not matter here; what is checked is the change made to the caller's
    // block. Each register lies low byte first, so the FF of 0xFF00 is the fourth byte and has to
    // become 0.
    AValueType::DecodeRegisters(AValueType::Long3b, data);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x3C, 0x00, 0x00, 0x00}));
}

// ---- Write path ----

struct WriteCase {
    std::uint8_t code;
    double value;
    // Words in the order they are written, low word first for the 32-bit types.
    std::vector<std::uint16_t> words;
    std::string success;
    std::string failure;
};

TEST(ValueTypeWrite, Encoding) {
    const std::uint32_t mar15at13 = PackedDateToMinutes({0, 0, 13, 15, 3, 8});
    // Integers are cut toward zero and then reduced to the words available: 4660.9 becomes 0x1234,
    // -1.7 becomes -1 and so 0xFFFF, and 70000.99 becomes 0x11170, split into 0x1170 and 0x0001.
    // The report texts are compared exactly as spelled, so any change to their wording fails this
    // test.
    const std::vector<WriteCase> cases = {
        {AValueType::Float, 1.5, {0x0000, 0x3FC0}, "Удатцча :)", "УЖОС!!!"},
        {AValueType::Float3, -2.0, {0x0000, 0xC000}, "Удатцча :)", "УЖОС!!!"},
        {AValueType::Int, 4660.9, {0x1234}, "TYPE", "NO TYPE!"},
        {AValueType::Int, -1.7, {0xFFFF}, "TYPE", "NO TYPE!"},
        {AValueType::Int, 65536, {0x0000}, "TYPE", "NO TYPE!"},  // the low 16 bits
        {AValueType::Long, 4294967295.0, {0xFFFF, 0xFFFF}, "Удача :)", "УЖОС!!!"},
        {AValueType::Long, 70000.99, {0x1170, 0x0001}, "Удача :)", "УЖОС!!!"},
        {AValueType::Long, -1, {0xFFFF, 0xFFFF}, "Удача :)", "УЖОС!!!"},
        {AValueType::Long, -2147483648.0, {0x0000, 0x8000}, "Удача :)", "УЖОС!!!"},
        {AValueType::Seconds, -1.9, {0xFFFF, 0xFFFF}, "Удача :)", "УЖОС!!!"},  // toward zero
        {AValueType::Seconds, 7200, {7200, 0}, "Удача :)", "УЖОС!!!"},
        {AValueType::Long3b, 1.5, {90, 0}, "Удача :)", "УЖОС!!!"},
        {AValueType::Long3b, 2.05, {123, 0}, "Удача :)", "УЖОС!!!"},   // not 122
        {AValueType::Long3b, 1.0 / 7, {8, 0}, "Удача :)", "УЖОС!!!"},  // 8.57 min truncated
        // 300000 h = 18 000 000 min = 0x112A880, cut to 24 bits
        {AValueType::Long3b, 300000, {0xA880, 0x0012}, "Удача :)", "УЖОС!!!"},
        {AValueType::STotal, 5.25, {5, 0, 0x0000, 0x3E80}, "Succes", "Fail..."},
        {AValueType::STotal, -1.5, {0xFFFF, 0xFFFF, 0x0000, 0xBF00}, "Succes", "Fail..."},
        // .13 is typed, 13 h is written
        {AValueType::RtDate,
         150308.13,
         {static_cast<std::uint16_t>(mar15at13 & 0xFFFF),
          static_cast<std::uint16_t>(mar15at13 >> 16)},
         "Удача :)",
         "УЖОС!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AValueType::Keyword(c.code) + " " + std::to_string(c.value));
        // The last argument is the text as typed. It appears in the message of a refused value, so
        // its content does not matter for these accepted ones.
        const auto w = AValueType::EncodeWrite(c.code, c.value, "x");
        ASSERT_EQ(static_cast<int>(w.Words.size()), AValueType::RegistersWritten(c.code));
        EXPECT_EQ(w.Words, c.words);
        EXPECT_EQ(w.SuccessText, c.success);
        EXPECT_EQ(w.FailureText, c.failure);
    }
}

TEST(ValueTypeWrite, ClockSplitsTheDateTimeNumber) {
    // 3 July 2008 is day 39632 of the class library's count; 14:05:09 is 50709 s.
    const double when = 39632 + 50709.0 / 86400;
    const auto w = AValueType::EncodeWrite(AValueType::SRtClock, when, "x");
    // Each word carries two fields with the earlier one in the high byte: second and minute, hour
    // and day, month and year. The register read has them the other way round, 0x0509 for the same
    // second and minute.
    EXPECT_EQ(w.Words, (std::vector<std::uint16_t>{0x0905, 0x0E03, 0x0708}));
    EXPECT_EQ(w.SuccessText, "Written>14:05:09   03.07.2008");
    EXPECT_EQ(w.FailureText, "Fail!");

    // 1 January 2000, a moment before midnight: 23:59:59.999 rounds to the next day's 00:00:00.
    const double late = 36526 + (86400 - 0.0004) / 86400;
    // The carry has to reach the date as well: the day becomes 2, not just the time 00:00:00.
    EXPECT_EQ(AValueType::EncodeWrite(AValueType::SRtClock, late, "x").SuccessText,
              "Written>00:00:00   02.01.2000");
}

TEST(ValueTypeWrite, ValuesOutsideTheTargetAreRefused) {
    struct Case {
        std::uint8_t code;
        double value;
    };
    // Int is checked against the 32-bit range, not 16 bits, which is why 65536 is accepted above.
    // Long takes both signed and unsigned values, -2147483648 to 4294967295. For Long3b the limit
    // applies after the conversion to minutes: 35791395 * 60 = 2147483700 is past the int32
    // maximum. Dates such as 000308.10 are floating literals, so the leading zeros do not make
    // them octal.
    const std::vector<Case> cases = {
        {AValueType::Int, 2147483648.0},
        {AValueType::Int, -2147483649.0},
        {AValueType::Long, 4294967296.0},
        {AValueType::Long, -2147483649.0},
        {AValueType::Seconds, -2147483649.0},
        {AValueType::Seconds, 1e20},
        {AValueType::STotal, 3e9},
        {AValueType::Long3b, 35791395},  // x60 > int32
        {AValueType::RtDate, -3e9},
        // Date numbers DDMMYY.HH that name no date or hour.
        {AValueType::RtDate, 310208.10},  // 31 February
        {AValueType::RtDate, 290201.10},  // 29 February of a common year
        {AValueType::RtDate, 310408.00},  // 31 April
        {AValueType::RtDate, 000308.10},  // day 0
        {AValueType::RtDate, 150008.10},  // month 0
        {AValueType::RtDate, 001308.10},  // month 13
        {AValueType::RtDate, 150308.24},  // hour 24
        {AValueType::RtDate, 150308.25},
        {AValueType::RtDate, 150308.236},  // rounds to hour 24
        {AValueType::RtDate, -1},
        {AValueType::RtDate, -0.5},
        {AValueType::RtDate, 999999.99},
        {AValueType::RtDate, 3210208.1},
        {AValueType::RtDate, std::nan("")},
        {AValueType::Float, 1e39},
        {AValueType::SRtClock, 3e6},
        {AValueType::Int, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AValueType::Keyword(c.code) + " " + std::to_string(c.value));
        // Written out instead of using EXPECT_THROW because the message is checked too. An
        // exception of another type leaves the block and fails the test.
        try {
            AValueType::EncodeWrite(c.code, c.value, "12345");
            ADD_FAILURE() << "not refused";
        } catch (const platform::EConvertError& e) {
            // The message quotes the typed text, not the number, so "12345" is expected whatever
            // the value was.
            EXPECT_EQ(std::string(e.what()),
                      "'12345' is out of range for " + AValueType::Keyword(c.code));
        }
    }
    // The ends of the ranges are still values.
    EXPECT_NO_THROW(AValueType::EncodeWrite(AValueType::Int, -2147483648.0, "x"));
    EXPECT_NO_THROW(AValueType::EncodeWrite(AValueType::Seconds, 0, "x"));
    // 35791394 * 60 = 2147483640, the last whole hour that still fits a signed 32-bit count.
    EXPECT_NO_THROW(AValueType::EncodeWrite(AValueType::Long3b, 35791394, "x"));
    // Edges of the date check: 29 February in the leap years 2000 and 2052, the last hour of a
    // day, and 10100.0, which is 01.01.00 at midnight without its leading zero. 150308.234 rounds
    // down to hour 23, while .236 is refused above because it rounds to 24.
    for (double date : {290200.23, 290252.0, 311299.23, 10100.0, 300451.12, 150308.234}) {
        SCOPED_TRACE(date);
        EXPECT_NO_THROW(AValueType::EncodeWrite(AValueType::RtDate, date, "x"));
    }
}

// ---- Paths ----

TEST(ValueTypePaths, LabelAndWriteDecideThePath) {
    using P = AValueType::Path;
    struct Case {
        std::uint8_t code;
        // The expected path for each mix of label and write flag, in the order in which the checks
        // below ask for them.
        P labelRead, labelWrite, plainRead, plainWrite;
    };
    // A label sends a type that has a memory form to memory, even for a write; the clock is the
    // exception and is written through registers. A type without a write form falls back to its
    // register read, as the temperatures do, and Byte and TGraph stay on the memory path in all
    // four cases. Codes 0 and 28 get no path, just like Unknown.
    const std::vector<Case> cases = {
        {AValueType::Float, P::Memory, P::Memory, P::Register, P::Write},
        {AValueType::Seconds, P::Memory, P::Memory, P::Register, P::Write},
        {AValueType::IntTemperature, P::Memory, P::Memory, P::Register, P::Register},
        {AValueType::CharPressure, P::Memory, P::Memory, P::Register, P::Register},
        {AValueType::SRtClock, P::Memory, P::Write, P::Register, P::Write},
        {AValueType::STotal, P::Register, P::Write, P::Register, P::Write},
        {AValueType::RtDate, P::Register, P::Write, P::Register, P::Write},
        {AValueType::Mem, P::Register, P::Register, P::Register, P::Register},
        {AValueType::Byte, P::Memory, P::Memory, P::Memory, P::Memory},
        {AValueType::TGraph, P::Memory, P::Memory, P::Memory, P::Memory},
        {AValueType::Unknown, P::None, P::None, P::None, P::None},
        {0, P::None, P::None, P::None, P::None},
        {28, P::None, P::None, P::None, P::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        // The second argument tells whether there is a label, the third whether it is a write.
        EXPECT_EQ(AValueType::PathFor(c.code, true, false), c.labelRead);
        EXPECT_EQ(AValueType::PathFor(c.code, true, true), c.labelWrite);
        EXPECT_EQ(AValueType::PathFor(c.code, false, false), c.plainRead);
        EXPECT_EQ(AValueType::PathFor(c.code, false, true), c.plainWrite);
    }
}

}  // namespace
