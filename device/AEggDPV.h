#pragma once
// The flowmeter's archive records (the short layout of generations 0 to 2 and the long layout of
// generation 3), the record as the lists and report threads keep it, and the device totals.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "device/AClock.h"
#include "device/RecordBlock.h"

// The short record, 16 bytes after the byte swap of every word; 32-bit fields travel low word
// first.
struct AShortDataDPV : RecordBlock<AShortDataDPV, 16> {
    float G1;          // flow of channel 1 (the text report prints it as volume V1); G1's bits
                       // 0xFFFFFFFF: no data
    float G2;          // flow of channel 2
    std::uint16_t X1;  // fault-time counter of channel 1
    std::uint16_t X2;  // fault-time counter of channel 2
    std::uint16_t Y1;  // second counter of channel 1 (with X1 gives the fault minutes)
    std::uint16_t Y2;  // second counter of channel 2

    AShortDataDPV() { Clear(); }
};

static_assert(sizeof(AShortDataDPV) == AShortDataDPV::Size);
static_assert(std::is_standard_layout_v<AShortDataDPV> &&
              std::is_trivially_copyable_v<AShortDataDPV>);
static_assert(offsetof(AShortDataDPV, X1) == 8);
static_assert(offsetof(AShortDataDPV, X2) == 10);
static_assert(offsetof(AShortDataDPV, Y1) == 12);
static_assert(offsetof(AShortDataDPV, Y2) == 14);

// The long record of generation 3, 40 bytes after the byte swap.
struct ALongDataDPV : RecordBlock<ALongDataDPV, 40> {
    float G1, G2, G3, G4, G5, G6;      // flows of channels 1..6; G1's bits 0xFFFFFFFF: no data
    std::uint16_t P1, P2, P3, P4;      // raw pressures (reports scale them with a fixed 1.6)
    std::uint16_t NS1, NS2, NS3, NS4;  // fault times of channels 1..4

    ALongDataDPV() { Clear(); }

    static constexpr std::array<float ALongDataDPV::*, 6> Flows{
        &ALongDataDPV::G1, &ALongDataDPV::G2, &ALongDataDPV::G3,
        &ALongDataDPV::G4, &ALongDataDPV::G5, &ALongDataDPV::G6};
    static constexpr std::array<std::uint16_t ALongDataDPV::*, 4> Pressures{
        &ALongDataDPV::P1, &ALongDataDPV::P2, &ALongDataDPV::P3, &ALongDataDPV::P4};
    static constexpr std::array<std::uint16_t ALongDataDPV::*, 4> FaultTimes{
        &ALongDataDPV::NS1, &ALongDataDPV::NS2, &ALongDataDPV::NS3, &ALongDataDPV::NS4};
};

static_assert(sizeof(ALongDataDPV) == ALongDataDPV::Size);
static_assert(std::is_standard_layout_v<ALongDataDPV> &&
              std::is_trivially_copyable_v<ALongDataDPV>);
static_assert(offsetof(ALongDataDPV, P1) == 24);
static_assert(offsetof(ALongDataDPV, NS1) == 32);
static_assert(offsetof(ALongDataDPV, NS4) == 38);

// One record or period record with its archive position. Built from one block; the other block
// stays zero. A generation-0 period record is built from the long block (where the device sums)
// and then also gets its sums in the short block, which is the one its reports read.
struct AEggDPV {
    AShortDataDPV Short;
    ALongDataDPV Long;
    AClock Position;
    std::uint8_t NoData = 0;  // 1 when the block it was built from carries the no-data mark

    AEggDPV() = default;
    AEggDPV(AShortDataDPV data, AClock position)
        : Short(data), Position(position), NoData(IsNoData(data) ? 1 : 0) {}
    AEggDPV(ALongDataDPV data, AClock position)
        : Long(data), Position(position), NoData(IsNoData(data) ? 1 : 0) {}
};

// The device totals read after an archive; below generation 3 only the first two channels.
struct AAccumDPV {
    std::array<double, 4> V{};   // "V1".."V4"
    std::array<double, 4> Tr{};  // run times "Tr1".."Tr4" as the device gives them
    std::uint8_t NoData = 1;     // 1: the totals are not valid, none of them was read

    // Beside each figure: 1 for a total that was not read while others were (the device refused
    // or did not answer it, or the channels after a failed run time were not asked for). Its
    // figure is no value of the device and is never shown as one.
    std::array<std::uint8_t, 4> VMissing{};
    std::array<std::uint8_t, 4> TrMissing{};
};
