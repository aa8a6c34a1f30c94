#pragma once
// The resources of a Windows PE file (the firmware library is one), read straight from the file:
// no loader, nothing of the file is run. The file is outside input, so every offset, count and
// size in it is checked against the bytes that are really there; a damaged or hostile file gives
// EPeFormatError, never a read past the file.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// The file is not a PE file, or its headers or resource tables are damaged. what() says what.
class EPeFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A resource type or name as the resource functions take it: an integer id, or a name. Names are
// matched without regard to the case of ASCII letters, as the system does.
struct PeResourceId {
    static PeResourceId Id(std::uint16_t id) { return PeResourceId{true, id, {}}; }
    // "#123" stands for the id 123, any other text for a name.
    static PeResourceId Name(const std::string& text);

    bool IsId = false;
    std::uint16_t Number = 0;
    std::string Text;  // UTF-8
};

class PeResources {
public:
    // The standard type of raw data resources.
    static constexpr std::uint16_t RtRcData = 10;
    // A larger file is refused before it is read.
    static constexpr std::size_t MaxFileSize = 64u << 20;

    // Reads the file and checks its headers. Throws EPeFormatError for a file that cannot be
    // read or is not a PE file.
    explicit PeResources(const std::string& path);
    // The same over bytes already in memory (kept by the object).
    explicit PeResources(std::vector<std::uint8_t> bytes);

    // The bytes of the resource of this type and name (its first language), or nothing when the
    // file holds no such resource. The bytes live as long as this object. Throws EPeFormatError
    // when the resource tables on the way are damaged.
    std::optional<std::span<const std::uint8_t>> Find(const PeResourceId& type,
                                                      const PeResourceId& name) const;

    // Whether the file has a resource directory at all.
    bool HasResources() const { return resourceLength_ != 0; }

private:
    struct Section {
        std::uint32_t VirtualAddress = 0;
        std::uint32_t VirtualSize = 0;
        std::uint32_t RawOffset = 0;
        std::uint32_t RawSize = 0;  // cut to the end of the file
    };

    void ParseHeaders();
    // File offset of rva .. rva + size - 1, when the range lies wholly in one section's data.
    std::optional<std::size_t> MapRange(std::uint32_t rva, std::uint32_t size) const;
    // Within the resource section: the entry of `id` in the directory at `offset`, as the raw
    // second word of the entry (subdirectory bit included), or nothing when there is none.
    std::optional<std::uint32_t> FindEntry(std::uint32_t offset, const PeResourceId* id) const;
    bool NameMatches(std::uint32_t nameOffset, const std::string& wanted) const;
    std::uint32_t Read32(std::uint32_t offset) const;  // within the resource section
    std::uint16_t Read16(std::uint32_t offset) const;

    std::vector<std::uint8_t> bytes_;
    std::vector<Section> sections_;
    std::size_t resourceStart_ = 0;   // file offset of the resource section's root
    std::size_t resourceLength_ = 0;  // bytes of it that lie in the file
};

}  // namespace platform
