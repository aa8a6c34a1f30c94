#include "device/AFileRecord.h"

#include <array>
#include <fstream>
#include <iterator>

#include "device/ADevice.h"
#include "platform/Cp1251.h"
#include "platform/NumberText.h"
#include "platform/ProgramFolder.h"

namespace {

constexpr std::array<std::string_view, 27> TypeKeywords = {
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

// The file's bytes one at a time, as the format is defined on them.
class ByteReader {
  public:
    explicit ByteReader(std::istream& in) : in_(in) {}
    // False at the end of the file.
    bool Next(char& c) { return bool(in_.get(c)); }

  private:
    std::istream& in_;
};

// Keeps at most the field limit of a field's characters.
void Append(std::string& field, char c) {
    if (field.size() < CatalogueFieldLimit)
        field.push_back(c);
}

enum class FieldEnd { Blank, Lf, End };

// Reads a field up to a LF (or a blank when blankEnds) or the end of the file. A CR right
// before the LF belongs to the line end and is dropped; any other CR stays in the field.
FieldEnd ReadField(ByteReader& reader, bool blankEnds, std::string& field) {
    bool pendingCr = false;
    char c = 0;
    for (;;) {
        if (!reader.Next(c))
            return FieldEnd::End;
        if (c == '\n')
            return FieldEnd::Lf;
        if (pendingCr)
            Append(field, '\r');
        pendingCr = c == '\r';
        if (blankEnds && c == ' ')
            return FieldEnd::Blank;
        if (!pendingCr)
            Append(field, c);
    }
}

}  // namespace

std::uint8_t CatalogueTypeCode(std::string_view keyword) {
    for (std::size_t i = 0; i < TypeKeywords.size(); ++i) {
        if (TypeKeywords[i] == keyword)
            return std::uint8_t(i + 1);
    }
    return 255;
}

std::string_view CatalogueTypeKeyword(std::uint8_t code) {
    return code >= 1 && code <= TypeKeywords.size() ? TypeKeywords[code - 1] : std::string_view();
}

void ReadCatalogueFile(const std::string& fileName, std::vector<AFileRecord>& catalogue) {
    const std::string path = platform::ResolveFileName(fileName);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw EFOpenError("Cannot open file \"" + fileName + "\"");
    ByteReader reader(file);
    char c = 0;

    for (;;) {
        // Name, up to the first blank; a '#' anywhere in it ends the catalogue, and so does the
        // end of the file.
        std::string name;
        for (;;) {
            if (!reader.Next(c) || c == '#')
                return;
            if (c == ' ')
                break;
            Append(name, c);
        }

        AFileRecord entry;
        entry.Name = platform::Cp1251ToUtf8(name);

        // Address, with an optional ':' and mask; a line cut here by the end of the file makes
        // no entry.
        std::string address;
        for (;;) {
            if (!reader.Next(c))
                return;
            if (c == ' ')
                break;
            Append(address, c);
        }
        const std::size_t colon = address.rfind(':');
        if (colon != std::string::npos) {
            entry.Mask = std::uint8_t(platform::StrToInt(address.substr(colon + 1)) & 0xFF);
            entry.Address = std::uint16_t(platform::StrToInt(address.substr(0, colon)) & 0xFFFF);
        } else {
            entry.Address = std::uint16_t(platform::StrToInt(address) & 0xFFFF);
        }

        // Type keyword, up to a LF or a blank; then the label, up to the LF. A last line
        // without its line end still counts.
        std::string keyword;
        const FieldEnd keywordEnd = ReadField(reader, true, keyword);
        entry.TypeCode = CatalogueTypeCode(keyword);
        FieldEnd lineEnd = keywordEnd;
        if (keywordEnd == FieldEnd::Blank) {
            std::string label;
            lineEnd = ReadField(reader, false, label);
            entry.Label = platform::Cp1251ToUtf8(label);
        }

        catalogue.push_back(std::move(entry));
        if (lineEnd == FieldEnd::End)
            return;
    }
}

void ADevice::LoadCatalogue(const std::string& fileName) {
    ReadCatalogueFile(fileName, Catalogue);
}

std::uint8_t ADevice::TypeCodeOf(std::string_view keyword) {
    return CatalogueTypeCode(keyword);
}
