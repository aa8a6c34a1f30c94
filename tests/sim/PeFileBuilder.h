#pragma once
// Writes small Windows PE files with a resource section for tests: the headers a linker leaves
// (PE32 or PE32+), one ".rsrc" section and the three-level resource tree (type, name, language)
// over the resources a test adds. Written from the file format on its own, apart from the
// program's reader, so that a fault in the reader shows up as a disagreement with it.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sim {

class PeFileBuilder {
public:
    using Bytes = std::vector<std::uint8_t>;
    // An integer id or a name (stored in upper case, as resource compilers store names).
    using Key = std::variant<std::uint16_t, std::string>;

    static constexpr std::uint32_t SectionRva = 0x1000;
    static constexpr std::uint32_t SectionFileOffset = 0x200;

    PeFileBuilder();
    ~PeFileBuilder();  // removes the files it wrote
    PeFileBuilder(const PeFileBuilder&) = delete;
    PeFileBuilder& operator=(const PeFileBuilder&) = delete;

    PeFileBuilder& Add(Key type, Key name, Bytes data, std::uint16_t language = 0x0419);
    PeFileBuilder& Add(Key type, Key name, const std::string& text,
                       std::uint16_t language = 0x0419);
    PeFileBuilder& Pe32Plus(bool on);

    Bytes Build() const;
    std::string Write();  // into a fresh temporary file; returns its path
    std::string WriteBytes(const Bytes& bytes);

private:
    struct Resource {
        Key type;
        Key name;
        std::uint16_t language;
        Bytes data;
    };
    std::vector<Resource> resources_;
    bool pe32Plus_ = false;
    std::vector<std::string> written_;
};

}  // namespace sim
