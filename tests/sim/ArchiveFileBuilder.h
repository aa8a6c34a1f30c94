#pragma once
// Writes recorded archive files for tests: the 20-byte little-endian header and the recorded
// answers after it, byte by byte as a recording device would have left them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class ArchiveFileBuilder {
public:
    using Bytes = std::vector<std::uint8_t>;

    ArchiveFileBuilder();
    // Removes every file this builder wrote.
    ~ArchiveFileBuilder();
    ArchiveFileBuilder(const ArchiveFileBuilder&) = delete;
    ArchiveFileBuilder& operator=(const ArchiveFileBuilder&) = delete;

    // Header fields (defaults: data offset 20, heat meter, hourly, Kovrak version 1100, the
    // record count of the records added).
    ArchiveFileBuilder& DataOffset(std::uint8_t offset);
    ArchiveFileBuilder& DeviceType(std::uint8_t type);
    // 0 two-minute, 1 hourly, 2 daily, 3 monthly: the high four bits of header byte 2.
    ArchiveFileBuilder& Kind(std::uint8_t kind);
    ArchiveFileBuilder& Newest(std::uint8_t minute, std::uint8_t hour, std::uint8_t day,
                               std::uint8_t month, std::uint8_t year);
    ArchiveFileBuilder& Scheme(std::uint8_t scheme);
    ArchiveFileBuilder& RecordCount(std::uint16_t count);
    ArchiveFileBuilder& Serial(std::int32_t serial);
    ArchiveFileBuilder& Firmware(std::uint16_t versionTimes1000);
    ArchiveFileBuilder& Kovrak(std::uint16_t versionTimes1000);

    // One archive record: 80 data bytes (shorter data is padded with zeros) and the unused byte.
    ArchiveFileBuilder& Record(const Bytes& data, std::uint8_t unused = 0xEE);
    // The values of a register read, each low byte first as the recording keeps them.
    ArchiveFileBuilder& Registers(const std::vector<std::uint16_t>& values);
    // Bytes as they stand (a cut recording, padding before the data offset).
    ArchiveFileBuilder& Raw(const Bytes& bytes);

    Bytes Header() const;
    Bytes Build() const;
    // Writes the file into a fresh temporary path and returns the path.
    std::string Write();
    // Writes only the first count bytes of the file.
    std::string WriteCut(std::size_t count);

private:
    std::string WriteBytes(const Bytes& bytes);

    std::uint8_t dataOffset_ = 20;
    std::uint8_t deviceType_ = 1;
    std::uint8_t kind_ = 1;
    std::uint8_t newest_[5] = {0, 0, 1, 1, 0};
    std::uint8_t scheme_ = 0;
    std::optional<std::uint16_t> recordCount_;
    std::int32_t serial_ = 0;
    std::uint16_t firmware_ = 0;
    std::uint16_t kovrak_ = 1100;
    std::uint16_t records_ = 0;
    Bytes body_;
    std::vector<std::string> written_;
};

}  // namespace sim
