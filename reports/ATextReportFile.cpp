/*
 * Keeps one report file open for the object's life and formats the text that goes into it.
 */
#include "reports/ATextReportFile.h"

#include <cstdarg>
#include <vector>

#include "device/AClock.h"
#include "platform/Cp1251.h"

ATextReportFile::ATextReportFile(const std::string& folder, const std::string& name) {
    // The empty check must come first: back() on an empty string is undefined.
    path_ = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
    // Binary mode keeps the caller's "\r\n" from being translated.
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_)
        throw EFCreateError(path_);
}

ATextReportFile::~ATextReportFile() {
    if (file_)
        std::fclose(file_);
}

void ATextReportFile::Write(const std::string& utf8) {
    const std::string bytes = platform::Utf8ToCp1251(utf8);
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

std::string FormatC(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // The measuring pass uses up args, so the printing pass needs its own copy.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // The extra byte holds the terminator, which assign leaves out.
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

std::string TextReportPrefix(const AClock& position) {
    return position.Text(0);
}
