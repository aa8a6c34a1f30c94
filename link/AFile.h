#pragma once
// The archive-file link: stands in for a device whose archive was recorded to a file. Each
// request that the recording answers gets the answer the device gave, prepared from the next
// bytes of the file; the device objects cannot tell it from a live device.
//
// The file: a 20-byte little-endian header, then the recorded answers back to back in the order
// the device objects ask for them: 81 bytes per archive record (80 data bytes and one unused),
// two bytes per register (low byte first) for reads starting at registers 46 to 104.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "link/ANet.h"

class AFile : public ANet {
public:
    static constexpr int HeaderSize = 20;
    static constexpr int RecordBytes = 81;
    static constexpr int RecordDataBytes = 80;
    static constexpr int FirstFileRegister = 46;
    static constexpr int LastFileRegister = 104;
    // Address, function, byte count, up to 254 data bytes, CRC.
    static constexpr int AnswerCapacity = 260;

    // Opens the file; when it cannot be opened, Handle is invalid and nothing else is read.
    explicit AFile(const std::string& path);
    ~AFile() override;

    // Prepares the answer to the request; always true, nothing is sent anywhere.
    bool Send(const char* request, int count, unsigned* sent) override;
    // Hands out the prepared answer; 0 bytes when there is none or it has all been handed out.
    bool Receive(char* buffer, int count, unsigned* received) override;

    // The file's length in bytes as opened; 0 when it could not be opened.
    std::uint64_t Size() const { return size_; }

    // The header as read; all zeros when the file is shorter than a header.
    std::array<std::uint8_t, HeaderSize> Header{};
    // The next answer byte that Receive hands out.
    std::uint16_t AnswerCursor = 0;
    std::array<char, AnswerCapacity> Answer{};

private:
    void PrepareRecord(const char* request);
    void PrepareRegisters(const char* request);
    void Seal(int dataBytes);

    std::unique_ptr<ACOMSet> ownSettings_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, &std::fclose};
    std::uint64_t size_ = 0;
    // Length of the prepared answer; 0 when none is prepared.
    int answerLength_ = 0;
};
