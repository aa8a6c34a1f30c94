// Feeds arbitrary XML to the parts of a workbook package: the input is the package's parts, each
// its name, a LF and its text, parted by zero bytes; the target packs them into a sound zip
// archive. A part that cannot be read is refused with the open-failure error, and a package that
// opens takes the report's writes, saves, and opens again with its sheets and names in place.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/WorkbookExercise.h"

namespace {

std::vector<std::pair<std::string, std::string>> Parts(const std::string& input) {
    std::vector<std::pair<std::string, std::string>> parts;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string record = input.substr(start, end - start);
        const std::size_t lf = record.find('\n');
        if (lf != std::string::npos && lf > 0)
            parts.emplace_back(record.substr(0, lf), record.substr(lf + 1));
        start = end + 1;
    }
    return parts;
}

// False when libzip itself refuses the names (two parts of one name, say).
bool Pack(const std::vector<std::pair<std::string, std::string>>& parts, const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    fuzz::Require(archive != nullptr, "a scratch package can be made");
    bool added = true;
    for (const auto& [name, text] : parts) {
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            added = false;
            break;
        }
    }
    if (!added) {
        zip_discard(archive);
        return false;
    }
    return zip_close(archive) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzz::ScratchFolder() + "/Template.xltx";
    if (Pack(Parts(std::string(reinterpret_cast<const char*>(data), size)), path))
        fuzz::ExerciseWorkbook(path);
    return 0;
}
