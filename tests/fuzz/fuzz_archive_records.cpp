// Feeds arbitrary archive answers to the record reading of both families: each request for a
// position gets the next run of the input as its answer, and the records are summed into period
// records as a read does. The input: family, kind, generation, record size and direction, the
// start position and the number of records asked for, then the answers. Whatever the device
// answers, a read takes no more records than it asked for, and no more period records than
// records.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "device/AClock.h"
#include "device/ADpv.h"
#include "device/ALmr.h"
#include "fuzz/FuzzSupport.h"
#include "link/ADeviceSet.h"

namespace {

struct Fixture {
    Fixture() : settings(fuzz::ScratchSettings()) { fuzz::WriteScratchFile("Empty.txt", "#"); }
    std::unique_ptr<ADeviceSet> settings;
};

struct Plan {
    bool HeatMeter = false;
    std::uint8_t Kind = 0;
    bool LongRecords = false;
    bool Forward = false;
    AClock Start;
    int Records = 0;
};

Plan ReadPlan(fuzz::Input& input) {
    Plan plan;
    const std::uint8_t mode = input.Byte();
    plan.HeatMeter = mode & 1;
    plan.Kind = (mode >> 1) & 3;
    DeviceGeneration = (mode >> 3) & 3;
    plan.LongRecords = mode & 0x20;
    plan.Forward = mode & 0x40;
    plan.Start = AClock(plan.Kind);
    const auto date = input.Bytes(5);  // year, month, day, hour, minute
    const auto at = [&](std::size_t i) { return i < date.size() ? date[i] : std::uint8_t(1); };
    plan.Start.Set(at(0), at(1), at(2), at(3), at(4));
    plan.Records = input.Byte() % 64;
    return plan;
}

void Step(AClock& position, bool forward) {
    if (forward)
        position.Next();
    else
        position.Prev();
}

template <class Device>
void Read(Device& device, const Plan& plan, std::int32_t recordsPerPeriod) {
    device.ArchiveKind = plan.Kind;
    device.Forward = plan.Forward ? 1 : 0;
    device.RecordsPerPeriod = recordsPerPeriod;
    AClock position = plan.Start;
    for (int i = 0; i < plan.Records && device.ReadArchiveRecord(position); ++i)
        Step(position, plan.Forward);
    fuzz::Require(device.Records.size() <= std::size_t(plan.Records), "no more records than asked");
    fuzz::Require(device.PeriodRecords.size() <= device.Records.size(),
                  "no more period records than records");
}

std::int32_t HeatMeterPeriod(const Plan& plan) {
    switch (plan.Kind) {
        case AClock::TwoMinute:
            return 30;
        case AClock::Hourly:
            return 24;
        case AClock::Daily:
            return ADevice::PeriodsInMonth(plan.Start, plan.Forward);
        default:
            return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fuzz::Input input(data, size);
    const Plan plan = ReadPlan(input);
    fuzz::ServedNet net(fixture.settings.get(), input);
    if (plan.HeatMeter) {
        ALmr device(&net, fixture.settings.get(), "Empty.txt");
        Read(device, plan, HeatMeterPeriod(plan));
    } else {
        ADpv device(&net, fixture.settings.get(), "Empty.txt");
        device.RecordBuffer.UsesLong = plan.LongRecords;
        Read(device, plan, ADpv::PeriodLength(plan.Kind, plan.Start, plan.Forward));
    }
    fuzz::Require(net.Requests <= plan.Records, "one request a record");
    DeviceGeneration = 0;
    return 0;
}
