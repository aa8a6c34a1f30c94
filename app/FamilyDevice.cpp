#include "app/FamilyDevice.h"

#include "device/SLogger.h"

#if __has_include("device/ALmr.h")
#include "device/ALmr.h"
#define TELKORA_HAS_LMR 1
#endif
#if __has_include("device/ADpv.h")
#include "device/ADpv.h"
#define TELKORA_HAS_DPV 1
#endif

FamilyDevice MakeFamilyDevice(const DeviceChoice& choice, ANet* link, ADeviceSet* settings) {
    FamilyDevice made;
    if (choice.Family == DeviceFamily::HeatMeter) {
#ifdef TELKORA_HAS_LMR
        auto lmr = std::make_unique<ALmr>(link, settings, choice.Catalogue);
        made.Lmr = lmr.get();
        made.Device = std::move(lmr);
#else
        made.Device = std::make_unique<ADevice>(link, settings, choice.Catalogue);
        made.Device->RequestListFile = "ParamListLMR.txt";
#endif
        if (choice.WithEventLog)
            made.Device->Logger = std::make_unique<SLogger>(made.Device.get());
    } else if (choice.Family == DeviceFamily::Flowmeter) {
#ifdef TELKORA_HAS_DPV
        auto dpv = std::make_unique<ADpv>(link, settings, choice.Catalogue);
        made.Dpv = dpv.get();
        made.Device = std::move(dpv);
#else
        made.Device = std::make_unique<ADevice>(link, settings, choice.Catalogue);
        made.Device->RequestListFile = "ParamListDPV.txt";
#endif
    }
    return made;
}

std::vector<std::string> HeaderParamNames(DeviceFamily family) {
    std::vector<std::string> names;
#ifdef TELKORA_HAS_LMR
    if (family == DeviceFamily::HeatMeter)
        for (const char* name : LmrHeaderParamNames)
            names.emplace_back(name);
#endif
#ifdef TELKORA_HAS_DPV
    if (family == DeviceFamily::Flowmeter)
        for (const char* name : DpvHeaderParamNames)
            names.emplace_back(name);
#endif
    (void)family;
    return names;
}
