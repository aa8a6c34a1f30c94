#include "SimulatedArchive.h"

#include <cmath>
#include <ctime>

namespace simprogram {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr std::time_t Year = 366 * 24 * 3600;

std::time_t TimeOf(int year2, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = 100 + year2;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

std::time_t TimeOf(const sim::ArchiveDate& d) {
    return TimeOf(d.year, d.month, d.day, d.hour, d.minute, 0);
}

// The hour of the day and the day of the year the record stands for, as fractions of a turn.
double DayTurn(const sim::ArchiveDate& d) {
    return (d.hour + d.minute / 60.0) / 24.0;
}
double YearTurn(const sim::ArchiveDate& d) {
    return ((d.month - 1) * 30.5 + d.day) / 366.0;
}

// Raw words as the meter keeps them: a temperature in 1/65535 of 151 degrees, a pressure in
// 1/65535 of 1.6 MPa (the program's default scales).
std::uint16_t RawTemperature(double celsius) {
    return std::uint16_t(std::lround(celsius / 151.0 * 65535.0));
}
std::uint16_t RawPressure(double megapascal) {
    return std::uint16_t(std::lround(megapascal / 1.6 * 65535.0));
}

// A record's date as a number a report shows: day, hour and minute as DDHH.MM.
float DateTag(const sim::ArchiveDate& d) {
    return float(d.day * 100 + d.hour) + float(d.minute) / 100.0f;
}

// Flow in t/h: more by day than by night, more in winter than in summer.
double Flow(const sim::ArchiveDate& d) {
    return 3.0 + 0.5 * std::sin(2 * Pi * DayTurn(d)) + 1.0 * std::cos(2 * Pi * YearTurn(d));
}
// Outdoor air in degrees: cold in winter, warm in summer, a little warmer by day.
double OutdoorTemperature(const sim::ArchiveDate& d) {
    return 5.0 - 12.0 * std::cos(2 * Pi * YearTurn(d)) + 3.0 * std::sin(2 * Pi * DayTurn(d));
}
// The meter keeps the outdoor temperature in a byte of 1/256 of 100 degrees from -50.
std::uint8_t RawOutdoorTemperature(double celsius) {
    return std::uint8_t(std::lround((celsius + 50.0) * 256.0 / 100.0));
}

double SupplyTemperature(const sim::ArchiveDate& d) {
    return 75.0 + 10.0 * std::cos(2 * Pi * YearTurn(d)) + 2.0 * std::sin(2 * Pi * DayTurn(d));
}

}  // namespace

DeviceClock DeviceClock::Now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    DeviceClock clock;
    const std::uint8_t bytes[6] = {std::uint8_t(tm.tm_sec),     std::uint8_t(tm.tm_min),
                                   std::uint8_t(tm.tm_hour),    std::uint8_t(tm.tm_mday),
                                   std::uint8_t(tm.tm_mon + 1), std::uint8_t(tm.tm_year % 100)};
    std::copy(bytes, bytes + 6, clock.bytes);
    return clock;
}

bool InArchiveYear(const sim::ArchiveDate& date, const DeviceClock& clock) {
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 ||
        date.minute > 59)
        return false;
    const std::uint8_t* c = clock.bytes;
    const std::time_t now = TimeOf(c[5], c[4], c[3], c[2], c[1], c[0]);
    const std::time_t at = TimeOf(date);
    return at <= now && at > now - Year;
}

sim::HeatRecord HeatRecordOf(const sim::ArchiveDate& d) {
    sim::HeatRecord r;
    const double g = Flow(d);
    const double supply = SupplyTemperature(d);
    const double back = supply - 25.0;
    r.G[0] = float(g);
    r.G[1] = float(g * 0.98);
    r.G[2] = float(g * 0.25);
    r.G[3] = float(g * 0.24);
    r.T[0] = RawTemperature(supply);
    r.T[1] = RawTemperature(back);
    r.T[2] = RawTemperature(8.0);
    r.T[3] = RawTemperature(5.0);
    r.P[0] = RawPressure(0.60);
    r.P[1] = RawPressure(0.45);
    r.P[2] = RawPressure(0.30);
    r.P[3] = RawPressure(0.25);
    // Now and then a fault: a short power failure on the first day of a month at 03:00.
    if (d.day == 1 && d.hour == 3) {
        r.NSLow = 0x0001;
        r.NSTime = 12;
    }
    r.Tx = 21;
    r.Tatmo = RawOutdoorTemperature(OutdoorTemperature(d));
    for (int i = 0; i < 4; ++i)
        r.Gm[i] = r.G[i];
    // Channel 6 carries no flow; it tells the record's own date, DDHH.MM, so that whoever reads
    // a report can see whose data a row holds.
    r.G[5] = DateTag(d);
    // Energy in Gcal of the hour: mass times the temperature difference.
    r.E1 = float(g * (supply - back) / 1000.0);
    r.E2 = float(g * 0.25 * 3.0 / 1000.0);
    return r;
}

// The flowmeter counts fault time and running time in steps of 13.38 seconds.
constexpr double CountSeconds = 13.38;

std::uint16_t Counts(double minutes) {
    return std::uint16_t(std::lround(minutes * 60.0 / CountSeconds));
}

// The running time of a record that ran through its period. The 16-bit counter cannot hold a
// month of counts, so a monthly record holds the two hours that the reports take as its norm.
double PeriodMinutes(ArchiveKind kind) {
    switch (kind) {
        case TwoMinute:
            return 2;
        case Hourly:
            return 60;
        case Daily:
            return 1440;
        case Monthly:
            break;
    }
    return 120;
}

// A short fault, about four minutes, in the hour from 03:00 on the first day of a month (the
// hourly record of 03:00, the daily record of that day).
bool FaultyRecord(const sim::ArchiveDate& d, ArchiveKind kind) {
    return d.day == 1 && ((kind == Hourly && d.hour == 3) || kind == Daily);
}

sim::SimShortRecord ShortRecordOf(const sim::ArchiveDate& d, ArchiveKind kind) {
    const double g = Flow(d) * 10.0;
    const std::uint16_t fault = FaultyRecord(d, kind) ? Counts(4.5) : 0;
    const std::uint16_t running = Counts(PeriodMinutes(kind));
    return {float(g), float(g * 0.5), fault, 0, running, running};
}

sim::SimLongRecord LongRecordOf(const sim::ArchiveDate& d) {
    sim::SimLongRecord r;
    const double g = Flow(d) * 10.0;
    r.g = {float(g), float(g * 0.5), float(g * 0.25), 0, 0, DateTag(d)};
    r.p = {RawPressure(0.55), RawPressure(0.40), 0, 0};
    return r;
}

}  // namespace simprogram
