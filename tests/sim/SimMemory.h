#pragma once
// The device's memory image on a simulated slave's holding registers, addressed as the memory
// reads of the device expect: image byte a lies in register ((a AND 0x7FFF) / 2) OR
// (a AND 0x8000), the low byte at an even address and the high byte at an odd one. Also the
// body of a Report Slave ID answer built from its parts.

#include <cstdint>
#include <string>

#include "SimSlave.h"

namespace sim {

class SimMemory {
  public:
    explicit SimMemory(SimSlave& slave) : slave_(slave) {}

    // Writes bytes into the image from byteAddress on; registers that did not exist are made
    // (their other byte 0).
    void Set(std::uint16_t byteAddress, const Bytes& bytes);
    // Fills count bytes from byteAddress on with a pattern that differs from byte to byte
    // (the low byte of the address plus salt).
    void FillPattern(std::uint16_t byteAddress, std::size_t count, std::uint8_t salt = 0);
    std::uint8_t At(std::uint16_t byteAddress) const;

    static std::uint16_t RegisterOf(std::uint16_t byteAddress) {
        return std::uint16_t(((byteAddress & 0x7FFF) >> 1) | (byteAddress & 0x8000));
    }

  private:
    SimSlave& slave_;
};

// maker, its zero, product, its zero, then the serial-number bytes as given.
Bytes ReportSlaveIdBody(const std::string& maker, const std::string& product,
                        const Bytes& serialBytes);

}  // namespace sim
