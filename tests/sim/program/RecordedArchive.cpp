/*
 * Builds an archive file from the simulated meter's own values. WriteArchiveFile takes the device
 * clock once, has RecordedDates step back from it, and feeds a builder with header, registers and
 * records before writing the result to disk. That one clock value also decides which dates lie in
 * the archive year, so both agree even if time passes meanwhile.
 */
#include "RecordedArchive.h"

#include <ctime>
#include <fstream>
#include <stdexcept>

#include "SimulatedMeter.h"
#include "sim/ArchiveFileBuilder.h"

namespace simprogram {

namespace {

// The registers an archive file can answer: reads that start at 46 to 104.
constexpr unsigned FirstRecordedRegister = 46;
constexpr unsigned LastRecordedRegister = 104;

// Works in UTC, as TimeOf does, so no summer-time change shifts a step. tm_year counts from 1900:
// 2024 is 124 and becomes 24.
sim::ArchiveDate DateOf(std::time_t t) {
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return {std::uint8_t(tm.tm_min), std::uint8_t(tm.tm_hour), std::uint8_t(tm.tm_mday),
            std::uint8_t(tm.tm_mon + 1), std::uint8_t(tm.tm_year % 100)};
}

// Two-digit years are taken as 2000 to 2099: 24 gives tm_year 124.
std::time_t TimeOf(const sim::ArchiveDate& d) {
    std::tm tm{};
    tm.tm_year = 100 + d.year;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    return ::timegm(&tm);
}

sim::ArchiveDate Previous(sim::ArchiveDate d, ArchiveKind kind) {
    switch (kind) {
        case TwoMinute:
            return DateOf(TimeOf(d) - 120);
        case Hourly:
            return DateOf(TimeOf(d) - 3600);
        case Daily:
            return DateOf(TimeOf(d) - 86400);
        // Months differ in length, so the fields are stepped instead of seconds. January goes to
        // December of the year before, and year 0 wraps to 99.
        case Monthly:
            if (d.month == 1) {
                d.month = 12;
                d.year = std::uint8_t((d.year + 99) % 100);
            } else {
                --d.month;
            }
            return d;
    }
    return d;
}

}  // namespace

// Rounds the clock down to the start of its period, then lists dates newest first. At 13:47 the
// newest is 13:46 for TwoMinute, 13:00 for Hourly and 00:00 for Daily; Monthly also goes to day 1.
std::vector<sim::ArchiveDate> RecordedDates(const DeviceClock& clock, ArchiveKind kind,
                                            int records) {
    const std::uint8_t* c = clock.bytes;
    sim::ArchiveDate date{c[1], c[2], c[3], c[4], c[5]};
    if (kind == TwoMinute)
        date.minute = std::uint8_t(date.minute & ~1u);
    else
        date.minute = 0;
    if (kind == Daily || kind == Monthly)
        date.hour = 0;
    if (kind == Monthly)
        date.day = 1;
    std::vector<sim::ArchiveDate> dates;
    for (int i = 0; i < records; ++i, date = Previous(date, kind))
        dates.push_back(date);
    return dates;
}

void SimulatedMeter::WriteArchiveFile(const std::string& path, ArchiveKind kind,
                                      int records) const {
    const bool heat = options_.family == Family::HeatMeter;
    const DeviceClock clock = DeviceClock::Now();
    // records must be at least 1, because dates[0] fills the header.
    const std::vector<sim::ArchiveDate> dates = RecordedDates(clock, kind, records);
    sim::ArchiveFileBuilder file;
    // For generation 3 the firmware number is 1500 + 3000 = 4500.
    file.DeviceType(heat ? 1 : 0)
        .Kind(std::uint8_t(kind))
        .Newest(dates[0].minute, dates[0].hour, dates[0].day, dates[0].month, dates[0].year)
        .Scheme(1)
        .Serial(12345)
        .Firmware(std::uint16_t(1500 + 1000 * options_.generation));
    // The registers of the entries in the order the reading device asks for them; a group
    // ends at its first entry the file cannot answer, as its reading does.
    const auto registers = [&](const std::vector<std::string>& group, int count) {
        for (const std::string& name : group) {
            const unsigned start = meter_->Entry(name).address;
            if (start < FirstRecordedRegister || start > LastRecordedRegister)
                return false;
            file.Registers(meter_->EntryRegisters(name, count));
        }
        return true;
    };
    if (!heat)
        registers({"cnt1", "cnt2"}, 1);
    // A date outside the archive year still gets a record, a no-data one, so records and dates
    // stay in step.
    for (const sim::ArchiveDate& date : dates) {
        if (!InArchiveYear(date, clock))
            file.Record(heat ? sim::HeatRecord::NoDataWire()
                             : static_cast<const sim::SimFlowmeter&>(*meter_).NoDataBytes(),
                        0);
        else if (heat)
            file.Record(HeatRecordOf(date).Wire(), 0);
        else
            file.Record(sim::SimFlowmeter::WireBytes(ShortRecordOf(date, kind)), 0);
    }
    if (heat) {
        // Asks for E1 to E4, V1 to V6, M1 to M6 and Tr1 to Tr4. The result is ignored, so a group
        // cut short does not stop the next.
        for (const char* prefix : {"E", "V", "M", "Tr"}) {
            std::vector<std::string> group;
            for (int i = 1; i <= (prefix[0] == 'E' || prefix[1] == 'r' ? 4 : 6); ++i)
                group.push_back(prefix + std::to_string(i));
            registers(group, prefix[1] == 'r' ? 2 : 4);
        }
    } else {
        // Two channels: the volume (integer and fraction), then the running time; only a
        // running time that cannot be read ends the totals.
        for (int i = 1; i <= 2; ++i) {
            registers({"V" + std::to_string(i)}, 4);
            if (!registers({"Tr" + std::to_string(i)}, 2))
                break;
        }
    }
    const sim::Bytes bytes = file.Build();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Flushing first brings out errors of buffered writes; a failed open also ends here, as the
    // stream stays failed.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

}  // namespace simprogram
