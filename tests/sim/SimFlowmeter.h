#pragma once
// A simulated flowmeter of one generation (0 to 3) over the simulated slave: archive records by
// date (short 16-byte records below generation 3, long 40-byte records in generation 3), each
// present, held as a record without data, silent, or answered with an exception; the channel
// counters "cnt1" and "cnt2", the archive settings "aoption" and "amd_hd", the totals "V1".."V4"
// and "Tr1".."Tr4" and the header parameters, all at the places the catalogue gives them.
//
// The record bytes are built here from the field values on their own account (every 16-bit word
// high byte first, 32-bit values low word first), apart from the program's record layouts, so a
// fault in the program's decoding shows as a disagreement.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SimArchiveMeter.h"

namespace sim {

struct SimShortRecord {
    float g1 = 0, g2 = 0;
    std::uint16_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

struct SimLongRecord {
    std::array<float, 6> g{};
    std::array<std::uint16_t, 4> p{};
    std::array<std::uint16_t, 4> ns{};
};

class SimFlowmeter : public SimArchiveMeter {
public:
    // The catalogue gives the registers of the named parameters. The Report Slave ID answer
    // names a flowmeter of the generation.
    SimFlowmeter(int fd, const std::string& cataloguePath, int generation,
                 std::uint8_t address = 1);
    ~SimFlowmeter() override;

    static constexpr unsigned kAddressRegister = 13;
    static constexpr unsigned kArchiveModeRegister = 128;

    // The data bytes of a record as the device sends them.
    static Bytes WireBytes(const SimShortRecord& record);
    static Bytes WireBytes(const SimLongRecord& record);
    // The data bytes of a record the device does not hold: the first word 0xFFFFFFFF, the rest
    // as given (a generation-0 device leaves its counters at whatever they were).
    Bytes NoDataBytes(std::uint16_t counters = 0) const;

    // --- archive records; a date that was never set is held as a record without data ---
    void SetShortRecord(const ArchiveDate& date, const SimShortRecord& record);
    void SetLongRecord(const ArchiveDate& date, const SimLongRecord& record);
    void SetMissing(const ArchiveDate& date, std::uint16_t counters = 0);
    // The answer's data bytes as they stand (a short record, a long answer).
    void SetRecordBytes(const ArchiveDate& date, const Bytes& data);
    void SetSilent(const ArchiveDate& date);
    void SetException(const ArchiveDate& date, std::uint8_t code);
    // What a date that was never set answers (a record without data unless this is set).
    void SetDefaultRecord(const SimShortRecord& record);
    void SetDefaultRecord(const SimLongRecord& record);
    void ClearRecords();

    // --- parameters ---
    void SetCounters(std::uint16_t cnt1, std::uint16_t cnt2);
    void SetArchiveOption(std::uint8_t option);
    // "V" channel: the integer part and the fraction, as the device keeps them.
    void SetTotal(int channel, std::uint32_t whole, float fraction);
    void SetTotalBits(int channel, std::uint32_t whole, std::uint32_t fractionBits);
    // "Tr" channel.
    void SetRunTime(int channel, float hours);
    // A read that starts at this entry's register gets an exception answer with this code.
    void FailEntry(const std::string& name, std::uint8_t code = 2) { FailRead(name, code); }
    void HealEntries() { HealReads(); }

    // --- what was asked ---
    std::vector<ArchiveRequest> ArchiveRequests() const;
    // Every request in order as a short text: an archive request as its function byte in two
    // hexadecimal digits and its date ("41 29.02.00 23:00"), a register read as the name of the
    // catalogue entry whose register it starts at ("cnt1") or "03 @<register>", anything else
    // as its function byte.
    std::vector<std::string> RequestTexts() const;

private:
    std::optional<Bytes> SettingsWriteAnswer(const Bytes& pdu);
};

}  // namespace sim
