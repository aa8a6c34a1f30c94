/*
 * Checks a cursor over archive periods: converting between dates and running period numbers,
 * stepping, subtracting, and its texts. Daily and Make build cursors from full years but hand over
 * two digits, so the cursor has to find the century itself. Expected day numbers come from the
 * standard calendar through DayNumber, so the cursor is not measured against its own arithmetic.
 * Set and SetRaw fill the fields and the index, while IndexToDate goes the other way. The last
 * test goes through ADevice, which counts the periods of a month from a cursor.
 */
#include "device/AClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "device/ADevice.h"

namespace {

using namespace std::chrono;

// Day numbers computed apart from the cursor's own arithmetic: days since 1899-11-30.
int DayNumber(const year_month_day& date) {
    // 1899-11-30 itself is day 0, and 1952-03-01, the first day of the window, is day 19084.
    return int((sys_days(date) - sys_days(year(1899) / November / 30)).count());
}

// The boundary hour goes in as the hour argument, from which a daily cursor takes its
// BoundaryHour. Only dates from March 1952 to February 2052 come back as the year given here.
AClock Daily(int fullYear, int month, int day, int boundaryHour = 0) {
    AClock c(AClock::Daily);
    c.Set(std::uint8_t(fullYear % 100), std::uint8_t(month), std::uint8_t(day),
          std::uint8_t(boundaryHour), 0);
    return c;
}

// Goes through SetRaw, with minute, hour, day, month and year following a zero byte. Unlike Set,
// this keeps the minutes of an hourly cursor, which the text test relies on.
AClock Make(int kind, int fullYear, int month, int day, int hour, int minute) {
    AClock c(kind);
    const std::uint8_t raw[6] = {0,
                                 std::uint8_t(minute),
                                 std::uint8_t(hour),
                                 std::uint8_t(day),
                                 std::uint8_t(month),
                                 std::uint8_t(fullYear % 100)};
    c.SetRaw(raw);
    return c;
}

// Day, month, year, hour, minute as one text, for readable failures.
std::string Date(const AClock& c) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d", c.Day, c.Month, c.Year, c.Hour,
                  c.Minute);
    return text;
}

}  // namespace

// Every day of the two-digit-year window: the index is the independent day number, the index
// converts back to the same date, and one step forward is the next calendar day.
TEST(AClockTest, CalendarOverTheWholeWindowMatchesAnIndependentDateComputation) {
    const sys_days first = sys_days(year(1952) / March / 1);
    const sys_days last = sys_days(year(2052) / February / 29);
    // Starts on the first day and is moved only by Next, so an error in any step would carry on
    // into the days after it.
    AClock stepped = Daily(1952, 3, 1, 7);
    for (sys_days day = first; day <= last; day += days(1)) {
        const year_month_day ymd(day);
        const int y = int(ymd.year()), m = int(unsigned(ymd.month())), d = int(unsigned(ymd.day()));
        const AClock cursor = Daily(y, m, d, 7);
        ASSERT_EQ(cursor.Index, DayNumber(ymd)) << y << "-" << m << "-" << d;

        AClock back(AClock::Daily);
        // A daily index holds no hour, so IndexToDate takes it from BoundaryHour. Without this
        // line the hour would not be 07 and the texts would differ.
        back.BoundaryHour = 7;
        back.IndexToDate(cursor.Index);
        ASSERT_EQ(Date(back), Date(cursor)) << y << "-" << m << "-" << d;

        ASSERT_EQ(Date(stepped), Date(cursor));
        ASSERT_EQ(stepped.Index, cursor.Index);
        stepped.Next();
    }
}

// The finer kinds count hours and two-minute periods of the same day numbers, and convert back.
TEST(AClockTest, HourlyAndTwoMinuteIndexesCountFromTheSameOrigin) {
    struct Case {
        int y, m, d, h, mi;
    };
    const std::vector<Case> cases = {
        {1952, 3, 1, 0, 0},    {1999, 12, 31, 23, 59}, {2000, 1, 1, 0, 0},
        {2000, 2, 29, 12, 31}, {2015, 3, 26, 14, 6},   {2052, 2, 29, 23, 58},
    };
    for (const Case& c : cases) {
        const int dayNumber = DayNumber(year(c.y) / c.m / c.d);
        const AClock hourly = Make(AClock::Hourly, c.y, c.m, c.d, c.h, c.mi);
        EXPECT_EQ(hourly.Index, 24 * dayNumber + c.h);
        const AClock twoMinute = Make(AClock::TwoMinute, c.y, c.m, c.d, c.h, c.mi);
        // A day has 24 * 30 = 720 two-minute periods. 14:06 is period 30 * 14 + 3 = 423 of its
        // day.
        EXPECT_EQ(twoMinute.Index, 720 * dayNumber + 30 * c.h + c.mi / 2);

        AClock back(AClock::TwoMinute);
        back.IndexToDate(twoMinute.Index);
        // An odd minute is lost in the index: 23:59 comes back as 23:58.
        EXPECT_EQ(Date(back), Date(Make(AClock::TwoMinute, c.y, c.m, c.d, c.h, c.mi / 2 * 2)));
    }
}

TEST(AClockTest, SteppingAcrossMonthEndsLeapDaysAndTheCenturyWrap) {
    struct Case {
        const char* what;
        AClock start;
        bool forward;
        const char* expected;  // dd.mm.yy hh:mm
    };
    // The literal kinds are 0 for two-minute, 1 for hourly and 3 for monthly. An odd minute
    // belongs to the period that began a minute earlier, so the step from 14:07 leads to 14:08,
    // not 14:09.
    const std::vector<Case> cases = {
        {"daily back over the century", Daily(2000, 1, 1, 10), false, "31.12.99 10:00"},
        {"daily forward over the century", Daily(1999, 12, 31, 10), true, "01.01.00 10:00"},
        {"daily into a leap day", Daily(2000, 2, 28), true, "29.02.00 00:00"},
        {"daily past a leap day", Daily(2000, 2, 29), true, "01.03.00 00:00"},
        {"daily over a non-leap February", Daily(2015, 2, 28), true, "01.03.15 00:00"},
        {"daily back into a leap day", Daily(2024, 3, 1), false, "29.02.24 00:00"},
        {"hourly back over the century", Make(1, 2000, 1, 1, 0, 0), false, "31.12.99 23:00"},
        {"hourly over a month end", Make(1, 2015, 4, 30, 23, 0), true, "01.05.15 00:00"},
        {"two-minute over midnight", Make(0, 2016, 2, 29, 23, 58), true, "01.03.16 00:00"},
        {"two-minute back over the century", Make(0, 2000, 1, 1, 0, 0), false, "31.12.99 23:58"},
        {"two-minute from an odd minute", Make(0, 2015, 3, 26, 14, 7), true, "26.03.15 14:08"},
        {"monthly back over the year", Make(3, 2000, 1, 15, 0, 0), false, "15.12.99 00:00"},
        {"monthly forward over the year", Make(3, 1999, 12, 15, 0, 0), true, "15.01.00 00:00"},
    };
    for (Case c : cases) {
        // A copy is moved so that the start remains for the difference below.
        AClock moved = c.start;
        c.forward ? moved.Next() : moved.Prev();
        EXPECT_EQ(Date(moved), c.expected) << c.what;
        if (moved.Kind != AClock::Monthly) {
            // The difference is signed and counts periods, so it must stay at one step even where
            // the two-digit year falls from 99 to 00.
            EXPECT_EQ(moved - c.start, c.forward ? 1 : -1) << c.what;
        }
    }
}

TEST(AClockTest, SetKeepsTheFieldsOfItsKind) {
    AClock hourly(AClock::Hourly);
    // Set clears the minutes of an hourly cursor: 14:37 becomes 14:00.
    hourly.Set(15, 3, 26, 14, 37);
    EXPECT_EQ(hourly.Minute, 0);

    AClock twoMinute(AClock::TwoMinute);
    twoMinute.Set(15, 3, 26, 14, 7);
    EXPECT_EQ(twoMinute.Minute, 7);  // kept as handed, while the index is that of 14:06
    EXPECT_EQ(twoMinute.Index, Make(0, 2015, 3, 26, 14, 6).Index);

    const AClock daily = Daily(2015, 3, 26, 10);
    EXPECT_EQ(daily.BoundaryHour, 10);
    EXPECT_EQ(daily.Index, Daily(2015, 3, 26, 22).Index);  // the hour takes no part

    AClock monthly(AClock::Monthly);
    monthly.Set(15, 3, 26, 0, 0);
    // For a monthly cursor the day handed to Set becomes the boundary day.
    EXPECT_EQ(monthly.BoundaryDay, 26);
}

TEST(AClockTest, YearPivot) {
    // January and February of year 52 belong to the March-based year 51, so to 2052.
    EXPECT_EQ(Daily(2052, 1, 15).Index, DayNumber(year(2052) / 1 / 15));
    EXPECT_EQ(Daily(2052, 2, 29).Index, DayNumber(year(2052) / 2 / 29));
    // March opens the next March-based year, so the same digits 52 now mean 1952. This day and the
    // one above are the two ends of the window.
    EXPECT_EQ(Daily(1952, 3, 1).Index, DayNumber(year(1952) / 3 / 1));
    EXPECT_EQ(Daily(1999, 12, 31).Index, DayNumber(year(1999) / 12 / 31));
}

TEST(AClockTest, MovingBackNPeriods) {
    AClock monthly = Make(AClock::Monthly, 2015, 3, 10, 0, 0);
    monthly.BoundaryDay = 10;
    // Twelve months back from March 2015 is March 2014, and eleven more give April 2013. The
    // boundary day stays 10.
    const AClock back = monthly - 23;
    EXPECT_EQ(Date(back), "10.04.13 00:00");
    EXPECT_EQ(Date(monthly - 3), "10.12.14 00:00");

    const AClock daily = Daily(2000, 3, 1, 10);
    // 29 February 2000 lies in between, so a full year back takes 366 steps.
    EXPECT_EQ(Date(daily - 366), "01.03.99 10:00");
    // Subtracting a number gives a cursor, while subtracting a cursor gives the number of periods
    // between the two.
    EXPECT_EQ(daily - (daily - 366), 366);
    EXPECT_EQ(daily - daily, 0);

    const AClock hourly = Make(AClock::Hourly, 2000, 1, 1, 5, 0);
    // Five hours lead back to midnight, 24 more to the start of 31 December, and the last one to
    // 23:00 on the 30th.
    EXPECT_EQ(Date(hourly - 30), "30.12.99 23:00");
}

TEST(AClockTest, TextOfEveryKindAndStyle) {
    // Style 1 is a compact form whose fields depend on the kind: day, hour, minute for t, month,
    // day, hour for h, and year, month, day for d. Styles other than 1 and 2 share the long form.
    // A monthly cursor has one text for all styles, and an unknown kind has an empty one.
    struct Case {
        int kind;
        int style;
        const char* expected;
    };
    // 26 March 2015 14:06, boundary hour 14 and boundary day 26 so each kind keeps the date.
    const std::vector<Case> cases = {
        {0, 1, "t261406"},
        {0, 2, "26/03/15(14:06)"},
        {0, 0, "26.03.15  14:06"},
        {0, 7, "26.03.15  14:06"},
        {1, 1, "h032614"},
        {1, 2, "26/03/15(14:00)"},
        {1, 0, "26.03.15  14:06"},
        {2, 1, "d150326"},
        {2, 2, "26/03/15"},
        {2, 3, "26.03.15  14:06"},
        {3, 1, "26.03.15"},
        {3, 2, "26.03.15"},
        {3, 0, "26.03.15"},
        {4, 1, ""},
        {4, 2, ""},
        {4, 0, ""},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        const AClock cursor = Make(c.kind, 2015, 3, 26, 14, 6);
        EXPECT_EQ(cursor.Text(c.style), c.expected) << "kind " << c.kind << " style " << c.style;
    }
    // Single digits are padded.
    EXPECT_EQ(Make(0, 2001, 2, 3, 4, 6).Text(0), "03.02.01  04:06");
}

TEST(AClockTest, KindNames) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "2х минутный"}, {1, "Часовой"}, {2, "Суточный"},
        {3, "Месячный"},    {4, "Uknown"},  {-1, "Uknown"},
    };
    for (const auto& [kind, name] : cases)
        EXPECT_EQ(AClock(kind).KindName(), name);
    // A cursor built without a kind is hourly, with its months starting on day 1.
    EXPECT_EQ(AClock().Kind, AClock::Hourly);
    EXPECT_EQ(AClock().BoundaryDay, 1);
}

// A kind that an archive file or a device may name but that has no factors never divides by
// zero: its index stays 0 and its date stays as set, whatever it is asked to do.
TEST(AClockTest, KindWithoutFactorsKeepsItsDate) {
    for (int kind : {4, 7, -1, 255}) {
        // Index 0 here means that nothing was computed; it is not the day 1899-11-30. The steps,
        // the conversion and the subtraction below must all leave the date alone.
        AClock c = Make(kind, 2015, 3, 26, 14, 6);
        EXPECT_EQ(c.Index, 0);
        c.Prev();
        c.Next();
        c.IndexToDate(1000);
        const AClock back = c - 5;
        EXPECT_EQ(Date(c), "26.03.15 14:06") << kind;
        EXPECT_EQ(Date(back), "26.03.15 14:06") << kind;
        EXPECT_EQ(ADevice::PeriodsInMonth(c, true), 0);
    }
}

TEST(AClockTest, PeriodsInMonth) {
    struct Case {
        AClock position;
        bool forward;
        int expected;
    };
    // The count is the distance to the same day one month away, positive in both directions. From
    // 10 March 2015 it is 28 back to 10 February and 31 forward to 10 April; an hourly cursor
    // counts 28 * 24 = 672.
    const std::vector<Case> cases = {
        {Daily(2015, 3, 10), false, 28},
        {Daily(2015, 3, 10), true, 31},
        {Daily(2015, 3, 31), false, 28},  // 31 February counts on to 3 March
        {Daily(2016, 3, 10), false, 29},
        {Daily(2000, 1, 10), false, 31},  // over the century, back into December 1999
        {Daily(1999, 12, 10), true, 31},
        {Daily(2015, 4, 10), true, 30},
        {Make(AClock::Hourly, 2015, 3, 10, 5, 0), false, 28 * 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ADevice::PeriodsInMonth(c.position, c.forward), c.expected)
            << Date(c.position) << (c.forward ? " forward" : " back");
    }
}
