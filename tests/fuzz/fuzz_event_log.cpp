// Feeds arbitrary answers to the heat meter's event-log walk: the "LogPointer" read and the
// memory reads of the ring come from the input, one run each. Whatever the device answers, the
// walk reads the ring at most once round, keeps at most one entry per ring slot and lists no
// more events than entries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "device/ALmr.h"
#include "device/SLogger.h"
#include "fuzz/FuzzSupport.h"
#include "link/ADeviceSet.h"

namespace {

// The pointer read, then one memory read per 11 entries of the ring (a last partial one
// included), and one more for a walk that starts mid-read.
constexpr int MaxRequests = 1 + SLogger::RingEntries / SLogger::EntriesPerRead + 2;

struct Fixture {
    Fixture() : settings(fuzz::ScratchSettings()) {
        fuzz::WriteScratchFile("LogCatalogue.txt", "LogPointer 4083 int\r\n");
    }
    std::unique_ptr<ADeviceSet> settings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fuzz::Input input(data, size);
    DeviceGeneration = input.Byte() & 1;
    fuzz::ServedNet net(fixture.settings.get(), input);
    ALmr device(&net, fixture.settings.get(), "LogCatalogue.txt");
    SLogger logger(&device);
    bool complete = false;
    try {
        complete = logger.Read();
    } catch (const std::exception&) {
        // The pointer's read goes through the interpreter; an error there ends the walk.
    }
    (void)complete;
    const auto events = logger.GetEvents();
    fuzz::Require(logger.Entries().size() <= SLogger::RingEntries, "one entry per ring slot");
    fuzz::Require(events.size() <= logger.Entries().size(), "no more events than entries");
    fuzz::Require(net.Requests <= MaxRequests, "the ring is read at most once round");
    for (const auto& [time, state] : events)
        fuzz::Require(time.size() <= 32 && state.size() <= 4096, "an event's texts are bounded");
    DeviceGeneration = 0;
    return 0;
}
