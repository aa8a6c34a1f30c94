#pragma once
// The device and report settings, kept in the 19-line file "net.cfg" (code page 1251, CR LF).

#include <stdexcept>
#include <string>
#include <vector>

#include "link/ACOMSet.h"

// A settings file that cannot be read, or a line that should hold an integer and does not.
// The message names the file and, for a bad line, its number.
class ESettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ADeviceSet : public ACOMSet {
public:
    // Builds the record and loads the file; throws ESettingsError. The main window and the
    // archive-file window pass "net.cfg".
    explicit ADeviceSet(const std::string& fileName);
    // Saves the file (unless the name is empty); a failed save is reported through the message
    // box hook, never thrown.
    ~ADeviceSet();

    ADeviceSet(const ADeviceSet&) = delete;
    ADeviceSet& operator=(const ADeviceSet&) = delete;

    // The 19 lines as they are saved (UTF-8 texts; the file holds them in code page 1251).
    std::vector<std::string> SaveLines() const;
    // Writes the file atomically (a temporary file in the same folder, synced, then a rename over
    // the old one and a sync of the folder). False when the file could not be written or is one
    // the user may not write (read-only); the old file is then untouched.
    bool Save() const;

    std::uint8_t SlaveAddress = 1;
    std::string LmrGeneralTemplate;
    std::string LmrDetailTemplate;
    std::string DpvGeneralTemplate;
    std::string DpvDetailTemplate;
    bool DisconnectAfterArchive = false;
    std::string FileName;
};
