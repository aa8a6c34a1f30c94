/*
 * Builds a register map from a catalogue text file and gives access to it by entry name, as 16-bit
 * registers or as bytes of the memory image. The constructor parses all entries first, then
 * creates zero registers for both ways of reading each address. Byte access is translated to
 * register numbers, so both views work on the same stored values.
 */
#include "SimCatalogueDevice.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {

namespace {

// The most one entry reads or writes: 4 registers, 12 memory bytes.
constexpr int kRegisterSpan = 4;
constexpr int kByteSpan = 12;

// The top bit is carried over unchanged and only the lower 15 bits are halved: byte 0x0005 lies in
// register 0x0002, byte 0x8005 in register 0x8002.
std::uint16_t RegisterOfByte(std::uint16_t byteAddress) {
    return static_cast<std::uint16_t>(((byteAddress & 0x7FFF) >> 1) | (byteAddress & 0x8000));
}

}  // namespace

SimCatalogueDevice::SimCatalogueDevice(int fd, const std::string& cataloguePath,
                                       std::uint8_t address)
    : SimSlave(fd, address) {
    std::ifstream in(cataloguePath, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + cataloguePath);
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // Parsing ends at the first line without a space, an empty one included, or with '#' in its
    // name; whatever follows is ignored. The last line needs no line break.
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 2;
        const std::size_t b1 = line.find(' ');
        const std::string name = line.substr(0, b1);
        if (name.find('#') != std::string::npos || b1 == std::string::npos) {
            break;
        }
        const std::size_t b2 = line.find(' ', b1 + 1);
        // Without a second space b2 is npos, the length becomes huge and substr cuts it to the
        // rest of the line. A mask after ':' is then dropped.
        std::string addressField = line.substr(b1 + 1, b2 - b1 - 1);
        addressField = addressField.substr(0, addressField.find(':'));
        SimCatalogueEntry e;
        e.name = name;
        // Base 0 lets the prefix choose the radix: "0x10" is 16 and "010" is 8. Text that is no
        // number throws out of the constructor.
        e.address = static_cast<std::uint16_t>(std::stol(addressField, nullptr, 0));
        if (b2 != std::string::npos) {
            const std::size_t b3 = line.find(' ', b2 + 1);
            // A missing third space makes the keyword run to the end of the line. Otherwise the
            // label takes everything after that space, further spaces included.
            e.keyword = line.substr(b2 + 1, b3 == std::string::npos ? b3 : b3 - b2 - 1);
            if (b3 != std::string::npos) {
                e.label = line.substr(b3 + 1);
            }
        }
        entries_.push_back(e);
    }
    // Entries may overlap, so a register is created only if it does not exist yet.
    for (const auto& e : entries_) {
        for (int i = 0; i < kRegisterSpan; ++i) {
            const auto r = static_cast<std::uint16_t>(e.address + i);
            if (!Register(r)) {
                SetRegister(r, 0);
            }
        }
        const std::uint16_t first = ByteAddressOf(e);
        // Twelve bytes cover six registers from an even address but seven from an odd one: bytes 5
        // to 16 lie in registers 2 to 8.
        for (int i = 0; i < kByteSpan; ++i) {
            const std::uint16_t r = RegisterOfByte(static_cast<std::uint16_t>(first + i));
            if (!Register(r)) {
                SetRegister(r, 0);
            }
        }
    }
}

SimCatalogueDevice::~SimCatalogueDevice() {
    Stop();
}

// With duplicate names the first entry in file order wins.
const SimCatalogueEntry& SimCatalogueDevice::Entry(const std::string& name) const {
    for (const auto& e : entries_) {
        if (e.name == name) {
            return e;
        }
    }
    throw std::out_of_range("no catalogue entry " + name);
}

// A "srtclock" entry at 0x0100 has its bytes from 0x0200 on; other entries use their address as it
// stands.
std::uint16_t SimCatalogueDevice::ByteAddressOf(const SimCatalogueEntry& entry) const {
    return entry.keyword == "srtclock" ? static_cast<std::uint16_t>(entry.address * 2)
                                       : entry.address;
}

void SimCatalogueDevice::SetEntryRegisters(const std::string& name,
                                           const std::vector<std::uint16_t>& values) {
    SetRegisters(Entry(name).address, values);
}

std::vector<std::uint16_t> SimCatalogueDevice::EntryRegisters(const std::string& name,
                                                              int count) const {
    std::vector<std::uint16_t> values;
    const std::uint16_t start = Entry(name).address;
    for (int i = 0; i < count; ++i) {
        values.push_back(Register(static_cast<std::uint16_t>(start + i)).value_or(0));
    }
    return values;
}

void SimCatalogueDevice::SetEntryBytes(const std::string& name, const Bytes& bytes) {
    SetMemory(ByteAddressOf(Entry(name)), bytes);
}

// Each byte is merged into its register, keeping the other half: writing 0xAB at an odd address
// turns 0x1234 into 0xAB34. Addresses wrap to 0 after 0xFFFF.
void SimCatalogueDevice::SetMemory(std::uint16_t byteAddress, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto a = static_cast<std::uint16_t>(byteAddress + i);
        const std::uint16_t r = RegisterOfByte(a);
        std::uint16_t value = Register(r).value_or(0);
        if (a & 1) {
            value = static_cast<std::uint16_t>((value & 0x00FF) | (bytes[i] << 8));
        } else {
            value = static_cast<std::uint16_t>((value & 0xFF00) | bytes[i]);
        }
        SetRegister(r, value);
    }
}

// Bytes whose register does not exist read as zero.
Bytes SimCatalogueDevice::Memory(std::uint16_t byteAddress, std::size_t count) const {
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const auto a = static_cast<std::uint16_t>(byteAddress + i);
        const std::uint16_t value = Register(RegisterOfByte(a)).value_or(0);
        bytes.push_back(static_cast<std::uint8_t>((a & 1) ? value >> 8 : value & 0xFF));
    }
    return bytes;
}

}  // namespace sim
