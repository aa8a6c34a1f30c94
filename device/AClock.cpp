/*
 * Keeps a calendar date in step with an index that numbers the periods of one kind, so that dates
 * can be stepped and subtracted as integers. Setting the fields ends in DateToIndex; a step shifts
 * the index and lets IndexToDate rewrite the fields. Monthly clocks go the other way round: the
 * month and year are moved first and the index follows from them. The hour of a daily clock is not
 * in its index, so Set stores it, as it does the day of a monthly one, for IndexToDate to put
 * back.
 */
#include "device/AClock.h"

#include <cstdio>

namespace {

struct Factors {
    std::int8_t f1, f2, f3, f4;
};

// Index factors by kind: the index is ((days * F1 + hour) * F2 + minute * F3) / F4.
constexpr Factors KindFactors[4] = {
    {24, 60, 1, 2},  // two-minute periods
    {24, 1, 0, 1},   // hours
    {1, 0, 0, 1},    // days
    {1, 0, 0, 1},    // days; monthly steps work on the month field
};

// Day 0 is 1899-11-30: the Julian day number less this.
constexpr std::int32_t OriginJulianDay = 2414989;

// The overloads differ in how many integers they take, and that count must match the conversions
// in the pattern.
std::string Format(const char* pattern, int a, int b, int c) {
    char text[32];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

std::string Format(const char* pattern, int a, int b, int c, int d) {
    char text[40];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

std::string Format(const char* pattern, int a, int b, int c, int d, int e) {
    char text[48];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e);
    return text;
}

}  // namespace

AClock::AClock() : AClock(Hourly) {}

// The range check keeps the table look-up in bounds; for another kind no factors are taken from
// the table.
AClock::AClock(std::int32_t kind) : Kind(kind) {
    if (kind >= 0 && kind <= 3) {
        const Factors& f = KindFactors[kind];
        F1 = f.f1;
        F2 = f.f2;
        F3 = f.f3;
        F4 = f.f4;
    }
}

// Takes the bytes as they come: unlike Set, it neither clears the minute of an hourly clock nor
// stores a boundary hour or day.
void AClock::SetRaw(const std::uint8_t raw[6]) {
    Second = raw[0];
    Minute = raw[1];
    Hour = raw[2];
    Day = raw[3];
    Month = raw[4];
    Year = raw[5];
    DateToIndex();
}

void AClock::GetRaw(std::uint8_t raw[6]) const {
    raw[0] = Second;
    raw[1] = Minute;
    raw[2] = Hour;
    raw[3] = Day;
    raw[4] = Month;
    raw[5] = Year;
}

void AClock::Set(std::uint8_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                 std::uint8_t minute) {
    Year = year;
    Month = month;
    Day = day;
    Hour = hour;
    Minute = minute;
    if (Kind == Hourly) {
        Minute = 0;
    } else if (Kind == Daily) {
        BoundaryHour = hour;
    } else if (Kind == Monthly) {
        BoundaryDay = day;
    }
    DateToIndex();
}

void AClock::DateToIndex() {
    // A kind without factors has no index; its date stays as it was set.
    if (!HasFactors()) {
        Index = 0;
        return;
    }
    // Calendar date to Julian day (Algorithm 199 of the CACM), with the year counted from
    // March so that the leap day falls at its end.
    std::int32_t m = Month;
    // January and February belong to the year that began the March before, so they are months 10
    // and 11 of y - 1.
    std::int32_t y = Year;
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    // Two-digit years cover March 1952 to February 2052. The test comes after the shift to March,
    // so January of year 0 has y = -1, becomes 99 and counts from March 1999.
    if (y < 52)
        y += 100;
    const std::int32_t fullYear = y + 1900;
    const std::int32_t c = fullYear / 100;
    const std::int32_t r = fullYear - 100 * c;
    const std::int32_t days =
        146097 * c / 4 + 1461 * r / 4 + (153 * m + 2) / 5 + Day + 1721119 - OriginJulianDay;
    // For 31.12.16 23:00, days is 42765. An hourly clock gets 42765 * 24 + 23 = 1026383; a daily
    // one has F2 = 0 and keeps 42765, whatever the hour.
    std::int32_t v = days;
    if (F2 != 0)
        v = days * F1 * F2 + Hour * F2;
    if (F3 != 0)
        v += Minute * F3;
    // With F4 = 2, minutes 6 and 7 of an hour share one index, and IndexToDate gives back minute
    // 6.
    Index = std::int32_t(std::uint32_t(v) / std::uint32_t(F4));
}

void AClock::IndexToDate(std::int32_t index) {
    if (!HasFactors()) {
        Index = 0;
        return;
    }
    Index = index;
    // Undoes the factors from the smallest unit up: minutes, then hours, and what is left in v is
    // the day number. Hourly index 1026383 gives hour 23 and day 42765.
    std::int32_t v = index * F4;
    if (F2 != 0) {
        Minute = std::uint8_t(v % F2);
        v /= F2;
    }
    if (F1 != 0) {
        Hour = std::uint8_t(v % F1);
        v /= F1;
    }
    // Julian day to calendar date, the inverse of the above.
    const std::int32_t j = v + 693870;
    const std::int32_t a = 4 * j - 1;
    const std::int32_t c = a / 146097;
    std::int32_t d = (a - 146097 * c) / 4;
    const std::int32_t e = (4 * d + 3) / 1461;
    d = (4 * d + 7 - 1461 * e) / 4;
    const std::int32_t m = (5 * d - 3) / 153;
    Day = std::uint8_t((5 * d + 2 - 153 * m) / 5);
    std::int32_t fullYear = 100 * c + e;
    // m counts months from March = 0, so 9 is December, while 10 and 11 are January and February
    // of the next calendar year.
    if (m < 10) {
        Month = std::uint8_t(m + 3);
    } else {
        Month = std::uint8_t(m - 9);
        fullYear += 1;
    }
    std::int32_t year = fullYear - 1900;
    if (year > 99)
        year -= 100;
    Year = std::uint8_t(year);
    // These comparisons need the kinds numbered from the shortest period to the longest.
    if (Kind >= Hourly)
        Minute = 0;
    if (Kind >= Daily)
        Hour = BoundaryHour;
    if (Kind == Monthly)
        Day = BoundaryDay;
}

namespace {

// Moves a month and two-digit year by `months`, the year wrapping within 0 to 99.
void AddMonths(std::uint8_t& month, std::uint8_t& year, std::int32_t months) {
    // Months are counted from January of year 0. One month before 01/00 is -1; the remainder keeps
    // the sign, so 1200 is added, and 1199 gives 12/99.
    std::int32_t total = (std::int32_t(year) * 12 + std::int32_t(month) - 1 + months) % 1200;
    if (total < 0)
        total += 1200;
    year = std::uint8_t(total / 12);
    month = std::uint8_t(total % 12 + 1);
}

}  // namespace

void AClock::Prev() {
    if (!HasFactors())
        return;
    if (Kind == Monthly) {
        AddMonths(Month, Year, -1);
        DateToIndex();
    } else {
        IndexToDate(Index - 1);
    }
}

void AClock::Next() {
    if (!HasFactors())
        return;
    // Months differ in length, so no fixed step of the day-based index would do.
    if (Kind == Monthly) {
        AddMonths(Month, Year, 1);
        DateToIndex();
    } else {
        IndexToDate(Index + 1);
    }
}

std::int32_t AClock::operator-(const AClock& other) const {
    // Counts periods of the clock's kind, except that monthly clocks give days. Both clocks should
    // be of the same kind, or the indexes have different units.
    return Index - other.Index;
}

AClock AClock::operator-(std::int32_t n) const {
    AClock moved = *this;
    if (!HasFactors())
        return moved;
    // Here n is in months, and a negative n moves forward.
    if (Kind == Monthly) {
        AddMonths(moved.Month, moved.Year, -n);
        moved.DateToIndex();
    } else {
        moved.IndexToDate(Index - n);
    }
    return moved;
}

std::string AClock::KindName() const {
    switch (Kind) {
        case TwoMinute:
            return "2х минутный";
        case Hourly:
            return "Часовой";
        case Daily:
            return "Суточный";
        case Monthly:
            return "Месячный";
        default:
            return "Uknown";
    }
}

std::string AClock::Text(int style) const {
    const int d = Day, mo = Month, y = Year, h = Hour, mi = Minute;
    const char* const listForm = "%02d.%02d.%02d  %02d:%02d";
    switch (Kind) {
        // Style 1 is a letter with six digits, whose fields depend on the kind: 31.12.16 23:00
        // gives "h123123" hourly and "d161231" daily. Monthly clocks ignore the style.
        case TwoMinute:
            if (style == 1)
                return Format("t%02d%02d%02d", d, h, mi);
            if (style == 2)
                return Format("%02d/%02d/%02d(%02d:%02d)", d, mo, y, h, mi);
            return Format(listForm, d, mo, y, h, mi);
        case Hourly:
            if (style == 1)
                return Format("h%02d%02d%02d", mo, d, h);
            if (style == 2)
                return Format("%02d/%02d/%02d(%02d:00)", d, mo, y, h);
            return Format(listForm, d, mo, y, h, mi);
        case Daily:
            if (style == 1)
                return Format("d%02d%02d%02d", y, mo, d);
            if (style == 2)
                return Format("%02d/%02d/%02d", d, mo, y);
            return Format(listForm, d, mo, y, h, mi);
        case Monthly:
            return Format("%.2d.%.2d.%.2d", d, mo, y);
        default:
            return "";
    }
}
