#pragma once
// What the simulated heat meter and flowmeter have in common on top of their catalogue: the
// archive requests 0x41 to 0x44 (address, function, minute, hour, day, month, year), answered
// from records a test sets by kind and date, and holding-register reads that a test can make fail
// entry by entry. Each meter says what kind a request function asks for, what a date holds when
// the test set nothing, and how its records are laid out.
//
// Both meters keep their clock as six bytes of the memory image (second, minute, hour, day,
// month, two-digit year, from twice the "clock" entry's register on): a write of the clock's
// three registers carries those bytes in that order on the wire, whatever the registers' byte
// order, and the clock keeps them in its own order, so that it reads back as it was set.
//
// The wire helpers below write the device's byte order on their own account (every 16-bit word
// high byte first, 32-bit values low word first), apart from the program's decoding.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "SimCatalogueDevice.h"

namespace sim {

void PutWord(Bytes& out, std::uint16_t word);
void PutLong(Bytes& out, std::uint32_t value);
void PutFloat(Bytes& out, float value);
std::uint32_t FloatBits(float value);

// The date an archive request carries, in its order on the wire.
struct ArchiveDate {
    std::uint8_t minute = 0;
    std::uint8_t hour = 0;
    std::uint8_t day = 1;
    std::uint8_t month = 1;
    std::uint8_t year = 0;  // two digits
    auto operator<=>(const ArchiveDate&) const = default;
    // "dd.mm.yy hh:mm"
    std::string Text() const;
};

// One archive request as the meter saw it.
struct ArchiveRequest {
    std::uint8_t function = 0;
    ArchiveDate date;
};
using SeenArchiveRequest = ArchiveRequest;

class SimArchiveMeter : public SimCatalogueDevice {
public:
    ~SimArchiveMeter() override;

    int Generation() const { return generation_; }

    // "amd_hd": the hour is the low byte of the value, the day the high one.
    void SetBoundaries(std::uint8_t hour, std::uint8_t day);

    // Register reads that start at this entry's register go unanswered (no code) or get an
    // exception answer with the code.
    void FailRead(const std::string& name, std::optional<std::uint8_t> exception);
    void HealReads();
    // Start registers of the holding-register reads the meter answered or refused, in order.
    std::vector<std::uint16_t> RegisterReads() const;

protected:
    // What the meter does with one archive request.
    struct Answer {
        enum Kind { Record, Silent, Exception } kind = Record;
        Bytes data;  // the data bytes of a record answer
        std::uint8_t code = 0;
        std::optional<std::uint8_t> byteCount;  // the data's size unless set
    };
    // The kind a request function asks for, or -1 for a function the meter refuses (exception 1).
    using KindRule = std::function<int(std::uint8_t function)>;
    // The data bytes of a date the test set nothing for.
    using Fallback = std::function<Bytes(int kind, const ArchiveDate& date)>;

    // Takes the archive and register-read requests; the fallback serves every date nothing is set
    // for until SetFallback replaces it.
    SimArchiveMeter(int fd, const std::string& cataloguePath, int generation, std::uint8_t address,
                    KindRule kindOf, Fallback fallback);

    void SetAnswer(int kind, const ArchiveDate& date, Answer answer);
    // An empty fallback brings back the one the meter was made with.
    void SetFallback(Fallback fallback);
    void ClearAnswers();
    std::vector<SeenArchiveRequest> SeenArchiveRequests() const;
    // 32-bit values from the entry's register on, each low word first.
    void SetEntryLongs(const std::string& name, const std::vector<std::uint32_t>& values);
    // The answer of a register write, the clock's kept as the clock keeps it; a meter with
    // settings of its own takes its writes first and hands the rest on to this.
    std::optional<Bytes> WriteAnswer(const Bytes& pdu);
    // Whether the catalogue names the entry.
    bool HasEntry(const std::string& name) const;

private:
    using Key = std::tuple<int, ArchiveDate>;

    std::optional<Bytes> ArchiveAnswer(const Bytes& pdu);
    std::optional<Bytes> RegisterAnswer(const Bytes& pdu);

    const int generation_;
    const KindRule kindOf_;
    const Fallback madeFallback_;
    // Taken after the slave's own lock (the handlers run under it), never before it.
    mutable std::mutex mutex_;
    std::map<Key, Answer> answers_;
    Fallback fallback_;
    std::map<std::uint16_t, std::optional<std::uint8_t>> failing_;  // start register -> exception
    std::vector<SeenArchiveRequest> seen_;
    std::vector<std::uint16_t> registerReads_;
};

}  // namespace sim
