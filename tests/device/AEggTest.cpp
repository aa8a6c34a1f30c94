// The record layouts as the devices send them: each 16-bit word high byte first, 32-bit values
// low word first. The wire images here are built word by word, independently of the layouts.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "device/AEggDPV.h"
#include "device/AEggLMR.h"

namespace {

// Builds the expected wire image by appending bytes in sending order. Each method returns the same
// object, so a record can be written as one chain of calls that reads like the wire format.
class Wire {
  public:
    Wire& Word(std::uint16_t w) {
        bytes.push_back(static_cast<std::uint8_t>(w >> 8));
        bytes.push_back(static_cast<std::uint8_t>(w & 0xFF));
        return *this;
    }
    // Sends the low word first while each word stays high byte first, so 0x12345678 becomes 56 78
    // 12 34.
    Wire& Long(std::uint32_t v) { return Word(v & 0xFFFF).Word(v >> 16); }
    // Sends the float's bit pattern, not its converted value: 1.5f is 0x3FC00000 and goes out as
    // 00 00 3F C0.
    Wire& Float(float f) { return Long(std::bit_cast<std::uint32_t>(f)); }
    // Appends two single-byte fields that share one word, in the order given, with no swapping.
    Wire& Bytes(std::uint8_t first, std::uint8_t second) {
        bytes.push_back(first);
        bytes.push_back(second);
        return *this;
    }
    std::vector<std::uint8_t> bytes;
};

// Gives the fixed-size view that FromWire takes. The span does not own its bytes, so the vector
// must outlive it. The size check fails the test if the words written do not add up to the layout.
template <std::size_t N>
std::span<const std::uint8_t, N> Fixed(const std::vector<std::uint8_t>& v) {
    EXPECT_EQ(v.size(), N);
    return std::span<const std::uint8_t, N>(v.data(), N);
}

}  // namespace

// The blocks add up to the 80 bytes of a record: 24 for G, 8 for T, 8 for P, 6 for the NS words, 2
// single bytes, 24 for Gm and 8 for E. Neighbouring fields get different values, so a shifted or
// exchanged field shows.
TEST(AEggDataLMR, EveryFieldDecodesFromItsWireOffset) {
    Wire w;
    for (int i = 0; i < 6; ++i)
        w.Float(1.5f + i);  // G1..G6
    for (int i = 0; i < 4; ++i)
        w.Word(0x1100 + i);  // T1..T4
    for (int i = 0; i < 4; ++i)
        w.Word(0x2200 + i);                    // P1..P4
    w.Word(0x3344).Word(0x5566).Word(0x7788);  // NSLow, NSHigh, NSTime
    w.Bytes(0xA5 /* Tatmo goes first */, 0x5A /* Tx */);
    for (int i = 0; i < 6; ++i)
        w.Float(-10.25f - i);        // Gm1..Gm6
    w.Float(123.125f).Float(-0.5f);  // E1, E2

    const AEggDataLMR d = AEggDataLMR::FromWire(Fixed<80>(w.bytes));
    const float flows[] = {d.G1, d.G2, d.G3, d.G4, d.G5, d.G6};
    const float masses[] = {d.Gm1, d.Gm2, d.Gm3, d.Gm4, d.Gm5, d.Gm6};
    for (int i = 0; i < 6; ++i) {
        // Exact comparison is sound here because values such as 1.5 and -10.25 have exact float
        // representations.
        EXPECT_EQ(flows[i], 1.5f + i) << i;
        EXPECT_EQ(masses[i], -10.25f - i) << i;
        // The member-pointer tables must list the fields in numbered order, since code that
        // indexes them relies on entry i being field i + 1.
        EXPECT_EQ(d.*AEggDataLMR::Flows[i], flows[i]) << i;
        EXPECT_EQ(d.*AEggDataLMR::Masses[i], masses[i]) << i;
    }
    const std::uint16_t temps[] = {d.T1, d.T2, d.T3, d.T4};
    const std::uint16_t press[] = {d.P1, d.P2, d.P3, d.P4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(temps[i], 0x1100 + i) << i;
        EXPECT_EQ(press[i], 0x2200 + i) << i;
        EXPECT_EQ(d.*AEggDataLMR::Temperatures[i], temps[i]) << i;
        EXPECT_EQ(d.*AEggDataLMR::Pressures[i], press[i]) << i;
    }
    EXPECT_EQ(d.NSLow, 0x3344);
    EXPECT_EQ(d.NSHigh, 0x5566);
    // NSHigh supplies the upper 16 bits although NSLow comes first on the wire.
    EXPECT_EQ(d.StateWord(), 0x55663344u);
    EXPECT_EQ(d.NSTime, 0x7788);
    EXPECT_EQ(d.Tx, 0x5A);
    EXPECT_EQ(d.Tatmo, 0xA5);
    EXPECT_EQ(d.E1, 123.125f);
    EXPECT_EQ(d.E2, -0.5f);

    // The memory image is the wire image with the two bytes of every word swapped.
    const auto image = d.Bytes();
    // For G1 = 1.5f the wire bytes 00 00 3F C0 become 00 00 C0 3F in memory, which is the
    // little-endian float.
    for (std::size_t i = 0; i < 80; i += 2) {
        EXPECT_EQ(image[i], w.bytes[i + 1]) << i;
        EXPECT_EQ(image[i + 1], w.bytes[i]) << i;
    }
}

TEST(AEggDataLMR, ClearZeroesEveryByteAndCopiesAreIndependent) {
    Wire w;
    for (int i = 0; i < 40; ++i)
        w.Word(0xBEEF);
    AEggDataLMR d = AEggDataLMR::FromWire(Fixed<80>(w.bytes));
    // The record is built before the Clear below, so it would lose its values if it merely
    // referred to d.
    AEggLMR record(d, AClock(1));
    d.Clear();
    for (std::uint8_t b : d.Bytes())
        EXPECT_EQ(b, 0);
    for (std::uint8_t b : AEggDataLMR().Bytes())
        EXPECT_EQ(b, 0);
    EXPECT_EQ(record.Data.NSTime, 0xBEEF);  // the record kept its own copy
}

TEST(AEggDataLMR, FreshTotalsAreZeroAndNotValid) {
    const AAccumLMR totals;
    // The flag is what tells totals not yet read from totals that really are zero.
    EXPECT_EQ(totals.NoData, 1);
    for (double v : totals.V)
        EXPECT_EQ(v, 0);
    for (double v : totals.M)
        EXPECT_EQ(v, 0);
    for (double v : totals.E)
        EXPECT_EQ(v, 0);
    for (double v : totals.Tr)
        EXPECT_EQ(v, 0);
    const AAccumDPV dpv;
    EXPECT_EQ(dpv.NoData, 1);
    for (double v : dpv.V)
        EXPECT_EQ(v, 0);
    for (double v : dpv.Tr)
        EXPECT_EQ(v, 0);
}

// The first four bytes on the wire decide whether a record of each layout holds data.
TEST(AEggRecords, NoDataFollowsTheFirstWordOfTheBlockBuiltFrom) {
    // Only all four bytes at FF mean no data. The second and third cases each clear a single bit,
    // in the last and the first byte, so a test of one word alone or a general NaN check would
    // fail.
    struct Case {
        std::uint8_t first[4];
        int noData;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, 1},
        {{0xFF, 0xFF, 0xFF, 0xFE}, 0},  // a NaN, but not the mark
        {{0x7F, 0xFF, 0xFF, 0xFF}, 0},
        {{0x00, 0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        // The filler is neither zero nor FF, so only the four leading bytes can decide the
        // outcome.
        std::vector<std::uint8_t> wire(80, 0x11);
        std::copy(std::begin(c.first), std::end(c.first), wire.begin());

        const AEggLMR lmr(AEggDataLMR::FromWire(Fixed<80>(wire)), AClock(1));
        EXPECT_EQ(lmr.NoData, c.noData);

        // The same leading bytes are cut to each layout's length, 16 for the short block and 40
        // for the long one.
        const std::vector<std::uint8_t> shortWire(wire.begin(), wire.begin() + 16);
        const AEggDPV fromShort(AShortDataDPV::FromWire(Fixed<16>(shortWire)), AClock(1));
        EXPECT_EQ(fromShort.NoData, c.noData);
        // A record built from one block must leave the other zeroed, so that no stale values pass
        // for data.
        for (std::uint8_t b : fromShort.Long.Bytes())
            ASSERT_EQ(b, 0);

        const std::vector<std::uint8_t> longWire(wire.begin(), wire.begin() + 40);
        const AEggDPV fromLong(ALongDataDPV::FromWire(Fixed<40>(longWire)), AClock(1));
        EXPECT_EQ(fromLong.NoData, c.noData);
        for (std::uint8_t b : fromLong.Short.Bytes())
            ASSERT_EQ(b, 0);
    }
}

// The short block is two floats and four words, 16 bytes; the long one is six floats and eight
// words, 40 bytes.
TEST(AEggDPV, ShortAndLongFieldsDecodeFromTheirWireOffsets) {
    Wire s;
    s.Float(12.5f).Float(-3.75f).Word(101).Word(202).Word(303).Word(404);
    const AShortDataDPV sd = AShortDataDPV::FromWire(Fixed<16>(s.bytes));
    EXPECT_EQ(sd.G1, 12.5f);
    EXPECT_EQ(sd.G2, -3.75f);
    EXPECT_EQ(sd.X1, 101);
    EXPECT_EQ(sd.X2, 202);
    EXPECT_EQ(sd.Y1, 303);
    EXPECT_EQ(sd.Y2, 404);

    Wire l;
    for (int i = 0; i < 6; ++i)
        l.Float(0.25f * (i + 1));
    for (int i = 0; i < 4; ++i)
        l.Word(0xF000 + i);
    for (int i = 0; i < 4; ++i)
        l.Word(0x0A00 + i);
    const ALongDataDPV ld = ALongDataDPV::FromWire(Fixed<40>(l.bytes));
    const float flows[] = {ld.G1, ld.G2, ld.G3, ld.G4, ld.G5, ld.G6};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(flows[i], 0.25f * (i + 1)) << i;
        EXPECT_EQ(ld.*ALongDataDPV::Flows[i], flows[i]) << i;
    }
    const std::uint16_t press[] = {ld.P1, ld.P2, ld.P3, ld.P4};
    // NS1 to NS4 are the fields that the FaultTimes table must point to, in this order.
    const std::uint16_t faults[] = {ld.NS1, ld.NS2, ld.NS3, ld.NS4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(press[i], 0xF000 + i) << i;
        EXPECT_EQ(faults[i], 0x0A00 + i) << i;
        EXPECT_EQ(ld.*ALongDataDPV::Pressures[i], press[i]) << i;
        EXPECT_EQ(ld.*ALongDataDPV::FaultTimes[i], faults[i]) << i;
    }
}
