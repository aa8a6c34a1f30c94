// Feeds arbitrary answers to ANet::ReceiveFrame in RTU, ASCII and raw framing. The first bytes
// choose the framing, the expected length, the caller's buffer size, the masked-range state and
// how many bytes each Receive hands over; the rest is what the "device" sends. The answer buffer
// is exactly as large as the caller says, so any write past it is caught.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/ANet.h"
#include "platform/Hooks.h"

namespace {

class ServedNet : public ANet {
  public:
    ServedNet(ACOMSet* settings, const std::uint8_t* data, std::size_t size, std::size_t chunk)
        : ANet(settings, nullptr, NoSerialPort{}), data_(data), size_(size), chunk_(chunk) {}

    bool Send(const char*, int count, unsigned* sent) override {
        *sent = static_cast<unsigned>(count);
        return true;
    }

    bool Receive(char* buffer, int count, unsigned* received) override {
        std::size_t n = std::min(static_cast<std::size_t>(std::max(0, count)), size_ - at_);
        if (chunk_ > 0) {
            n = std::min(n, chunk_);
        }
        std::copy(data_ + at_, data_ + at_ + n, buffer);
        at_ += n;
        *received = static_cast<unsigned>(n);
        return true;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t chunk_;
};

class Logged : public ALogSink {
  public:
    void AddLine(const std::string& line) override { bytes += line.size(); }
    std::size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        platform::SetSleepHook([](unsigned) {});
        platform::SetBeepHook([] {});
        return true;
    }();
    (void)quiet;
    if (size < 3) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    ACOMSet settings;
    settings.Protocol = static_cast<std::uint8_t>(1 + (mode & 3) % 3);
    const int expected = (mode & 4) ? 6 : ((mode & 8) ? data[1] : 0);
    MaskedRangeFlag = (mode & 16) != 0;
    DeviceGeneration = static_cast<std::uint8_t>((mode >> 5) & 3);
    const std::size_t chunk = (mode >> 7) ? 1 : 0;
    const int capacity = data[2] + ((data[1] & 1) ? 256 : 0);

    ServedNet net(&settings, data + 3, size - 3, chunk);
    Logged log;
    net.LogMemo = &log;
    std::vector<char> answer(static_cast<std::size_t>(capacity));
    int length = -1;
    net.ReceiveFrame(answer.data(), &length, expected, capacity);
    if (length > capacity) {
        __builtin_trap();
    }
    MaskedRangeFlag = false;
    DeviceGeneration = 0;
    return 0;
}
