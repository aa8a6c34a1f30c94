// Feeds arbitrary files to the firmware library's resource reader and the image decoding: the
// input is the library. Whatever it holds, the reader refuses it with the format error or finds
// resources that lie within the file; the version list ends; and an image that is not refused
// is not empty, within its size limit, and made of whole blocks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/FirmwareImage.h"
#include "fuzz/FuzzSupport.h"
#include "platform/PeResources.h"

namespace {

// Each block is its 16-bit length, high byte first, and that many bytes.
bool WholeBlocks(const std::vector<std::uint8_t>& image) {
    std::size_t offset = 0;
    while (offset + 2 <= image.size())
        offset += 2 + std::size_t(image[offset] << 8 | image[offset + 1]);
    return offset == image.size();
}

// The version texts, resources of the type "VERSION" numbered from 1, as the main window lists
// them: each lies within the file, and the list ends where the file's resources end.
void WalkVersions(const platform::PeResources& library, std::size_t fileSize) {
    const auto type = platform::PeResourceId::Name("VERSION");
    for (std::uint32_t id = 1; id <= 0xFFFF; ++id) {
        const auto text = library.Find(type, platform::PeResourceId::Id(std::uint16_t(id)));
        if (!text)
            return;
        fuzz::Require(text->size() <= fileSize, "a version text lies within the file");
    }
}

void CheckImage(const platform::PeResources& library, const std::string& name,
                std::size_t fileSize) {
    const FirmwareImage image = DecodeFirmwareImage(&library, name);
    if (!image.Problem.empty()) {
        fuzz::Require(image.Bytes.empty(), "a refused image sends nothing");
        return;
    }
    fuzz::Require(!image.Bytes.empty(), "an image that is sent is not empty");
    fuzz::Require(image.Bytes.size() <= FirmwareImage::MaxSize, "an image keeps its size limit");
    fuzz::Require(image.Bytes.size() * 2 <= fileSize, "an image comes from the file's text");
    fuzz::Require(WholeBlocks(image.Bytes), "an image is made of whole blocks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const platform::PeResources library(std::vector<std::uint8_t>(data, data + size));
        WalkVersions(library, size);
        // The names the window asks for: "RCDATA_" and the version index less 31.
        for (int index = 0; index < 4; ++index)
            CheckImage(library, "RCDATA_" + std::to_string(index), size);
    } catch (const platform::EPeFormatError&) {
        // Not a PE file, or damaged resource tables: the window lists no versions.
    }
    fuzz::Require(DecodeFirmwareImage(nullptr, "RCDATA_1").Problem.size() > 0,
                  "without a library no image is sent");
    return 0;
}
