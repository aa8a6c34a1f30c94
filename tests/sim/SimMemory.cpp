/*
 * Maps single bytes of the memory image onto halves of 16-bit holding registers, and joins the
 * parts of a Report Slave ID body.
 */
#include "SimMemory.h"

namespace sim {

// Each byte is merged into its register, so the other half is kept: address 5 changes only the
// high byte of register 2.
void SimMemory::Set(std::uint16_t byteAddress, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint16_t a = std::uint16_t(byteAddress + i);
        const std::uint16_t r = RegisterOf(a);
        std::uint16_t value = slave_.Register(r).value_or(0);
        if (a & 1) {
            value = std::uint16_t((value & 0x00FF) | bytes[i] << 8);
        } else {
            value = std::uint16_t((value & 0xFF00) | bytes[i]);
        }
        slave_.SetRegister(r, value);
    }
}

// The sum is cut to 8 bits, so the pattern repeats every 256 bytes.
void SimMemory::FillPattern(std::uint16_t byteAddress, std::size_t count, std::uint8_t salt) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = std::uint8_t(byteAddress + i + salt);
    Set(byteAddress, bytes);
}

// A register that does not exist reads as 0.
std::uint8_t SimMemory::At(std::uint16_t byteAddress) const {
    const std::uint16_t value = slave_.Register(RegisterOf(byteAddress)).value_or(0);
    return std::uint8_t(byteAddress & 1 ? value >> 8 : value & 0xFF);
}

Bytes ReportSlaveIdBody(const std::string& maker, const std::string& product,
                        const Bytes& serialBytes) {
    Bytes body(maker.begin(), maker.end());
    body.push_back(0);
    body.insert(body.end(), product.begin(), product.end());
    body.push_back(0);
    body.insert(body.end(), serialBytes.begin(), serialBytes.end());
    return body;
}

}  // namespace sim
