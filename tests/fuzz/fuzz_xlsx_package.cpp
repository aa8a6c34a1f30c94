// Feeds arbitrary files to the workbook package reader as a report template: a hostile zip
// archive is refused with the open-failure error, and a package that opens takes the report's
// writes, saves, and opens again with its sheets and names in place.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/WorkbookExercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::WriteScratchFile(
        "Template.xltx", std::string(reinterpret_cast<const char*>(data), size));
    fuzz::ExerciseWorkbook(path);
    return 0;
}
