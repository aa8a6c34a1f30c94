// Feeds arbitrary catalogue files to the catalogue reader: a file either loads or is refused with
// the conversion error, and what loads is bounded by the file: no more entries than lines, every
// field cut at its limit, every type a keyword's code or the unknown code.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/AFileRecord.h"
#include "fuzz/FuzzSupport.h"
#include "platform/NumberText.h"

namespace {

// A field of at most the limit in code page 1251 takes at most three UTF-8 bytes a character.
constexpr std::size_t MaxFieldBytes = 3 * CatalogueFieldLimit;

void CheckEntry(const AFileRecord& entry) {
    fuzz::Require(entry.Name.size() <= MaxFieldBytes, "a name is cut at its limit");
    fuzz::Require(entry.Label.size() <= MaxFieldBytes, "a label is cut at its limit");
    fuzz::Require(entry.Name.find(' ') == std::string::npos, "a name ends at its blank");
    fuzz::Require(entry.Name.find('#') == std::string::npos, "a '#' ends the catalogue");
    fuzz::Require(entry.TypeCode == 255 || (entry.TypeCode >= 1 && entry.TypeCode <= 27),
                  "a type is a keyword's code or unknown");
    fuzz::Require(entry.TypeCode == 255 || !CatalogueTypeKeyword(entry.TypeCode).empty(),
                  "a known code has its keyword");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzz::WriteScratchFile("Catalogue.txt", bytes);
    std::vector<AFileRecord> catalogue;
    try {
        ReadCatalogueFile(path, catalogue);
    } catch (const platform::EConvertError&) {
        // An address or mask that is no integer: refused, the entries before it stay.
    }
    // Every entry needs at least the two blanks after its name and address.
    fuzz::Require(catalogue.size() * 2 <= size, "no more entries than the file holds");
    for (const AFileRecord& entry : catalogue)
        CheckEntry(entry);
    return 0;
}
