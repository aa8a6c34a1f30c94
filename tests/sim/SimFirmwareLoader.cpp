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
    while (buffer_.size() >= 2) {
        const std::size_t length = std::size_t(buffer_[0] << 8 | buffer_[1]) + 2;
        if (buffer_.size() < length)
            break;
        blocks_.emplace_back(buffer_.begin(), buffer_.begin() + long(length));
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(length));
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
