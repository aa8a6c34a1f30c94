#pragma once
// The program's folder: where "net.cfg", the catalogues, request lists, templates, the firmware
// library and the text reports live.

#include <string>

namespace platform {

// Full path of the running program (/proc/self/exe), unless a test set another.
std::string ProgramPath();
void SetProgramPathOverride(const std::string& path);  // empty clears the override

// The directory of ProgramPath(), with a trailing '/'.
std::string ProgramFolder();

// Makes the program folder the current directory; false (and nothing changed) on failure.
bool MakeProgramFolderCurrent();

// The name as it stands when that file exists; otherwise the one entry of its directory whose
// name matches it case-insensitively (ASCII letters), so "lmrglobals.txt" finds "LmrGlobals.txt"
// as it did on Windows; otherwise the name unchanged.
std::string ResolveFileName(const std::string& name);

}  // namespace platform
