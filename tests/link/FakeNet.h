#pragma once
// A link kind that never touches a port: what it sends is kept, and Receive serves bytes from a
// prepared stream, at most `chunk` per call (0: as many as asked), then reports silence.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/ANet.h"

class FakeNet : public ANet {
  public:
    FakeNet(ACOMSet* settings, ALogSink* log) : ANet(settings, log, NoSerialPort{}) {}

    bool Send(const char* data, int count, unsigned* sent) override {
        if (!sendResult) {
            return false;
        }
        this->sent.insert(this->sent.end(), data, data + count);
        *sent = static_cast<unsigned>(count);
        return true;
    }

    bool Receive(char* buffer, int count, unsigned* received) override {
        ++receiveCalls;
        std::size_t n = std::min(static_cast<std::size_t>(count), input.size() - position);
        if (chunk > 0) {
            n = std::min(n, chunk);
        }
        std::copy(input.begin() + static_cast<long>(position),
                  input.begin() + static_cast<long>(position + n), buffer);
        position += n;
        *received = static_cast<unsigned>(n);
        return receiveResult;
    }

    void Serve(const std::vector<std::uint8_t>& bytes) {
        input = bytes;
        position = 0;
    }
    void Serve(const std::string& text) {
        Serve(std::vector<std::uint8_t>(text.begin(), text.end()));
    }

    std::vector<std::uint8_t> input;
    std::size_t position = 0;
    std::size_t chunk = 0;
    bool receiveResult = true;
    bool sendResult = true;
    int receiveCalls = 0;
    std::vector<std::uint8_t> sent;
};
