// The parameter catalogue reader on small files written the way the catalogues come with the
// program: code page 1251, CR LF, fields separated by single blanks, a "#" line at the end.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/ADevice.h"
#include "device/AFileRecord.h"
#include "device/DeviceTestSupport.h"
#include "platform/NumberText.h"

namespace {

// Feeds small byte strings to ReadCatalogueFile and compares the records it hands back. The
// fixture writes each string to a temporary folder and reads it into a fresh vector, so no case
// sees entries of the one before. The later tests go on to the cut fields, the exceptions and the
// ADevice constructor, which reads the same kind of file into its Catalogue. The keyword list is
// ordered: the keyword at index i is expected to have type code i + 1, so one inserted in the
// middle would shift the codes expected of all behind it.
const std::vector<std::string> kKeywords = {
    "float",
    "int",
    "long",
    "char",
    "int_temperature",
    "int_pressure",
    "stotal",
    "srtclock",
    "char_temperature",
    "char_pressure",
    "mem",
    "long3b",
    "discard",
    "bit0",
    "bit1",
    "bytepv",
    "byte",
    "int_temperature-3",
    "onoff",
    "pts",
    "baudrate",
    "mdbs",
    "tgraph",
    "float3",
    "seconds",
    "int_temperature_atmo",
    "rtdate",
};

class CatalogueTest : public ::testing::Test {
  protected:
    // Binary mode keeps CR LF and lone CRs exactly as the case spells them. The stream is a
    // temporary that closes at the end of its statement, so the bytes are on disk before the path
    // is handed out. A second call with the same name replaces the file.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::vector<AFileRecord> Load(const std::string& bytes) {
        std::vector<AFileRecord> entries;
        ReadCatalogueFile(Write("cat.txt", bytes), entries);
        return entries;
    }

    devicetest::TempFolder folder_{"tlk-cat"};
};

// The numbers are held as narrow as in the record, so a case states what is left after the cut:
// address 65537 is written as 1. In the expectations 255 is both the code of an unknown keyword
// and the mask of an entry that gives none.
struct Expected {
    std::string name;
    std::uint16_t address;
    std::uint8_t type;
    std::string label;
    std::uint8_t mask;
};

// The size check leaves the function at once on a mismatch, which keeps the loop from indexing
// past the end of the shorter vector.
void ExpectEntries(const std::vector<AFileRecord>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + want[i].name);
        EXPECT_EQ(got[i].Name, want[i].name);
        EXPECT_EQ(got[i].Address, want[i].address);
        EXPECT_EQ(got[i].TypeCode, want[i].type);
        EXPECT_EQ(got[i].Label, want[i].label);
        EXPECT_EQ(got[i].Mask, want[i].mask);
    }
}

}  // namespace

TEST(CatalogueTypeCodeTest, EveryKeywordHasItsCodeAndNothingElseMatches) {
    // The count is pinned because the loop alone would not notice a keyword missing from the end
    // of the list.
    ASSERT_EQ(kKeywords.size(), 27u);
    for (std::size_t i = 0; i < kKeywords.size(); ++i)
        EXPECT_EQ(ADevice::TypeCodeOf(kKeywords[i]), i + 1) << kKeywords[i];
    // Near misses show that the whole text is compared, with its case and blanks:
    // "int_temperature-" lies between two real keywords and still gives 255.
    for (const char* other : {"Float", "float ", " float", "", "int_temperature-", "floa", "INT"})
        EXPECT_EQ(ADevice::TypeCodeOf(other), 255) << "'" << other << "'";
}

TEST_F(CatalogueTest, ReadsEveryFieldForm) {
    // "Расход за час" and "Метка" in code page 1251.
    const std::string flowLabel = "\xD0\xE0\xF1\xF5\xEE\xE4 \xE7\xE0 \xF7\xE0\xF1";
    // Labels go in as code page 1251 bytes and are expected back in the encoding of the literals
    // in this source.
    const std::string shortLabel = "\xCC\xE5\xF2\xEA\xE0";
    std::string file =
        "V1 120 stotal\r\n"
        "Flow 0x8015:3 float " +
        flowLabel +
        "\r\n"
        "Bits 4:3 bit0\r\n"
        "Hex $10 int\r\n"
        "Wide 65537:0x1FF byte\r\n"  // low 16 bits of the address, low 8 of the mask
        "Neg -1 long\r\n"
        "Caps 5 Float\r\n"
        "LfOnly 6 int\n"
        "LfLabel 7 float " +
        shortLabel +
        "\n"
        " 8 char\r\n"  // a line that begins with a blank: an empty name
        "V1 121 int\r\n"
        "Tail 9 char  two  blanks \r\n"
        "Ca\rr 10 int\r\n"  // a CR that ends no line stays
        "#\r\n"
        "After 11 int\r\n";
    // Both V1 lines are kept, in file order. 65537 is 0x10001 and leaves address 1; mask 0x1FF
    // leaves 0xFF. In "Tail" one blank after the keyword is the separator, and the other blanks,
    // the last one included, belong to the label.
    ExpectEntries(Load(file), {
                                  {"V1", 120, 7, "", 255},
                                  {"Flow", 0x8015, 1, "Расход за час", 3},
                                  {"Bits", 4, 14, "", 3},
                                  {"Hex", 16, 2, "", 255},
                                  {"Wide", 1, 17, "", 255},
                                  {"Neg", 0xFFFF, 3, "", 255},
                                  {"Caps", 5, 255, "", 255},
                                  {"LfOnly", 6, 2, "", 255},
                                  {"LfLabel", 7, 1, "Метка", 255},
                                  {"", 8, 4, "", 255},
                                  {"V1", 121, 2, "", 255},
                                  {"Tail", 9, 4, " two  blanks ", 255},
                                  {"Ca\rr", 10, 2, "", 255},
                              });
}

TEST_F(CatalogueTest, EveryKeywordFromAFile) {
    std::string file;
    // Builds lines such as "P0 0 float" and "P1 1 int", so that a wrong code can be traced to its
    // keyword by index.
    for (std::size_t i = 0; i < kKeywords.size(); ++i)
        file += "P" + std::to_string(i) + " " + std::to_string(i) + " " + kKeywords[i] + "\r\n";
    file += "#";
    const auto entries = Load(file);
    ASSERT_EQ(entries.size(), kKeywords.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].TypeCode, i + 1);
}

TEST_F(CatalogueTest, WhereTheCatalogueEnds) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> names;
    };
    // A "#" inside a name ends the catalogue and drops that line's entry, while one in the label
    // is plain text. A last line counts once it has reached its type: "B 2 float" is kept without
    // a line end, "B 2" is dropped without an error.
    const std::vector<Case> cases = {
        {"a lone #", "A 1 int\r\n#\r\nB 2 int\r\n", {"A"}},
        {"# in the middle of a name", "A 1 int\r\nX#Y 2 int\r\nB 3 int\r\n", {"A"}},
        {"# after the name field is no end", "A 1 int #lbl\r\n#", {"A"}},
        {"no # line", "A 1 int\r\nB 2 float\r\n", {"A", "B"}},
        {"a last line without its line end", "A 1 int\r\nB 2 float", {"A", "B"}},
        {"a last line with a label and no line end", "A 1 int L", {"A"}},
        {"a line cut in its address", "A 1 int\r\nB 2", {"A"}},
        {"a line cut in its name", "A 1 int\r\nBee", {"A"}},
        {"an empty file", "", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const AFileRecord& e : Load(c.file))
            names.push_back(e.Name);
        EXPECT_EQ(names, c.names) << c.what;
    }
    // Two files of the table again, now for the label texts that the loop over the names does not
    // look at.
    const auto withLabel = Load("A 1 int #lbl\r\n#");
    EXPECT_EQ(withLabel[0].Label, "#lbl");
    EXPECT_EQ(Load("A 1 int L")[0].Label, "L");
}

TEST_F(CatalogueTest, OverlongFieldsAreCut) {
    const std::string longName(60, 'N');
    const std::string longKeyword = "float" + std::string(55, 'x');
    const std::string longLabel(70, 'L');
    // The surplus of a cut field is skipped and does not spill into the next one: after 60
    // characters of name, cut to 50, the address and the type are still found. The 60-character
    // keyword begins with "float" but does not count as it.
    const auto entries = Load(longName + " 1 int " + longLabel + "\r\n" + "K 2 " + longKeyword +
                              "\r\n" + "E 3 int " + std::string(50, 'M') + "\r\n#");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].Name, std::string(50, 'N'));
    EXPECT_EQ(entries[0].Label, std::string(50, 'L'));
    EXPECT_EQ(entries[1].TypeCode, 255);
    // Exactly 50 characters before CR LF: the CR is no part of the label.
    EXPECT_EQ(entries[2].Label, std::string(50, 'M'));
}

TEST_F(CatalogueTest, ErrorsReachTheCaller) {
    EXPECT_THROW(ReadCatalogueFile((folder_ / "missing.txt").string(),
                                   *std::make_unique<std::vector<AFileRecord>>()),
                 EFOpenError);
    // Bad digits in the address, a bad mask, an empty address between two blanks, and a line that
    // stops after its address while more text follows. Only at the end of the file is such a short
    // line passed over silently.
    for (const char* bad :
         {"A 12x int\r\n#", "A 4:z int\r\n#", "A  int\r\n#", "A 1\r\nB 2 int\r\n#"}) {
        std::vector<AFileRecord> entries;
        EXPECT_THROW(ReadCatalogueFile(Write("bad.txt", bad), entries), platform::EConvertError)
            << bad;
    }
    // The device is not made when its catalogue cannot be read.
    EXPECT_THROW(ADevice(nullptr, nullptr, (folder_ / "missing.txt").string()), EFOpenError);
}

// The probe's "lmrglobals.txt" and the heat meter's "LmrGlobals.txt" are one file.
TEST_F(CatalogueTest, FileNameLookupIgnoresLetterCase) {
    Write("LmrGlobals.txt", "Eeprom 100 mem\r\n#\r\n");
    ADevice probe(nullptr, nullptr, (folder_ / "lmrglobals.txt").string());
    ASSERT_EQ(probe.Catalogue.size(), 1u);
    EXPECT_EQ(probe.Catalogue[0].Name, "Eeprom");
    EXPECT_EQ(probe.Catalogue[0].TypeCode, 11);
    // One entry alone would not need this capacity, so the check shows that room is reserved
    // ahead.
    EXPECT_GE(probe.Catalogue.capacity(), 128u);

    ADevice empty(nullptr, nullptr, "");
    EXPECT_TRUE(empty.Catalogue.empty());
}
