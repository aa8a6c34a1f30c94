#pragma once
// What the archive record layouts of both families share: the no-data mark and the byte order of
// the wire.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

// The record layouts are copied to and from memory images as they stand, which needs a host that
// keeps its words low byte first, as the devices do after the swap.
static_assert(std::endian::native == std::endian::little,
              "record layouts are little-endian memory images");

// A record (or period record, or totals block) that the device does not hold starts with the word
// 0xFFFFFFFF, which is no flow a device can measure.
constexpr bool IsNoData(std::uint32_t firstWord) {
    return firstWord == 0xFFFFFFFFu;
}

// The devices send every 16-bit word high byte first; swaps the two bytes of each word in place.
// A trailing odd byte is left as it is.
inline void SwapWordBytes(std::span<std::uint8_t> bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const std::uint8_t high = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = high;
    }
}
