#pragma once
// The heat meter's text reports: four files per archive read, one per group of quantities.

#include <span>
#include <string>

#include "device/AEggLMR.h"

// Writes baseName + "_Flows.txt", "_TempPress.txt", "_Mass.txt" and "_Energy.txt" into folder
// (empty: the current directory), one line per record (two in the energy file), replacing any
// earlier files of those names. Throws EFCreateError when a file cannot be created; the files
// already created stay as they are.
void SaveLmrTextReport(std::span<const AEggLMR> records, const std::string& baseName,
                       const std::string& folder = std::string());
