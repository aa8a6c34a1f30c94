// Feeds arbitrary Report Slave ID answers to the decoder and to the identification of Connect:
// the probe asks the device who it is, the product text and firmware version choose the family,
// its generation and catalogue, and the family device is built. The input: the answer as the
// probe receives it (one run, framed with a correct CRC), then bytes the decoder gets bare.
// Whatever the answer, the texts stay within their bounds, a failed decoding keeps the old head,
// and the family device built is the one the choice names.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DeviceChoice.h"
#include "app/FamilyDevice.h"
#include "device/ADevice.h"
#include "device/ADpv.h"
#include "device/ALmr.h"
#include "fuzz/FuzzSupport.h"
#include "link/ADeviceSet.h"
#include "platform/NumberText.h"

namespace {

// 109 characters of code page 1251 take at most three UTF-8 bytes each.
constexpr std::size_t MaxProductBytes = 3 * (AReportSlaveID::ProductCapacity - 1);

struct Fixture {
    Fixture() : settings(fuzz::ScratchSettings()) {
        for (const char* name : {"LmrGlobals.txt", "Lmr3Globals.txt", "Lmr4Globals.txt",
                                 "DpvGlobals.txt", "Dpv3Globals.txt"})
            fuzz::WriteScratchFile(name, "LogPointer 4083 int\r\n");
    }
    std::unique_ptr<ADeviceSet> settings;
};

void CheckBareDecoding(const std::vector<std::uint8_t>& answer) {
    if (answer.empty())
        return;  // the decoder is always handed a buffer
    AReportSlaveID block;
    block.Head.Product = "kept";
    try {
        block.Parse(answer.data(), int(answer.size()));
        fuzz::Require(block.Head.Product.size() <= MaxProductBytes, "the product text is cut");
    } catch (const platform::EConvertError&) {
        fuzz::Require(block.Head.Product == "kept", "a failed decoding keeps the old head");
    }
}

void CheckChoice(const DeviceChoice& choice) {
    const bool known = choice.Family != DeviceFamily::Unknown;
    fuzz::Require(known == !choice.Catalogue.empty(), "a known family has a catalogue");
    fuzz::Require(choice.Generation <= 3, "a generation is 0 to 3");
    fuzz::Require(!choice.WithEventLog ||
                      (choice.Family == DeviceFamily::HeatMeter && choice.Generation <= 1),
                  "only the older heat meters have an event-log reader");
}

void CheckFamilyDevice(const DeviceChoice& choice, ANet* link, ADeviceSet* settings) {
    const FamilyDevice made = MakeFamilyDevice(choice, link, settings);
    const bool heatMeter = choice.Family == DeviceFamily::HeatMeter;
    fuzz::Require(made.Device != nullptr, "a known family gets a device");
    fuzz::Require(heatMeter ? made.Lmr == made.Device.get() && !made.Dpv
                            : made.Dpv == made.Device.get() && !made.Lmr,
                  "the device is of the family chosen");
    fuzz::Require(bool(made.Device->Logger) == choice.WithEventLog,
                  "the event-log reader comes with the choice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fuzz::Input input(data, size);
    DeviceGeneration = 0;
    {
        fuzz::ServedNet net(fixture.settings.get(), input);
        ADevice probe(&net, fixture.settings.get(), ProbeCatalogue);
        bool identified = false;
        try {
            identified = probe.ExecuteCommand("ReportSlaveID");
        } catch (const platform::EConvertError&) {
            // A product text without a version number: Connect shows the error, nothing is built.
        }
        if (identified) {
            fuzz::Require(probe.Head.Product.size() <= MaxProductBytes, "the product text is cut");
            const DeviceChoice choice = ChooseDevice(probe.Head.Product, probe.Head.Version);
            CheckChoice(choice);
            if (choice.Family != DeviceFamily::Unknown) {
                DeviceGeneration = choice.Generation;
                CheckFamilyDevice(choice, &net, fixture.settings.get());
            }
        }
    }
    CheckBareDecoding(input.Bytes(input.Left()));
    DeviceGeneration = 0;
    return 0;
}
