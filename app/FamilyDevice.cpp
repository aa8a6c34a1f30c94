/*
 * Turns a DeviceChoice into an owned device object and gives the header names of a family. In both
 * functions an unknown family matches neither branch and yields an empty result.
 */
#include "app/FamilyDevice.h"

#include "device/ADpv.h"
#include "device/ALmr.h"
#include "device/SLogger.h"

FamilyDevice MakeFamilyDevice(const DeviceChoice& choice, ANet* link, ADeviceSet* settings) {
    FamilyDevice made;
    if (choice.Family == DeviceFamily::HeatMeter) {
        auto lmr = std::make_unique<ALmr>(link, settings, choice.Catalogue);
        // The typed pointer is taken before the move, since lmr is null once Device owns the
        // object.
        made.Lmr = lmr.get();
        made.Device = std::move(lmr);
        // The logger is built from the raw device pointer, so Device must be filled first.
        if (choice.WithEventLog)
            made.Device->Logger = std::make_unique<SLogger>(made.Device.get());
    } else if (choice.Family == DeviceFamily::Flowmeter) {
        auto dpv = std::make_unique<ADpv>(link, settings, choice.Catalogue);
        made.Dpv = dpv.get();
        made.Device = std::move(dpv);
    }
    return made;
}

std::vector<std::string> HeaderParamNames(DeviceFamily family) {
    std::vector<std::string> names;
    if (family == DeviceFamily::HeatMeter) {
        for (const char* name : LmrHeaderParamNames)
            names.emplace_back(name);
    } else if (family == DeviceFamily::Flowmeter) {
        for (const char* name : DpvHeaderParamNames)
            names.emplace_back(name);
    }
    return names;
}
