#pragma once
// One simulated device as the simulator program serves it on a line (a pseudo-terminal master or
// a connected socket): a heat meter or flowmeter of a generation over the sample catalogue of
// that generation, with its identity, clock, settings, totals, a year of archive, the heat
// meter's event log and, in generation 3, the firmware loader. Each request it answers is
// logged as one line.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "RestartingLoader.h"
#include "SimProgramOptions.h"
#include "SimulatedArchive.h"
#include "sim/SimArchiveMeter.h"

namespace simprogram {

using LogLine = std::function<void(const std::string&)>;

class SimulatedMeter {
public:
    // Throws std::runtime_error when the sample catalogue cannot be read.
    SimulatedMeter(int fd, const SimProgramOptions& options, LogLine log);
    ~SimulatedMeter();
    SimulatedMeter(const SimulatedMeter&) = delete;
    SimulatedMeter& operator=(const SimulatedMeter&) = delete;

    // The entries of the heat meter's event log, spread over the clock's month up to its day.
    static constexpr int EventCount = 24;
    // The product text of the Report Slave ID answer.
    static std::string Product(Family family, int generation);
    // Writes the archive file that a recording of this meter's archive of the kind would give,
    // the newest record at its clock (RecordedArchive.cpp). Throws std::runtime_error when the
    // file cannot be written.
    void WriteArchiveFile(const std::string& path, ArchiveKind kind, int records) const;

private:
    void SetIdentity();
    void SetClock();
    void SetParameters();
    void SetTotals();
    void SetArchive();
    void SetEventLog();
    // The reads the command line asks to refuse or leave unanswered.
    void SetFailingReads();
    // Logs the requests that came since the last call and keeps the answer delay scripted.
    void Follow();
    std::string Describe(const sim::SimRequest& request) const;

    const SimProgramOptions options_;
    const LogLine log_;
    std::unique_ptr<sim::SimArchiveMeter> meter_;
    std::unique_ptr<RestartingLoader> loader_;
    std::atomic<bool> stop_{false};
    std::thread follower_;
};

}  // namespace simprogram
