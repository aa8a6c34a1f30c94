#pragma once
// The heat meter's archive record, the record as the lists and report threads keep it, and the
// device totals read after an archive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "device/AClock.h"
#include "device/RecordBlock.h"

// One archive record: 80 bytes, the device's answer after the byte swap of every word. All fields
// are little-endian in memory; a 32-bit field travels low word first, and the word at offset 46
// holds Tx in its low byte and Tatmo in its high byte, so Tatmo comes first on the wire.
struct AEggDataLMR : RecordBlock<AEggDataLMR, 80> {
    float G1, G2, G3, G4, G5, G6;        // flows of channels 1..6; G1's bits 0xFFFFFFFF: no data
    std::uint16_t T1, T2, T3, T4;        // raw temperatures: raw / 65535 * TemperatureScale
    std::uint16_t P1, P2, P3, P4;        // raw pressures: raw / 65535 * PressureScale
    std::uint16_t NSLow;                 // low half of the fault and state word
    std::uint16_t NSHigh;                // its high half
    std::uint16_t NSTime;                // fault time (half-minutes from a generation-0 device)
    std::uint8_t Tx;                     // reported * 0.1
    std::uint8_t Tatmo;                  // reported / 256 * 100 - 50
    float Gm1, Gm2, Gm3, Gm4, Gm5, Gm6;  // masses of channels 1..6
    float E1;                            // energy 1
    float E2;                            // energy 2

    AEggDataLMR() { Clear(); }

    // The 32-bit fault and state word.
    std::uint32_t StateWord() const { return std::uint32_t{NSHigh} << 16 | NSLow; }

    // The channel fields in channel order, for reports and sums that walk the channels.
    static constexpr std::array<float AEggDataLMR::*, 6> Flows{&AEggDataLMR::G1, &AEggDataLMR::G2,
                                                               &AEggDataLMR::G3, &AEggDataLMR::G4,
                                                               &AEggDataLMR::G5, &AEggDataLMR::G6};
    static constexpr std::array<float AEggDataLMR::*, 6> Masses{
        &AEggDataLMR::Gm1, &AEggDataLMR::Gm2, &AEggDataLMR::Gm3,
        &AEggDataLMR::Gm4, &AEggDataLMR::Gm5, &AEggDataLMR::Gm6};
    static constexpr std::array<std::uint16_t AEggDataLMR::*, 4> Temperatures{
        &AEggDataLMR::T1, &AEggDataLMR::T2, &AEggDataLMR::T3, &AEggDataLMR::T4};
    static constexpr std::array<std::uint16_t AEggDataLMR::*, 4> Pressures{
        &AEggDataLMR::P1, &AEggDataLMR::P2, &AEggDataLMR::P3, &AEggDataLMR::P4};
};

static_assert(sizeof(AEggDataLMR) == AEggDataLMR::Size);
static_assert(std::is_standard_layout_v<AEggDataLMR> && std::is_trivially_copyable_v<AEggDataLMR>);
static_assert(offsetof(AEggDataLMR, T1) == 24);
static_assert(offsetof(AEggDataLMR, P1) == 32);
static_assert(offsetof(AEggDataLMR, NSLow) == 40);
static_assert(offsetof(AEggDataLMR, NSHigh) == 42);
static_assert(offsetof(AEggDataLMR, NSTime) == 44);
static_assert(offsetof(AEggDataLMR, Tx) == 46);
static_assert(offsetof(AEggDataLMR, Tatmo) == 47);
static_assert(offsetof(AEggDataLMR, Gm1) == 48);
static_assert(offsetof(AEggDataLMR, E1) == 72);
static_assert(offsetof(AEggDataLMR, E2) == 76);

// One record or period record with its archive position; a period record carries the position of
// the first record read in its period. Copied by value wherever it moves.
struct AEggLMR {
    AEggDataLMR Data;
    AClock Position;
    std::uint8_t NoData = 0;  // 1 when Data carries the no-data mark

    AEggLMR() = default;
    AEggLMR(AEggDataLMR data, AClock position)
        : Data(data), Position(position), NoData(IsNoData(data) ? 1 : 0) {}
};

// The device totals read after an archive. Until a read fills them they are zeros and not valid.
struct AAccumLMR {
    std::array<double, 6> V{};   // "V1".."V6"
    std::array<double, 6> M{};   // "M1".."M6"
    std::array<double, 4> E{};   // "E1".."E4"
    std::array<double, 4> Tr{};  // run times "Tr1".."Tr4", hours
    std::uint8_t NoData = 1;     // 1: the totals are not valid, none of them was read

    // Beside each figure: 1 for a total that was not read while others were (the device refused
    // or did not answer it, or it was not asked for after such a failure in its group). Its
    // figure is no value of the device and is never shown as one.
    std::array<std::uint8_t, 6> VMissing{};
    std::array<std::uint8_t, 6> MMissing{};
    std::array<std::uint8_t, 4> EMissing{};
    std::array<std::uint8_t, 4> TrMissing{};
};
