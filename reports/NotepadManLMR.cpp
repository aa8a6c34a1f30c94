/*
 * Spreads each heat meter record over four text files, which grow in step so that the same record
 * stands at the same place in each. Lines are built completely in memory, with either the
 * formatted values or placeholders, and then written. The four files are committed together at the
 * end. Temperatures and pressures are raw counts and need the current TemperatureScale and
 * PressureScale, which do not come with the record.
 */
#include "reports/NotepadManLMR.h"

#include "link/ACOMSet.h"
#include "link/ANet.h"
#include "platform/NumberText.h"
#include "reports/ATextReportFile.h"

namespace {

// Stands for every value column of a record the device did not hold; written without a separator.
const std::string kNoData = "НетДанных";

// Raw temperatures and pressures span 0..65535 over the scale's range.
double Scaled(std::uint16_t raw, float scale) {
    // The double divisor avoids an integer division, which would give 0 for every count below
    // 65535. Raw 0 gives 0 and raw 65535 gives the full scale.
    return raw / 65535.0 * scale;
}

}  // namespace

void SaveLmrTextReport(std::span<const AEggLMR> records, const std::string& baseName,
                       const std::string& folder) {
    using platform::FormatFloat;
    ATextReportFile flows(folder, baseName + "_Flows.txt");
    ATextReportFile tempPress(folder, baseName + "_TempPress.txt");
    ATextReportFile mass(folder, baseName + "_Mass.txt");
    ATextReportFile energy(folder, baseName + "_Energy.txt");

    for (const AEggLMR& record : records) {
        const AEggDataLMR& d = record.Data;
        const std::string prefix = TextReportPrefix(record.Position) + "> ";
        std::string flowLine = prefix, tpLine = prefix, massLine = prefix;
        std::string energyLine = prefix, faultLine = prefix;
        if (record.NoData) {
            // The placeholders are repeated once per value column, so these counts have to follow
            // the columns written in the other branch.
            for (int i = 0; i < 6; ++i)
                flowLine += kNoData;
            for (int i = 0; i < 8; ++i)
                tpLine += kNoData;
            for (int i = 0; i < 6; ++i)
                massLine += kNoData;
            energyLine += kNoData + kNoData;
            faultLine += kNoData + kNoData;
        } else {
            for (auto g : AEggDataLMR::Flows)
                flowLine += FormatFloat("0000.00", d.*g) + "  ";
            for (auto t : AEggDataLMR::Temperatures)
                tpLine += FormatFloat("000.00", Scaled(d.*t, TemperatureScale)) + " ";
            for (auto p : AEggDataLMR::Pressures)
                tpLine += FormatFloat("0.000", Scaled(d.*p, PressureScale)) + " ";
            for (auto m : AEggDataLMR::Masses)
                massLine += FormatFloat("0000.00", d.*m) + " ";
            energyLine += FormatFloat("000.000", d.E1) + " " + FormatFloat("000.000", d.E2) + " ";
            // A generation-0 device counts the fault time in half-minutes; later generations
            // have it halved already when the record is received.
            const double faultTime = DeviceGeneration == 0 ? d.NSTime * 0.5 : d.NSTime;
            // The one fault time fills both columns of the line. A count of 120 prints as 000060
            // for generation 0 and as 000120 for later ones.
            const std::string fault = FormatFloat("000000", faultTime) + " ";
            faultLine += fault + fault;
        }
        flows.Write(flowLine + "\r\n");
        tempPress.Write(tpLine + "\r\n");
        mass.Write(massLine + "\r\n");
        // The fault line directly follows its energy line under the same time prefix, so a reader
        // of this file has to take lines in pairs.
        energy.Write(energyLine + "\r\n" + faultLine + "\r\n");
    }
    CommitTextReports({&flows, &tempPress, &mass, &energy});
}
