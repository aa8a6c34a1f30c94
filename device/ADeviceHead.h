#pragma once
// The identity block of a device and the header of the current archive read.

#include <array>
#include <cstdint>
#include <string>

#include "device/AClock.h"

struct ADeviceHead {
    std::string Maker;
    std::string Product;             // holds the family word and the firmware version
    std::uint32_t SerialNumber = 0;  // 0 when the version is below 2000
    std::uint32_t Version = 0;       // firmware version number
    AClock Begin;                    // first record of the archive read
    AClock End;                      // last record of the archive read
    float Th = 0;
    // G1dog, G2dog, G1min, G2min, G3dog, G4dog, G3min, G4min
    std::array<float, 8> Limits{};
    std::uint8_t Scheme = 0;
    // second, minute, hour, day, month, two-digit year
    std::array<std::uint8_t, 6> Clock{};
    std::string VersionText;  // the last word of the product text
};
