#pragma once
// One entry of a device's parameter catalogue, and the catalogue file reader.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A catalogue file that cannot be opened; what() names the file.
class EFOpenError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct AFileRecord {
    std::string Name;             // the command that reads or writes the parameter
    std::uint16_t Address = 0;    // register number or byte address of the memory image
    std::uint8_t TypeCode = 255;  // 1..27 by keyword, 255 for an unknown keyword
    std::string Label;            // report range; empty when the line has none
    std::uint8_t Mask = 255;      // bit mask; 255 when the line gives none
};

// Each field of a catalogue line is at most this long; longer ones are cut.
constexpr std::size_t CatalogueFieldLimit = 50;

// The code of a type keyword (whole keyword, exact case), 255 for any other text.
std::uint8_t CatalogueTypeCode(std::string_view keyword);
// The keyword of a type code (1 to 27); empty for any other code.
std::string_view CatalogueTypeKeyword(std::uint8_t code);

// Reads a catalogue file (code page 1251) and appends its entries, names and labels in UTF-8.
// The file is looked up case-insensitively when the exact name is missing. Throws EFOpenError
// when the file cannot be opened and platform::EConvertError for an address or mask that is no
// integer.
void ReadCatalogueFile(const std::string& fileName, std::vector<AFileRecord>& catalogue);
