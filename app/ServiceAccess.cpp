/*
 * Finds, reads and compares the service code: the path function picks the folder, the loader falls
 * back to the default whenever it gets no usable line, and the last function does the comparison.
 */
#include "app/ServiceAccess.h"

#include <cstdlib>
#include <fstream>

std::string ServiceAccessCodePath() {
    std::string folder;
    // A variable that is set but empty counts as unset.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != 0) {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0) {
        folder = std::string(home) + "/.config";
    } else {
        return std::string();
    }
    return folder + "/telkora/service-code";
}

std::string LoadServiceAccessCode(const std::string& path) {
    if (path.empty())
        return DefaultServiceAccessCode;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return DefaultServiceAccessCode;
    // Binary reading keeps the carriage return of a CRLF line end, which would spoil the exact
    // comparison.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line.empty() ? std::string(DefaultServiceAccessCode) : line;
}

bool IsServiceCommandLine(const std::string& commandLine, const std::string& code) {
    return !code.empty() && commandLine == code;
}
