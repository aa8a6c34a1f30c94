#pragma once
// The firmware image of one version, as the reprogramming window sends it: the hexadecimal text
// of a raw-data resource of the firmware library, decoded to bytes and checked block by block.
// The library comes from outside the program, so an image that cannot be sent whole and as it
// stands is refused before the device's loader is started.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/PeResources.h"

struct FirmwareImage {
    // The most bytes an image may decode to.
    static constexpr std::size_t MaxSize = 524288;

    std::vector<std::uint8_t> Bytes;
    // Why the image cannot be sent; empty when it can.
    std::string Problem;
};

// Looks the resource up in the library (which may be null) and decodes it. Each block of the
// image is its 16-bit length, high byte first, and that many bytes; every block lies wholly
// within the image.
FirmwareImage DecodeFirmwareImage(const platform::PeResources* library,
                                  const std::string& resourceName);
