#pragma once
// The heat meter's event log as a simulated device holds it: a 4 KiB memory image read through
// function 3 with bit 15 of the register number set (register r holds the image bytes 2r, its low
// byte, and 2r + 1), and the register that tells where the newest entry is. It answers through a
// SimSlave's function-3 handler, so every read the program makes is in the slave's request list.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "SimSlave.h"

namespace sim {

class SimEventLog {
  public:
    static constexpr std::uint16_t RingStart = 933;
    static constexpr std::uint16_t RingEnd = 4083;
    static constexpr int Slots = (RingEnd - RingStart) / 10;

    // Installs itself as the slave's function-3 handler; the slave must outlive it.
    SimEventLog(SimSlave& slave, std::uint16_t pointerRegister);
    ~SimEventLog();

    // Every slot empty (its first two bytes 0xFF), the rest of the image zero.
    void EmptyRing();
    // Slot k (0..314) at byte address 933 + 10k: time bytes second first, state low byte first.
    void SetSlot(int slot, std::uint8_t second, std::uint8_t minute, std::uint8_t hour,
                 std::uint8_t day, std::uint8_t month, std::uint8_t year, std::uint32_t state);
    void SetByte(std::uint16_t address, std::uint8_t value);
    // The value of the pointer register.
    void SetPointer(std::uint16_t address);
    // A memory read starting at this register is answered with exception 4.
    void FailReadAt(std::uint16_t startRegister);

    // Start register and count of every memory read (bit 15 set) seen so far, in order.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> MemoryReads() const;

  private:
    std::optional<Bytes> Answer(const Bytes& pdu);

    SimSlave& slave_;
    const std::uint16_t pointerRegister_;
    mutable std::mutex mutex_;
    std::array<std::uint8_t, 0x10000> image_{};
    std::uint16_t pointer_ = RingStart;
    std::set<std::uint16_t> failing_;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> reads_;
};

}  // namespace sim
