#pragma once
// The position of one archive record: a date and time at the resolution of an archive kind
// (two-minute, hourly, daily, monthly) and the period index that counts periods of that kind
// from day 0 = 1899-11-30 00:00. Archive reads step a cursor one period per record; records
// keep a copy; reports print it in fixed text styles.

#include <cstdint>
#include <string>

class AClock {
  public:
    enum Kind : std::int32_t { TwoMinute = 0, Hourly = 1, Daily = 2, Monthly = 3 };

    // An hourly cursor, as the device's head cursors start.
    AClock();
    // A kind outside 0 to 3 has no factors: its index stays 0 and its date stays as set.
    explicit AClock(std::int32_t kind);

    // Second, minute, hour, day, month, two-digit year, the order devices send them in.
    void SetRaw(const std::uint8_t raw[6]);
    // Two-digit year. An hourly cursor drops the minute; a daily cursor takes the hour as its
    // boundary hour, a monthly one the day as its boundary day. The second stays.
    void Set(std::uint8_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
             std::uint8_t minute);

    void Prev();  // one period back
    void Next();  // one period forward
    // This index less the other's: positive when this cursor is later.
    std::int32_t operator-(const AClock& other) const;
    // A copy moved back n periods.
    AClock operator-(std::int32_t n) const;

    // "2х минутный", "Часовой", "Суточный", "Месячный", "Uknown".
    std::string KindName() const;
    // Style 1: file-name form, 2: report form, any other: list form. Empty for an unknown kind.
    std::string Text(int style) const;

    // The date fields to the index and back (see the factors).
    void DateToIndex();
    void IndexToDate(std::int32_t index);

    // The six date bytes in device order (second first).
    void GetRaw(std::uint8_t raw[6]) const;

    bool HasFactors() const { return F4 != 0; }

    std::int32_t Kind = Hourly;
    std::int8_t F1 = 0, F2 = 0, F3 = 0, F4 = 0;
    std::uint8_t Second = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Hour = 0;
    std::uint8_t Day = 0;
    std::uint8_t Month = 0;
    std::uint8_t Year = 0;  // two digits: 52..99 are 1952..1999, 00..51 are 2000..2051
    std::int32_t Index = 0;
    std::uint8_t BoundaryHour = 0;
    std::uint8_t BoundaryDay = 1;
};
