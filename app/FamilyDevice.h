#pragma once
// Builds the family device of an identified device: an ALmr for a heat meter, an ADpv for a
// flowmeter, over the catalogue of its generation, a heat meter of generations 0 and 1 with its
// event-log reader.

#include <memory>
#include <string>
#include <vector>

#include "app/DeviceChoice.h"
#include "device/ADevice.h"

class ALmr;
class ADpv;

struct FamilyDevice {
    std::unique_ptr<ADevice> Device;
    ALmr* Lmr = nullptr;  // the same object as Device when it is a heat meter
    ADpv* Dpv = nullptr;  // the same object as Device when it is a flowmeter
};

// The choice must name a family. Catalogue errors of the device's construction reach the caller.
FamilyDevice MakeFamilyDevice(const DeviceChoice& choice, ANet* link, ADeviceSet* settings);

// The header parameters of a family, in reading order: the names the parameter workbook reads.
std::vector<std::string> HeaderParamNames(DeviceFamily family);
