// The resource reader over PE files made in the test: lookups by id and by name in both header
// forms, files that are not libraries, and damaged or hostile tables, which must give a clear
// error and never a read past the file.

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "platform/PeResources.h"
#include "sim/PeFileBuilder.h"

namespace {

using platform::EPeFormatError;
using platform::PeResourceId;
using platform::PeResources;
using sim::PeFileBuilder;

std::string Text(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void Put32(PeFileBuilder::Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// A firmware library as the program expects one: version texts under the named type, images
// under the raw-data type by name, and one image under a number.
void FillLibrary(PeFileBuilder& b) {
    b.Add(std::string("VERSION"), std::uint16_t(1), std::string("4012i44.1\0", 10))
        .Add(std::string("VERSION"), std::uint16_t(2), std::string("4013i45.2 FORCE"))
        .Add(std::uint16_t(PeResources::RtRcData), std::string("RCDATA_14"),
             std::string("0003AABBCC"))
        .Add(std::uint16_t(PeResources::RtRcData), std::string("RCDATA_3"), std::string("00"))
        .Add(std::uint16_t(PeResources::RtRcData), std::uint16_t(7), std::string("seven"));
}

struct Lookup {
    PeResourceId type;
    PeResourceId name;
    std::optional<std::string> expected;  // nothing: not found
};

TEST(PeResourcesTest, FindsByIdAndByNameInBothHeaderForms) {
    const Lookup cases[] = {
        {PeResourceId::Name("VERSION"), PeResourceId::Name("#1"), std::string("4012i44.1\0", 10)},
        {PeResourceId::Name("version"), PeResourceId::Id(2), "4013i45.2 FORCE"},
        {PeResourceId::Name("VERSION"), PeResourceId::Id(3), std::nullopt},
        {PeResourceId::Name("VERSION"), PeResourceId::Name("1"),
         std::nullopt},  // a name, not the id
        {PeResourceId::Id(PeResources::RtRcData), PeResourceId::Name("RCDATA_14"), "0003AABBCC"},
        {PeResourceId::Name("#10"), PeResourceId::Name("rcdata_3"), "00"},
        {PeResourceId::Id(PeResources::RtRcData), PeResourceId::Name("RCDATA_1"), std::nullopt},
        {PeResourceId::Id(PeResources::RtRcData), PeResourceId::Name("RCDATA_140"), std::nullopt},
        {PeResourceId::Id(PeResources::RtRcData), PeResourceId::Id(7), "seven"},
        {PeResourceId::Id(6), PeResourceId::Id(7), std::nullopt},
        {PeResourceId::Name("VERSIONS"), PeResourceId::Id(1), std::nullopt},
    };
    for (bool plus : {false, true}) {
        PeFileBuilder b;
        FillLibrary(b);
        b.Pe32Plus(plus);
        const PeResources library(b.Build());
        ASSERT_TRUE(library.HasResources());
        for (const auto& c : cases) {
            SCOPED_TRACE((plus ? "PE32+ " : "PE32 ") + c.type.Text + " " + c.name.Text + " " +
                         std::to_string(c.name.Number));
            const auto found = library.Find(c.type, c.name);
            if (c.expected) {
                ASSERT_TRUE(found.has_value());
                EXPECT_EQ(*c.expected, Text(*found));
            } else {
                EXPECT_FALSE(found.has_value());
            }
        }
    }
}

TEST(PeResourcesTest, ReadsAFileAndNamesAFileItCannotRead) {
    PeFileBuilder b;
    FillLibrary(b);
    const PeResources library(b.Write());
    const auto image = library.Find(PeResourceId::Id(10), PeResourceId::Name("RCDATA_14"));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ("0003AABBCC", Text(*image));

    try {
        PeResources missing("/nonexistent/updsrc.dll");
        FAIL() << "a missing file was read";
    } catch (const EPeFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/updsrc.dll"), std::string::npos);
    }
}

TEST(PeResourcesTest, RefusesFilesThatAreNotLibraries) {
    PeFileBuilder b;
    FillLibrary(b);
    const auto good = b.Build();
    auto badSignature = good;
    badSignature[0x41] = 'X';
    auto farHeader = good;
    Put32(farHeader, 0x3C, std::uint32_t(good.size() - 10));
    auto hugeHeader = good;
    Put32(hugeHeader, 0x3C, 0xFFFFFFF0u);
    auto manySections = good;
    manySections[0x40 + 4 + 2] = 0xFF;
    manySections[0x40 + 4 + 3] = 0xFF;
    auto badMagic = good;
    badMagic[0x40 + 24] = 0x07;
    const std::vector<PeFileBuilder::Bytes> files = {
        {},           {'M', 'Z'}, PeFileBuilder::Bytes(good.begin() + 2, good.end()),
        badSignature, farHeader,  hugeHeader,
        manySections, badMagic,   PeFileBuilder::Bytes(good.begin(), good.begin() + 0x100)};
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(PeResources{files[i]}, EPeFormatError);
    }
}

TEST(PeResourcesTest, ALibraryWithoutResourcesHasNone) {
    PeFileBuilder b;
    auto bytes = b.Build();
    // Clear the resource entry of the data directories.
    const std::size_t entry = 0x40 + 4 + 20 + 92 + 4 + 16;
    Put32(bytes, entry, 0);
    Put32(bytes, entry + 4, 0);
    const PeResources library(bytes);
    EXPECT_FALSE(library.HasResources());
    EXPECT_FALSE(library.Find(PeResourceId::Name("VERSION"), PeResourceId::Id(1)).has_value());
}

// Offsets in a library of one resource of type 10, id 1: root table at 0, type table at 24,
// language table at 48, data entry at 72, data at 88 (all within the section at 0x200).
class DamagedTableTest : public ::testing::Test {
protected:
    DamagedTableTest() {
        PeFileBuilder b;
        b.Add(std::uint16_t(10), std::uint16_t(1), std::string("payload"));
        bytes = b.Build();
    }
    void At(std::size_t sectionOffset, std::uint32_t value) {
        Put32(bytes, PeFileBuilder::SectionFileOffset + sectionOffset, value);
    }
    void ExpectDamaged() {
        const PeResources library(bytes);
        EXPECT_THROW(library.Find(PeResourceId::Id(10), PeResourceId::Id(1)), EPeFormatError);
    }
    PeFileBuilder::Bytes bytes;
};

TEST_F(DamagedTableTest, TheUndamagedLibraryReads) {
    const PeResources library(bytes);
    const auto found = library.Find(PeResourceId::Id(10), PeResourceId::Id(1));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ("payload", Text(*found));
}

TEST_F(DamagedTableTest, DataLongerThanTheFile) {
    At(72 + 4, 0x7FFFFFF0u);
    ExpectDamaged();
}

TEST_F(DamagedTableTest, DataOutsideEverySection) {
    At(72, 0x90000000u);
    ExpectDamaged();
}

TEST_F(DamagedTableTest, EntryCountsBeyondTheSection) {
    bytes[PeFileBuilder::SectionFileOffset + 24 + 14] = 0xFF;
    bytes[PeFileBuilder::SectionFileOffset + 24 + 15] = 0xFF;
    ExpectDamaged();
}

TEST_F(DamagedTableTest, ATableThatPointsBackToTheRoot) {
    At(24 + 16 + 4, 0x80000000u);  // the name level's entry points at the root table
    ExpectDamaged();
}

TEST_F(DamagedTableTest, ALanguageLevelThatIsATable) {
    At(48 + 16 + 4, 0x80000000u | 24);
    ExpectDamaged();
}

TEST_F(DamagedTableTest, ASubtableFarOutside) {
    At(16 + 4, 0xFFFFFFFFu);
    ExpectDamaged();
}

TEST_F(DamagedTableTest, ANameWhoseTextRunsPastTheSection) {
    // The type entry becomes a name at the data bytes, whose length word claims 0x6170 letters.
    At(16, 0x80000000u | 88);
    const PeResources library(bytes);
    EXPECT_THROW(library.Find(PeResourceId::Name("VERSION"), PeResourceId::Id(1)), EPeFormatError);
}

// Cut files and random bytes anywhere: every outcome is a result inside the file or the format
// error (AddressSanitizer watches the reads).
TEST(PeResourcesTest, CutAndScrambledFilesNeverReadPastTheFile) {
    PeFileBuilder b;
    FillLibrary(b);
    const auto good = b.Build();
    std::size_t lastData = 0;
    for (std::size_t i = 0; i < good.size(); ++i)
        if (good[i])
            lastData = i;
    auto probe = [](const PeFileBuilder::Bytes& bytes) {
        try {
            const PeResources library(bytes);
            for (const char* name : {"RCDATA_14", "RCDATA_3", "#7"}) {
                const auto found = library.Find(PeResourceId::Id(10), PeResourceId::Name(name));
                if (found && !found->empty()) {
                    volatile std::uint8_t sum = 0;
                    for (auto x : *found)
                        sum = sum + x;
                }
            }
            library.Find(PeResourceId::Name("VERSION"), PeResourceId::Id(2));
        } catch (const EPeFormatError&) {
        }
    };
    for (std::size_t cut = 0; cut <= lastData + 1; ++cut)
        probe(PeFileBuilder::Bytes(good.begin(), good.begin() + cut));
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        auto bytes = good;
        const int flips = 1 + int(random() % 4);
        for (int f = 0; f < flips; ++f)
            bytes[random() % (lastData + 1)] = std::uint8_t(random());
        probe(bytes);
    }
}

}  // namespace
