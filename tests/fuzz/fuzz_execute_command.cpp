// Runs the command interpreter over a request list against a device whose answers come from the
// fuzz input. The catalogue holds every one of the 27 value types twice, on the register path
// and on the memory path (with a report label), besides a masked entry and one in the registers
// the link zeroes. The input: the device generation and attempt count, the request list (one
// run, a command a line), then the device's answers. Whatever the device answers, the
// interpreter neither crashes nor shows more than a bounded text, its value views stay inside
// the blocks they look at, and every value it queues goes to a range of a catalogue label.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "device/ADevice.h"
#include "device/AFileRecord.h"
#include "fuzz/FuzzSupport.h"
#include "link/ADeviceSet.h"
#include "platform/NumberText.h"

namespace {

// The longest result one command may show: a memory dump of a whole answer is the longest.
constexpr std::size_t MaxResultText = 4096;

std::string CatalogueText() {
    std::ostringstream text;
    for (std::uint8_t code = 1; code <= 27; ++code) {
        const std::string keyword(CatalogueTypeKeyword(code));
        text << "r" << int(code) << " " << 100 + 4 * code << " " << keyword << "\r\n";
        text << "m" << int(code) << " " << 1001 + 7 * code << " " << keyword << " _m" << int(code)
             << "\r\n";
    }
    text << "bits 300:12 char\r\nzeroed 0x8004 int\r\n";
    return text.str();
}

class CheckedSink : public AReportSink {
public:
    // The types that always read memory queue under the entry's label even when it has none.
    explicit CheckedSink(const std::vector<AFileRecord>& catalogue) {
        for (const AFileRecord& entry : catalogue)
            labels_.insert(entry.Label);
    }
    void QueueText(const std::string& range, const std::string& text) override {
        Check(range);
        fuzz::Require(text.size() <= MaxResultText, "a queued text is bounded");
    }
    void QueueInt(const std::string& range, std::int32_t) override { Check(range); }
    void QueueFloat(const std::string& range, double) override { Check(range); }

private:
    // A value goes to the entry's label, or to one of the numbered ranges after it that a
    // type of several values fills.
    void Check(const std::string& range) const {
        const bool named = std::any_of(labels_.begin(), labels_.end(), [&](const std::string& l) {
            return range.compare(0, l.size(), l) == 0 &&
                   range.find_first_not_of("0123456789", l.size()) == std::string::npos;
        });
        fuzz::Require(named, "a value is queued to a label of the catalogue");
    }
    std::set<std::string> labels_;
};

bool ViewsInside(const ADevice& device) {
    const auto* bytes = device.ValueBytes();
    const auto* registers = device.Registers.Data.data();
    const auto* writes = reinterpret_cast<const std::uint8_t*>(device.WriteBlock.Values.data());
    const auto inside = [&](const std::uint8_t* start, std::size_t size) {
        return bytes >= start && bytes + device.ValueSize() <= start + size;
    };
    return bytes == nullptr || inside(registers, device.Registers.Data.size()) ||
           inside(writes, sizeof device.WriteBlock.Values);
}

struct Fixture {
    Fixture() : settings(fuzz::ScratchSettings()) {
        fuzz::WriteScratchFile("Interp.txt", CatalogueText());
    }
    std::unique_ptr<ADeviceSet> settings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.Byte();
    DeviceGeneration = mode & 3;
    fixture.settings->Retries = 1 + ((mode >> 2) & 1);
    platform::SetDecimalSeparator((mode & 8) ? ',' : '.');
    const std::string list = input.Text(input.Byte());

    fuzz::ServedNet net(fixture.settings.get(), input);
    ADevice device(&net, fixture.settings.get(), "Interp.txt");
    CheckedSink sink(device.Catalogue);
    if (mode & 16)
        device.ReportSink = &sink;

    std::istringstream lines(list);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        try {
            device.ExecuteCommand(line);
        } catch (const std::exception&) {
            // A number after "=" that is none, an empty name, a product text without a version:
            // the request loop takes any error for a lost connection and stops.
            break;
        }
        fuzz::Require(device.ResultText.size() <= MaxResultText, "a result text is bounded");
        fuzz::Require(ViewsInside(device), "the value views stay inside their block");
    }
    DeviceGeneration = 0;
    MaskedRangeFlag = false;
    return 0;
}
