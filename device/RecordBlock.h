#pragma once
// What the archive record layouts of both families share: the no-data mark, the byte order of
// the wire, and the copy of a layout to and from its wire and memory images.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The members every record layout has in the same form, given to a layout `Block` of `BlockSize`
// bytes that derives from it. The base holds no data, so the layout stays standard-layout with its
// fields at the offsets it declares; every layout starts with the float G1, whose bit pattern
// carries the no-data mark. Each layout keeps its own constructor calling Clear(), since a base
// cannot clear fields that are not built yet.
template <class Block, std::size_t BlockSize>
struct RecordBlock {
    static constexpr std::size_t Size = BlockSize;

    // All bytes zero. The layouts are trivially copyable images (each header asserts it), so the
    // bytes may be set directly; the cast to void* says so to the compiler, which cannot see it
    // through the layout's own constructor.
    void Clear() { std::memset(static_cast<void*>(static_cast<Block*>(this)), 0, sizeof(Block)); }

    // From the data bytes of an answer, as they came over the wire.
    static Block FromWire(std::span<const std::uint8_t, Size> wire) {
        std::array<std::uint8_t, Size> bytes;
        std::memcpy(bytes.data(), wire.data(), Size);
        SwapWordBytes(bytes);
        return FromMemory(bytes);
    }
    // From bytes already in memory order (after the swap).
    static Block FromMemory(std::span<const std::uint8_t, Size> bytes) {
        Block data;
        std::memcpy(&data, bytes.data(), Size);
        return data;
    }
    // The bytes in memory order.
    std::array<std::uint8_t, Size> Bytes() const {
        std::array<std::uint8_t, Size> bytes;
        std::memcpy(bytes.data(), static_cast<const Block*>(this), Size);
        return bytes;
    }

    // The first 32-bit word, the bit pattern of G1, which carries the no-data mark.
    std::uint32_t FirstWord() const {
        return std::bit_cast<std::uint32_t>(static_cast<const Block*>(this)->G1);
    }
    void MarkNoData() { static_cast<Block*>(this)->G1 = std::bit_cast<float>(0xFFFFFFFFu); }
};

template <class Block, std::size_t BlockSize>
bool IsNoData(const RecordBlock<Block, BlockSize>& data) {
    return IsNoData(data.FirstWord());
}
