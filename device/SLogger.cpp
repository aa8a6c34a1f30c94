/*
 * Copies the device's event ring into memory and turns it into a map from time text to state text.
 * Read asks the device where the newest entry lies, then walks backwards from it in chunks,
 * jumping from the ring's start to its end until the whole ring has been requested once. The list
 * it fills is what GetEvents later works from, so a read has to come first.
 */
#include "device/SLogger.h"

#include <array>
#include <cstdio>

#include "device/ADevice.h"
#include "device/AValueType.h"

std::string SLogEntry::TimeText() const {
    // Each field is a byte, so a damaged entry can print three digits; even 255 in all six gives
    // 23 characters and a terminator, which fit.
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d", Day, Month, Year, Hour,
                  Minute, Second);
    return text;
}

SLogger::SLogger(ADevice* device) : device_(device) {}

SLogger::~SLogger() {
    Clear();
}

void SLogger::Clear() {
    entries_.clear();
}

SLogEntry SLogger::MakeEntry(std::span<const std::uint8_t, EntrySize> bytes) {
    SLogEntry entry;
    entry.Second = bytes[0];
    entry.Minute = bytes[1];
    entry.Hour = bytes[2];
    entry.Day = bytes[3];
    entry.Month = bytes[4];
    entry.Year = bytes[5];
    entry.State = std::uint32_t{bytes[6]} | std::uint32_t{bytes[7]} << 8 |
                  std::uint32_t{bytes[8]} << 16 | std::uint32_t{bytes[9]} << 24;
    return entry;
}

bool SLogger::IsEntryAddress(std::uint16_t address) {
    return address >= RingStart && address < RingEnd && (address - RingStart) % EntrySize == 0;
}

bool SLogger::Read() {
    if (!device_->ExecuteCommand("LogPointer"))
        return false;
    const std::uint16_t newest = device_->WordValue();
    // Any other value would cut the ring into pieces that are not whole entries.
    if (!IsEntryAddress(newest)) {
        device_->ResultText = "Неверный указатель журнала событий: " + std::to_string(newest);
        return false;
    }
    Clear();

    std::uint16_t top = newest + EntrySize;  // just past the newest entry
    std::uint16_t remaining = RingEnd - RingStart;
    std::array<std::uint8_t, EntriesPerRead * EntrySize> chunk{};
    while (remaining != 0) {
        std::uint16_t start = top - EntriesPerRead * EntrySize;
        if (start < RingStart)
            start = RingStart;
        std::uint16_t length = top - start;
        if (length != 0) {
            if (length > remaining) {
                // With the newest entry at 933, the walk comes down to top 1003 with 60 bytes
                // left, while 933 to 1003 is 70; starting at 943 leaves out the entry already
                // taken.
                start = top - remaining;
                length = remaining;
                remaining = 0;
            } else {
                remaining -= length;
            }
            const std::uint8_t status = device_->ReadMemory(start + 0x8000, chunk.data(), length);
            if (status != 0) {
                device_->ResultText = ADevice::StatusText(status);
                return false;
            }
            // Addresses rise from older to newer, so the chunk is unpacked from its end. The
            // offset is signed so that it can fall below zero and end the loop.
            for (int offset = length - EntrySize; offset >= 0; offset -= EntrySize) {
                const std::span<const std::uint8_t, EntrySize> slot(chunk.data() + offset,
                                                                    EntrySize);
                if (slot[0] == 0xFF && slot[1] == 0xFF)
                    continue;  // an empty slot
                entries_.push_back(MakeEntry(slot));
            }
        }
        top = start == RingStart ? RingEnd : start;
    }
    return true;
}

// Keys sort as text, day first, so "01.02.24" comes before "31.01.24".
std::map<std::string, std::string> SLogger::GetEvents() const {
    std::map<std::string, std::string> events;
    for (const SLogEntry& entry : entries_)
        events[entry.TimeText()] = StateBitsText(entry.State);
    return events;
}
