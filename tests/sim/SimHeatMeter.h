#pragma once
// A simulated heat meter of one generation (0 to 3): its parameters follow a catalogue file (see
// SimCatalogueDevice), and it answers the archive requests 0x41 to 0x44 with 80-byte records it
// holds by kind and date. A date can also be set to come back as a record without data, to go
// unanswered, to draw an exception answer, or to be answered with a byte count other than 80.
// Totals, run times, the archive setting "aoption" and the boundaries "amd_hd" are set by name.
//
// The record layout is written out here from the device's field list, apart from the program's
// own record code, so that a fault in either shows as a disagreement.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "SimArchiveMeter.h"

namespace sim {

// One archive record as the heat meter keeps it.
struct HeatRecord {
    float G[6] = {};          // flows of channels 1..6
    std::uint16_t T[4] = {};  // raw temperatures
    std::uint16_t P[4] = {};  // raw pressures
    std::uint16_t NSLow = 0;
    std::uint16_t NSHigh = 0;
    std::uint16_t NSTime = 0;  // fault time as the device counts it
    std::uint8_t Tx = 0;
    std::uint8_t Tatmo = 0;
    float Gm[6] = {};  // masses
    float E1 = 0;
    float E2 = 0;

    // The 80 data bytes of the answer: words of 16 bits high byte first, 32-bit values low word
    // first; the word after the fault time carries Tatmo first, then Tx.
    Bytes Wire() const;
    // A record the device does not hold: the first 32 bits all ones, the rest zero.
    static Bytes NoDataWire();
};

class SimHeatMeter : public SimArchiveMeter {
public:
    SimHeatMeter(int fd, const std::string& cataloguePath, int generation,
                 std::uint8_t address = 1);
    ~SimHeatMeter() override;

    // The archive kind a request function stands for: generation 0 asks 0x41 for every kind and
    // gets the archive its "aoption" setting keeps; -1 for a function the meter does not know.
    int KindOf(std::uint8_t function) const;

    // "aoption" (the low byte of its register).
    void SetArchiveSetting(std::uint8_t setting);

    // What the meter answers for a kind (0 two-minute ... 3 monthly) and date.
    void SetRecord(int kind, ArchiveDate date, const HeatRecord& record);
    void SetMissing(int kind, ArchiveDate date);
    void SetSilent(int kind, ArchiveDate date);
    void SetException(int kind, ArchiveDate date, std::uint8_t code);
    // The record's data cut to, or padded with zeros to, dataBytes bytes, and that byte count
    // unless another is given (an answer whose byte count claims more than it carries).
    void SetSized(int kind, ArchiveDate date, const HeatRecord& record, std::size_t dataBytes,
                  std::optional<std::uint8_t> byteCount = std::nullopt);
    // Dates with nothing set: the generator's record, or no data when it gives none.
    void SetGenerator(std::function<std::optional<HeatRecord>(int kind, ArchiveDate)> generator);

    // A totals entry ("E1", "V3", "M6": stotal) as integer and fraction.
    void SetTotal(const std::string& name, std::uint32_t integer, float fraction);
    void SetTotalBits(const std::string& name, std::uint32_t integer, std::uint32_t fractionBits);
    // A run time ("Tr1".."Tr4") as its raw 32-bit value.
    void SetRunTime(const std::string& name, std::uint32_t raw);

    std::vector<SeenArchiveRequest> ArchiveRequests() const { return SeenArchiveRequests(); }
};

}  // namespace sim
