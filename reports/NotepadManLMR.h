#pragma once
// The heat meter's text reports: four files per archive read, one per group of quantities.

#include <span>
#include <string>

#include "device/AEggLMR.h"

// Writes baseName + "_Flows.txt", "_TempPress.txt", "_Mass.txt" and "_Energy.txt" into folder
// (empty: the current directory), one line per record (two in the energy file), replacing any
// earlier files of those names. Each file is replaced only once it is written whole; one that
// cannot be (a full disk, a read-only file) keeps its earlier text while the others are still
// written, and EFCreateError then names every such file.
void SaveLmrTextReport(std::span<const AEggLMR> records, const std::string& baseName,
                       const std::string& folder = std::string());
