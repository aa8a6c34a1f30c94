#pragma once
// The archive of the simulated meters: a year of records of every kind that ends at the date
// the device's clock shows, made up from the record's date alone, so that the same date always
// reads the same. Dates outside that year, and dates after the clock, hold no data.

#include <cstdint>
#include <optional>

#include "sim/SimFlowmeter.h"
#include "sim/SimHeatMeter.h"

namespace simprogram {

// The six clock bytes as the device keeps them: second, minute, hour, day, month, two-digit year.
struct DeviceClock {
    std::uint8_t bytes[6] = {};
    static DeviceClock Now();
};

// Whether the record of this date lies in the year that ends at the clock.
bool InArchiveYear(const sim::ArchiveDate& date, const DeviceClock& clock);

// The archive kinds in the program's numbering.
enum ArchiveKind { TwoMinute = 0, Hourly = 1, Daily = 2, Monthly = 3 };

sim::HeatRecord HeatRecordOf(const sim::ArchiveDate& date);
// The counters of a short record follow the kind of archive the flowmeter keeps: a running-time
// count for the whole period of the record, and no faults but now and then a short one.
sim::SimShortRecord ShortRecordOf(const sim::ArchiveDate& date, ArchiveKind kind);
sim::SimLongRecord LongRecordOf(const sim::ArchiveDate& date);

}  // namespace simprogram
