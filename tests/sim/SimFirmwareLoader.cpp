#include "SimFirmwareLoader.h"

namespace sim {

SimFirmwareLoader::SimFirmwareLoader(SimSlave& slave, std::uint8_t address) : address_(address) {
    slave.SetStreamHandler(
        [this](const Bytes& pending, Bytes& reply) { return Take(pending, reply); });
}

void SimFirmwareLoader::Script(std::vector<std::optional<std::uint8_t>> answers) {
    std::lock_guard lock(mutex_);
    script_.insert(script_.end(), answers.begin(), answers.end());
}

bool SimFirmwareLoader::Started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<Bytes> SimFirmwareLoader::Blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

std::optional<Bytes> SimFirmwareLoader::TakeBlock(Bytes& buffer) {
    if (buffer.size() < 2)
        return std::nullopt;
    const std::size_t length = std::size_t(buffer[0] << 8 | buffer[1]) + 2;
    if (buffer.size() < length)
        return std::nullopt;
    Bytes block(buffer.begin(), buffer.begin() + long(length));
    buffer.erase(buffer.begin(), buffer.begin() + long(length));
    return block;
}

std::size_t SimFirmwareLoader::Take(const Bytes& pending, Bytes& reply) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        // The loader request in RTU framing; anything else is the Modbus slave's business.
        if (pending.size() < 4 || pending[0] != address_ || pending[1] != 0x46)
            return 0;
        const std::uint16_t crc = ModbusCrc(pending.data(), 2);
        if (pending[2] != (crc & 0xFF) || pending[3] != (crc >> 8))
            return 0;
        started_ = true;
        return 4;
    }
    // Once started the loader owns the line: every byte is its own, a block that is not whole
    // yet waits here for the rest.
    buffer_.insert(buffer_.end(), pending.begin(), pending.end());
    while (std::optional<Bytes> block = TakeBlock(buffer_)) {
        blocks_.push_back(std::move(*block));
        std::optional<std::uint8_t> answer = 0x11;
        if (!script_.empty()) {
            answer = script_.front();
            script_.pop_front();
        }
        if (answer)
            reply.push_back(*answer);
    }
    return pending.size();
}

}  // namespace sim
