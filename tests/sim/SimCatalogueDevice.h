#pragma once
// A simulated device whose register map follows a parameter catalogue file: every register an
// entry can be read or written through exists (zero at start), whether the entry is taken as a
// register number or as a byte address of the memory image. Tests set and inspect values by
// entry name, as registers or as memory bytes.
//
// The memory image lies over the holding registers: image byte 2r is the low byte of register r,
// byte 2r + 1 its high byte. The catalogue lines are parsed here on their own (name, address with
// an optional ":mask", keyword, optional label), apart from the program's reader.

#include <cstdint>
#include <string>
#include <vector>

#include "SimSlave.h"

namespace sim {

struct SimCatalogueEntry {
    std::string name;
    std::uint16_t address = 0;
    std::string keyword;
    std::string label;  // code page 1251 as in the file
};

class SimCatalogueDevice : public SimSlave {
  public:
    // Throws std::runtime_error when the file cannot be read.
    SimCatalogueDevice(int fd, const std::string& cataloguePath, std::uint8_t address = 1);
    ~SimCatalogueDevice() override;

    // Throws std::out_of_range for a name the catalogue lacks.
    const SimCatalogueEntry& Entry(const std::string& name) const;
    const std::vector<SimCatalogueEntry>& Entries() const { return entries_; }

    // Registers from the entry's address on (register path, writes).
    void SetEntryRegisters(const std::string& name, const std::vector<std::uint16_t>& values);
    std::vector<std::uint16_t> EntryRegisters(const std::string& name, int count) const;

    // Bytes of the memory image from the entry's byte address on ("srtclock" entries give a
    // register number: their bytes lie at twice it).
    void SetEntryBytes(const std::string& name, const Bytes& bytes);

    void SetMemory(std::uint16_t byteAddress, const Bytes& bytes);
    Bytes Memory(std::uint16_t byteAddress, std::size_t count) const;

  private:
    std::uint16_t ByteAddressOf(const SimCatalogueEntry& entry) const;

    std::vector<SimCatalogueEntry> entries_;
};

}  // namespace sim
