#pragma once
// The flowmeter's text report: one file per archive read, two channels below generation 3 and
// four channels with pressures in generation 3.

#include <span>
#include <string>

#include "device/AEggDPV.h"

// The expected length in minutes of one record's interval, by interval index: the archive kind
// (0 two-minute, 1 hourly, 2 daily) for the records of a read, the kind + 3 for period records.
// False for an index outside the table (no such interval).
bool TextReportMinutes(int intervalIndex, int& minutes);

// Writes baseName + "_Flows.txt" into folder (empty: the current directory), replacing an earlier
// file of that name: SaveDpvTextReport4 when DeviceGeneration is 3, else SaveDpvTextReport2.
// The earlier file is replaced only once the new one is written whole; otherwise it keeps its
// text and EFCreateError names it.
void SaveDpvTextReport(std::span<const AEggDPV> records, const std::string& baseName,
                       int intervalIndex, const std::string& folder = std::string());
// Two channels from the short data, fault minutes corrected by the interval's length.
void SaveDpvTextReport2(std::span<const AEggDPV> records, const std::string& baseName,
                        int intervalIndex, const std::string& folder = std::string());
// Four channels and four pressures from the long data; the interval index is not used.
void SaveDpvTextReport4(std::span<const AEggDPV> records, const std::string& baseName,
                        int intervalIndex, const std::string& folder = std::string());
