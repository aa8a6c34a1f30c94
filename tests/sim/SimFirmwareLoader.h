#pragma once
// A device's firmware loader on a simulated slave: it starts on the loader request (slave
// address, 0x46, CRC) and from then on takes raw blocks, each a 16-bit big-endian length and that
// many bytes, answering every whole block with one byte (0x11 unless scripted otherwise).

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "SimSlave.h"

namespace sim {

class SimFirmwareLoader {
public:
    // Installs itself as the slave's stream handler; the slave must outlive it or be stopped
    // first.
    explicit SimFirmwareLoader(SimSlave& slave, std::uint8_t address = 1);

    // The answers to the next blocks, in order: a byte, or nothing for silence. Once they are
    // used up every block is acknowledged with 0x11.
    void Script(std::vector<std::optional<std::uint8_t>> answers);

    bool Started() const;
    // Takes the first whole block (its length bytes included) off the front of buffer; nothing
    // while the block is not whole yet.
    static std::optional<Bytes> TakeBlock(Bytes& buffer);
    // Every block received after the start, repeats included, length bytes included.
    std::vector<Bytes> Blocks() const;

private:
    std::size_t Take(const Bytes& pending, Bytes& reply);

    std::uint8_t address_;
    mutable std::mutex mutex_;
    bool started_ = false;
    std::deque<std::optional<std::uint8_t>> script_;
    std::vector<Bytes> blocks_;
    Bytes buffer_;
};

}  // namespace sim
