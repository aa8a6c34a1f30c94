/*
 * Puts together a recorded archive in memory and writes it to temporary files. The setters store
 * header fields and return the builder for chaining, while Record, Registers and Raw append to one
 * body in the order of the calls. Header encodes the fields when Build runs, so a setter may come
 * before or after the body calls. Written paths are remembered and removed by the destructor, so
 * the builder must outlive the use of its files.
 */
#include "sim/ArchiveFileBuilder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sim {

ArchiveFileBuilder::ArchiveFileBuilder() = default;

ArchiveFileBuilder::~ArchiveFileBuilder() {
    for (const std::string& path : written_) {
        std::remove(path.c_str());
    }
}

ArchiveFileBuilder& ArchiveFileBuilder::DataOffset(std::uint8_t offset) {
    dataOffset_ = offset;
    return *this;
}
ArchiveFileBuilder& ArchiveFileBuilder::DeviceType(std::uint8_t type) {
    deviceType_ = type;
    return *this;
}
// The value must fit four bits, because Header shifts it up by four and keeps one byte: 1 becomes
// 0x10, but 16 would become 0.
ArchiveFileBuilder& ArchiveFileBuilder::Kind(std::uint8_t kind) {
    kind_ = kind;
    return *this;
}
ArchiveFileBuilder& ArchiveFileBuilder::Newest(std::uint8_t minute, std::uint8_t hour,
                                               std::uint8_t day, std::uint8_t month,
                                               std::uint8_t year) {
    newest_[0] = minute;
    newest_[1] = hour;
    newest_[2] = day;
    newest_[3] = month;
    newest_[4] = year;
    return *this;
}
ArchiveFileBuilder& ArchiveFileBuilder::Scheme(std::uint8_t scheme) {
    scheme_ = scheme;
    return *this;
}
// Replaces the automatic count, which lets a test write a header that disagrees with its body.
ArchiveFileBuilder& ArchiveFileBuilder::RecordCount(std::uint16_t count) {
    recordCount_ = count;
    return *this;
}
ArchiveFileBuilder& ArchiveFileBuilder::Serial(std::int32_t serial) {
    serial_ = serial;
    return *this;
}
ArchiveFileBuilder& ArchiveFileBuilder::Firmware(std::uint16_t versionTimes1000) {
    firmware_ = versionTimes1000;
    return *this;
}
// The version is given times 1000 and stored low byte first: 1100 is 0x044C, so the bytes are 4C
// 04.
ArchiveFileBuilder& ArchiveFileBuilder::Kovrak(std::uint16_t versionTimes1000) {
    kovrak_ = versionTimes1000;
    return *this;
}

ArchiveFileBuilder& ArchiveFileBuilder::Record(const Bytes& data, std::uint8_t unused) {
    // The record is 81 bytes long whatever the input: data past 80 bytes is dropped and the unused
    // byte follows.
    Bytes record(80, 0);
    for (std::size_t i = 0; i < data.size() && i < record.size(); ++i) {
        record[i] = data[i];
    }
    body_.insert(body_.end(), record.begin(), record.end());
    body_.push_back(unused);
    // Registers and Raw do not count, so a file made from those alone has a record count of 0
    // unless RecordCount is called.
    ++records_;
    return *this;
}

ArchiveFileBuilder& ArchiveFileBuilder::Registers(const std::vector<std::uint16_t>& values) {
    for (const std::uint16_t value : values) {
        body_.push_back(static_cast<std::uint8_t>(value & 0xFF));
        body_.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return *this;
}

ArchiveFileBuilder& ArchiveFileBuilder::Raw(const Bytes& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

ArchiveFileBuilder::Bytes ArchiveFileBuilder::Header() const {
    // A count that was set wins, even if it is 0.
    const std::uint16_t count = recordCount_.value_or(records_);
    // Unsigned, so that the shifts below give the two's complement bytes: -1 becomes four bytes of
    // FF.
    const auto serial = static_cast<std::uint32_t>(serial_);
    return Bytes{
        dataOffset_,
        deviceType_,
        static_cast<std::uint8_t>(kind_ << 4),
        0,
        newest_[0],
        newest_[1],
        newest_[2],
        newest_[3],
        newest_[4],
        scheme_,
        static_cast<std::uint8_t>(count & 0xFF),
        static_cast<std::uint8_t>(count >> 8),
        static_cast<std::uint8_t>(serial & 0xFF),
        static_cast<std::uint8_t>(serial >> 8 & 0xFF),
        static_cast<std::uint8_t>(serial >> 16 & 0xFF),
        static_cast<std::uint8_t>(serial >> 24),
        static_cast<std::uint8_t>(firmware_ & 0xFF),
        static_cast<std::uint8_t>(firmware_ >> 8),
        static_cast<std::uint8_t>(kovrak_ & 0xFF),
        static_cast<std::uint8_t>(kovrak_ >> 8),
    };
}

ArchiveFileBuilder::Bytes ArchiveFileBuilder::Build() const {
    // The body follows the 20 header bytes directly. A larger DataOffset adds no padding by
    // itself; the caller puts it in with Raw.
    Bytes file = Header();
    file.insert(file.end(), body_.begin(), body_.end());
    return file;
}

std::string ArchiveFileBuilder::Write() {
    return WriteBytes(Build());
}

std::string ArchiveFileBuilder::WriteCut(std::size_t count) {
    Bytes file = Build();
    // A count at or past the end leaves the file whole, and one below 20 cuts into the header.
    if (count < file.size()) {
        file.resize(count);
    }
    return WriteBytes(file);
}

std::string ArchiveFileBuilder::WriteBytes(const Bytes& bytes) {
    // A writable array, since mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/telkora-archive-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        throw std::runtime_error("no temporary file");
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("temporary file not written");
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    written_.push_back(path);
    return path;
}

}  // namespace sim
