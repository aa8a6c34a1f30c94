#pragma once
// The heat meter's event log: a ring of 10-byte entries (six time bytes, second first, then the
// 32-bit state word low byte first) at byte addresses 933 to 4082 of the device's memory image.
// The reader walks the ring once, newest entry first, in memory reads of at most 110 bytes.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

class ADevice;

struct SLogEntry {
    std::uint8_t Second = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Hour = 0;
    std::uint8_t Day = 0;
    std::uint8_t Month = 0;
    std::uint8_t Year = 0;
    std::uint32_t State = 0;

    // "dd.mm.yy hh:mm:ss", the key of the event map.
    std::string TimeText() const;
};

class SLogger {
  public:
    static constexpr std::uint16_t EntrySize = 10;
    static constexpr std::uint16_t EntriesPerRead = 112 / EntrySize;  // 11: 110 bytes per read
    static constexpr std::uint16_t RingStart = 933;
    static constexpr std::uint16_t RingEnd = 4083;  // just past the last entry
    static constexpr std::uint16_t RingEntries = (RingEnd - RingStart) / EntrySize;  // 315

    // The device is not owned; it owns this reader.
    explicit SLogger(ADevice* device);
    ~SLogger();
    SLogger(const SLogger&) = delete;
    SLogger& operator=(const SLogger&) = delete;

    void Clear();
    // The first six bytes are the time, the last four the state bits.
    static SLogEntry MakeEntry(std::span<const std::uint8_t, EntrySize> bytes);

    // Reads the whole ring into the entry list, newest first. False when the log could not be
    // read whole; the device's result text then says why. A "LogPointer" that cannot be read or
    // is no entry of the ring leaves the list as it was; a failing memory read keeps the entries
    // taken before it.
    bool Read();

    // Time text to the names of the set state bits, one key per distinct time; of entries with
    // the same time the oldest gives the value.
    std::map<std::string, std::string> GetEvents() const;

    const std::vector<SLogEntry>& Entries() const { return entries_; }

    // Whether a "LogPointer" value is the address of an entry of the ring.
    static bool IsEntryAddress(std::uint16_t address);

  private:
    ADevice* device_;
    std::vector<SLogEntry> entries_;
};
