/*
 * Plays a device's firmware loader on the line it shares with the Modbus slave. The stream handler
 * installed by the constructor offers Take the pending bytes: until a loader request arrives it
 * declines them, then it swallows everything, buffering pieces and acknowledging each whole block.
 * No timer runs, so the restart is noticed only when the next bytes arrive.
 */
#include "RestartingLoader.h"

#include <cstdio>

#include "sim/SimFirmwareLoader.h"

namespace simprogram {

namespace {

constexpr std::uint8_t LoaderFunction = 0x46;
constexpr std::uint8_t Acknowledge = 0x11;
// The program waits 4 s after the loader request before its first block; between blocks the
// line is never quiet for long.
constexpr auto FirstBlockWithin = std::chrono::seconds(10);
constexpr auto RestartAfter = std::chrono::seconds(1);

}  // namespace

RestartingLoader::RestartingLoader(sim::SimSlave& slave, std::uint8_t address, Log log)
    : address_(address), log_(std::move(log)) {
    slave.SetStreamHandler(
        [this](const sim::Bytes& pending, sim::Bytes& reply) { return Take(pending, reply); });
}

std::size_t RestartingLoader::LoaderRequest(const sim::Bytes& pending) const {
    const sim::Bytes pdu{address_, LoaderFunction};
    for (const sim::Bytes& frame : {sim::RtuFrame(pdu), sim::AsciiFrame(pdu)})
        if (pending.size() >= frame.size() &&
            std::equal(frame.begin(), frame.end(), pending.begin()))
            return frame.size();
    return 0;
}

std::size_t RestartingLoader::Take(const sim::Bytes& pending, sim::Bytes& reply) {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Bytes that come after the allowed silence first close the old session and then go through
    // the check below, so the same Modbus request that reveals the restart can still be left to
    // the slave.
    if (started_ && now - last_ > (blocks_ == 0 ? FirstBlockWithin : RestartAfter)) {
        log_("loader: " + std::to_string(blocks_) + " blocks taken, the device restarts");
        started_ = false;
    }
    if (!started_) {
        const std::size_t length = LoaderRequest(pending);
        if (length == 0)
            return 0;
        log_("46 firmware loader started");
        started_ = true;
        last_ = now;
        buffer_.clear();
        blocks_ = 0;
        return length;
    }
    last_ = now;
    // A block split over several reads waits here until its rest arrives.
    buffer_.insert(buffer_.end(), pending.begin(), pending.end());
    while (const std::optional<sim::Bytes> block = sim::SimFirmwareLoader::TakeBlock(buffer_)) {
        ++blocks_;
        log_("loader: block " + std::to_string(blocks_) + ", " + std::to_string(block->size() - 2) +
             " bytes");
        reply.push_back(Acknowledge);
    }
    return pending.size();
}

}  // namespace simprogram
