/*
 * Answers function 3 reads on behalf of a slave, from a byte image holding a ring of ten-byte
 * event slots and from a single pointer register. The handler is installed on construction and
 * replaced by an empty one on destruction. Test setters and the handler share all changing state
 * under one mutex, and the top bit of the start register selects the image.
 */
#include "SimEventLog.h"

namespace sim {

SimEventLog::SimEventLog(SimSlave& slave, std::uint16_t pointerRegister)
    : slave_(slave), pointerRegister_(pointerRegister) {
    // The ring is prepared before the handler goes in, so no request meets an unfilled image.
    EmptyRing();
    slave_.SetHandler(3, [this](const Bytes& pdu) { return Answer(pdu); });
}

SimEventLog::~SimEventLog() {
    // The handler captures this object, so it must go first; the slave has to outlive the log.
    slave_.SetHandler(3, {});
}

// Two 0xFF bytes, where SetSlot puts second and minute, mark a slot as empty. The pointer, the
// failing reads and the read log are kept.
void SimEventLog::EmptyRing() {
    std::lock_guard lock(mutex_);
    image_.fill(0);
    for (int k = 0; k < Slots; ++k) {
        image_[RingStart + 10 * k] = 0xFF;
        image_[RingStart + 10 * k + 1] = 0xFF;
    }
}

// The caller keeps slot within 0 to Slots - 1. The state is stored low byte first: 0x11223344
// becomes 44 33 22 11.
void SimEventLog::SetSlot(int slot, std::uint8_t second, std::uint8_t minute, std::uint8_t hour,
                          std::uint8_t day, std::uint8_t month, std::uint8_t year,
                          std::uint32_t state) {
    std::lock_guard lock(mutex_);
    std::uint8_t* p = &image_[RingStart + 10 * slot];
    const std::uint8_t bytes[10] = {second,
                                    minute,
                                    hour,
                                    day,
                                    month,
                                    year,
                                    std::uint8_t(state),
                                    std::uint8_t(state >> 8),
                                    std::uint8_t(state >> 16),
                                    std::uint8_t(state >> 24)};
    std::copy(bytes, bytes + 10, p);
}

void SimEventLog::SetByte(std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    image_[address] = value;
}

void SimEventLog::SetPointer(std::uint16_t address) {
    std::lock_guard lock(mutex_);
    pointer_ = address;
}

void SimEventLog::FailReadAt(std::uint16_t startRegister) {
    std::lock_guard lock(mutex_);
    failing_.insert(startRegister);
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> SimEventLog::MemoryReads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::optional<Bytes> SimEventLog::Answer(const Bytes& pdu) {
    if (pdu.size() < 6)
        return std::nullopt;
    const std::uint16_t start = std::uint16_t(pdu[2] << 8 | pdu[3]);
    const std::uint16_t count = std::uint16_t(pdu[4] << 8 | pdu[5]);
    std::lock_guard lock(mutex_);
    if (count == 0 || count > 125)
        return Bytes{pdu[0], 0x83, 0x03};
    Bytes answer{pdu[0], 0x03, std::uint8_t(2 * count)};
    if (start & 0x8000) {
        // Failing reads are logged too, but a bad count never gets this far. Both the log and the
        // failing set hold the start with its top bit set.
        reads_.emplace_back(start, count);
        if (failing_.count(start))
            return Bytes{pdu[0], 0x83, 0x04};
        // Start 0x8010 with count 2 sends image bytes 0x21, 0x20, 0x23, 0x22.
        for (std::uint32_t r = start & 0x7FFF; r < (start & 0x7FFFu) + count; ++r) {
            const std::uint32_t byte = (2 * r) & 0xFFFF;
            answer.push_back(image_[(byte + 1) & 0xFFFF]);  // high byte first on the wire
            answer.push_back(image_[byte]);
        }
        return answer;
    }
    // Outside the image every register but the pointer reads as zero.
    for (std::uint32_t r = start; r < std::uint32_t(start) + count; ++r) {
        const std::uint16_t value = r == pointerRegister_ ? pointer_ : 0;
        answer.push_back(std::uint8_t(value >> 8));
        answer.push_back(std::uint8_t(value));
    }
    return answer;
}

}  // namespace sim
