#pragma once
// A recorded archive file of the simulated meter, as a recording of its archive read would
// have left it: the 20-byte header and the answers in the order in which the program's
// archive-file mode asks for them (a flowmeter's channel counters, the records newest first,
// the totals whose registers the file can answer).

#include <string>
#include <vector>

#include "SimulatedArchive.h"
#include "sim/SimSlave.h"

namespace simprogram {

// The record dates of a file of this many records, newest first, from the newest closed record
// of the kind that the clock shows (the day closes at 00:00, the month on the first).
std::vector<sim::ArchiveDate> RecordedDates(const DeviceClock& clock, ArchiveKind kind,
                                            int records);

}  // namespace simprogram
