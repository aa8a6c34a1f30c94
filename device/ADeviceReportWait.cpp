// The device's two report operations: waiting for an archive report thread to finish what it was
// handed, and the event-log listing with its workbook.

#include <exception>
#include <map>
#include <memory>
#include <string>

#include "device/ADevice.h"
#include "device/SLogger.h"
#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "reports/AExcelDoc.h"
#include "reports/AExcelMan.h"

namespace {

constexpr int IdleWaitSteps = 2400;
constexpr unsigned IdleWaitStepMs = 100;

constexpr const char* EventLogReadFailedText = "Ошибка чтения журнала событий";

// The event log is listed and exported only for the heat meters whose log layout this program
// knows: a product text naming the family and firmware 2000 to 3000.
bool ListsEventLog(const ADeviceHead& head) {
    return head.Product.find("LMR") != std::string::npos && head.Version >= 2000 &&
           head.Version <= 3000;
}

}  // namespace

bool ADevice::WaitReportIdle() {
    try {
        // Opening by name creates the event unset when no report thread holds it.
        const std::shared_ptr<platform::NamedEvent> idle =
            platform::NamedEvent::Open(ExcelManThreadIdleEventName, true, false);
        // Steps of 100 ms, with the window's messages handled between them, so that the window
        // stays responsive and takes the report's progress messages while it waits.
        for (int step = 0; step < IdleWaitSteps; ++step) {
            if (idle->IsSet())
                return true;
            platform::Sleep(IdleWaitStepMs);
            if (idle->IsSet())
                return true;
            platform::ProcessMessages();
        }
        return false;
    } catch (const std::exception&) {
        platform::MessageBox("Поток завершен некорректно", "Ошибка", platform::MbOk);
        return false;
    }
}

void ADevice::ShowEventLog() {
    if (!Logger)
        return;
    // Reading the pointer goes through the command interpreter, which leaves its own text; a
    // device whose log is not listed shows the previous command's text again.
    const std::string previousText = ResultText;
    const bool complete = Logger->Read();
    const std::map<std::string, std::string> events = Logger->GetEvents();
    if (!ListsEventLog(Head)) {
        ResultText = previousText;
        return;
    }
    // A log that could not be read whole is not listed: the result text says why, and neither a
    // stale list of an earlier read nor a partial one is shown as if it were the log.
    if (!complete) {
        // An exception answer has no status text of its own; the user still learns that the
        // log was not read.
        if (ResultText.empty())
            ResultText = EventLogReadFailedText;
        return;
    }

    AExcelDoc doc(Settings != nullptr ? Settings->LmrDetailTemplate : std::string());
    doc.Open();
    platform::ProcessMessages();
    // Without its rows the log would be written over whatever stands below the first one.
    const bool rows = doc.InsertRows(static_cast<std::int32_t>(events.size()), 4, "_lTime");
    ResultText.clear();
    std::int32_t row = 0;
    for (const auto& [time, state] : events) {
        ResultText += time + " " + state + "\r\n";
        if (rows) {
            doc.WriteRangeOffset("_lTime", row, time);
            doc.WriteRangeOffset("_lState", row, state);
        }
        ++row;
    }
    platform::ProcessMessages();
    doc.SaveAndShow();
    doc.Terminate();
}
