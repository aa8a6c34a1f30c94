#pragma once
// The firmware loader of a simulated generation-3 device as a person meets it: it starts on the
// loader request (slave address, 0x46, in either framing), takes the raw blocks (a 16-bit
// big-endian length and that many bytes) and acknowledges each whole block with 0x11. A device
// restarts once its new image is in, so a second after the last block (ten seconds when no block
// came) the line belongs to the Modbus slave again.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "sim/SimSlave.h"

namespace simprogram {

class RestartingLoader {
public:
    using Log = std::function<void(const std::string&)>;

    // Installs itself as the slave's stream handler; the slave must be stopped before it goes.
    RestartingLoader(sim::SimSlave& slave, std::uint8_t address, Log log);

private:
    std::size_t Take(const sim::Bytes& pending, sim::Bytes& reply);
    // The length of the loader request at the front of pending, 0 when it is none.
    std::size_t LoaderRequest(const sim::Bytes& pending) const;

    const std::uint8_t address_;
    const Log log_;
    std::mutex mutex_;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_;
    sim::Bytes buffer_;
    int blocks_ = 0;
};

}  // namespace simprogram
