#include "device/ALmr.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <span>

#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "reports/AExcelManLMR.h"
#include "reports/ATextReportFile.h"
#include "reports/NotepadManLMR.h"

namespace {

// Room for the longest answer a link can hand back.
constexpr int AnswerCapacity = 512;
// The longest wait for the report thread to open its workbook.
constexpr unsigned WorkbookWaitMs = 20000;

const char* const ArchiveCaption = "Чтение архива";

std::uint16_t SaturatingAdd(std::uint16_t sum, std::uint32_t add) {
    const std::uint32_t total = std::uint32_t{sum} + add;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(total, 0xFFFF));
}

// The program folder is the current directory; templates and text reports live there.
std::string ProgramFolderPath(const std::string& name) {
    std::error_code error;
    return std::filesystem::current_path(error).string() + "/" + name;
}

}  // namespace

// --- period accumulator ------------------------------------------------------------------------

std::uint16_t APeriodSumLMR::MissingFaultTime(std::uint8_t kind) {
    switch (kind) {
        case AClock::TwoMinute:
            return 4;
        case AClock::Hourly:
            return 120;
        case AClock::Daily:
            return 2880;
        default:
            return 0;
    }
}

void APeriodSumLMR::Reset() {
    Data.Clear();
    TSum.fill(0);
    PSum.fill(0);
    TxSum = 0;
    Missing = 0;
}

void APeriodSumLMR::Add(const AEggDataLMR& record) {
    if (IsNoData(record)) {
        // A record the device did not hold counts as fault time for all of its length.
        ++Missing;
        Data.NSTime = SaturatingAdd(Data.NSTime, MissingFaultTime(Kind));
        return;
    }
    for (auto flow : AEggDataLMR::Flows)
        Data.*flow += record.*flow;
    for (auto mass : AEggDataLMR::Masses)
        Data.*mass += record.*mass;
    Data.E1 += record.E1;
    Data.E2 += record.E2;
    for (std::size_t k = 0; k < 4; ++k) {
        TSum[k] += record.*AEggDataLMR::Temperatures[k];
        PSum[k] += record.*AEggDataLMR::Pressures[k];
    }
    TxSum += record.Tx;
    Data.NSLow |= record.NSLow;
    Data.NSHigh |= record.NSHigh;
    Data.NSTime = SaturatingAdd(Data.NSTime, record.NSTime);
}

void APeriodSumLMR::Close(std::int32_t n) {
    const std::int32_t present = n - Missing;
    if (present <= 0) {
        Data.MarkNoData();
        return;
    }
    // Two-minute flows, masses and energies become averages over the whole hour; longer
    // periods keep their sums.
    if (Kind == AClock::TwoMinute) {
        const float divisor = static_cast<float>(n);
        for (auto flow : AEggDataLMR::Flows)
            Data.*flow /= divisor;
        for (auto mass : AEggDataLMR::Masses)
            Data.*mass /= divisor;
        Data.E1 /= divisor;
        Data.E2 /= divisor;
    }
    // Temperatures, pressures and Tx are means of the records that are there: a missing record
    // has no temperature, and counting it as zero would report a fraction of the real one.
    for (std::size_t k = 0; k < 4; ++k) {
        Data.*AEggDataLMR::Temperatures[k] = static_cast<std::uint16_t>(TSum[k] / present);
        Data.*AEggDataLMR::Pressures[k] = static_cast<std::uint16_t>(PSum[k] / present);
    }
    Data.Tx = static_cast<std::uint8_t>(TxSum / present);
}

// --- device ------------------------------------------------------------------------------------

ALmr::ALmr(ANet* link, ADeviceSet* settings, const std::string& catalogueName)
    : ADevice(link, settings, catalogueName) {
    RecordBuffer = ARecordBuffer{};
    Records.reserve(ReservedRecords);
    PeriodRecords.reserve(ReservedRecords);
    RequestListFile = "ParamListLMR.txt";
}

ALmr::~ALmr() {
    // The thread may still hold the device's attention through the report sink; it goes first.
    EndReportThread();
}

std::uint8_t ALmr::ArchiveFunction(std::uint8_t kind, std::uint8_t generation) {
    if (generation == 0)
        return 0x41;
    switch (kind) {
        case AClock::TwoMinute:
            return 0x44;
        case AClock::Daily:
            return 0x42;
        case AClock::Monthly:
            return 0x43;
        default:
            return 0x41;
    }
}

bool ALmr::RequestArchiveRecord(ARecordBuffer& buffer) {
    buffer.Status = 0;
    if (!Settings) {
        buffer.Status = StatusNotSent;
        return false;
    }
    const std::uint8_t request[7] = {
        Settings->SlaveAddress, ArchiveFunction(ArchiveKind, DeviceGeneration),
        buffer.Date[1],         buffer.Date[2],
        buffer.Date[3],         buffer.Date[4],
        buffer.Date[5]};
    std::uint8_t answer[AnswerCapacity];
    if (!RequestArchiveAnswer(request, int(AEggDataLMR::Size), answer, AnswerCapacity,
                              &buffer.Status))
        return false;
    buffer.ByteCount = answer[2];
    buffer.Data = AEggDataLMR::FromWire(
        std::span<const std::uint8_t, AEggDataLMR::Size>(answer + 3, AEggDataLMR::Size));
    return true;
}

bool ALmr::ReadArchiveRecord(AClock& position) {
    if (refused_)
        return false;
    if (PeriodCount == 0)
        PeriodStart = position;
    position.GetRaw(RecordBuffer.Date.data());
    if (!RequestArchiveRecord(RecordBuffer))
        return false;
    // From generation 1 on the fault time is halved on receipt, so the reports show it as they
    // stand; the monthly archive keeps the device's value.
    if (DeviceGeneration >= 1 && ArchiveKind != AClock::Monthly)
        RecordBuffer.Data.NSTime = static_cast<std::uint16_t>(RecordBuffer.Data.NSTime >> 1);

    PeriodSum.Kind = ArchiveKind;
    PeriodSum.Add(RecordBuffer.Data);
    Records.emplace_back(RecordBuffer.Data, position);
    if (ReportThread)
        ReportThread->AddRecord(RecordBuffer.Data, position);

    if (++PeriodCount == RecordsPerPeriod) {
        PeriodCount = 0;
        PeriodSum.Close(RecordsPerPeriod);
        PeriodRecords.emplace_back(PeriodSum.Data, PeriodStart);
        if (ArchiveKind == AClock::Daily)
            RecordsPerPeriod = PeriodLength(position);
        PeriodSum.Reset();
    }
    return true;
}

std::int32_t ALmr::PeriodLength(const AClock& from) const {
    switch (ArchiveKind) {
        case AClock::TwoMinute:
            return 30;
        case AClock::Hourly:
            return 24;
        case AClock::Daily:
            return PeriodsInMonth(from, Forward != 0);
        default:
            return 0;  // the monthly archive has no periods
    }
}

void ALmr::MakeReportThread(const std::string& templateName) {
    ExcelTemplatePath = ProgramFolderPath(templateName);
    ReportThread = std::make_unique<AExcelManLMR>(templateName);
    ReportThread->ProgressWindow = ProgressWindow;
}

void ALmr::StartReportThread() {
    ReportThread->Resume();
    // Whether the workbook opened or not, the read goes on; the wait only keeps the records from
    // piling up before the thread can take them.
    platform::NamedEvent::Open(NowExcelIsMadeEventName, true, false)->WaitFor(WorkbookWaitMs);
}

void ALmr::EndReportThread() {
    if (ReportSink != nullptr && ReportSink == ReportThread.get())
        ReportSink = nullptr;
    if (!ReportThread)
        return;
    ReportThread->Terminate();
    ReportThread->WaitFor();
    ReportThread.reset();
}

void ALmr::BeginArchiveRead(AClock start, bool forward, platform::MessageTarget* window) {
    // A read begun again without its end: the earlier report is finished first.
    EndReportThread();
    refused_ = false;
    // The kind picks the request, the period length and the fault-time table; one outside them
    // (an archive file's header can name any) is turned down before anything uses it.
    if (RefuseUnknownArchiveKind(start)) {
        refused_ = true;
        return;
    }

    ProgressWindow = window;
    PeriodCount = 0;
    Forward = forward ? 1 : 0;
    RecordsPerPeriod = PeriodLength(start);
    PeriodSum.Reset();

    Records.clear();
    PeriodRecords.clear();

    MakeReportThread(Settings ? Settings->LmrDetailTemplate : std::string());
    ReportThread->SetSaveName(ReportFileName);
    ReportSink = ReportThread.get();
    StartReportThread();

    const std::uint32_t n = static_cast<std::uint32_t>(RecordCount);
    const std::uint32_t maximum = (n + n / 24) * 26;
    platform::PostMessage(window, WM_REPORTPROGRESS, 0, static_cast<std::intptr_t>(maximum));

    if (ReadParamsFirst)
        WriteHeaderParams(Head);
}

void ALmr::WriteHeaderParams(const ADeviceHead& head) {
    if (ReportSink) {
        ReportSink->QueueText("_Device", "ЛМР-1");
        ReportSink->QueueInt("_SerialNo", static_cast<std::int32_t>(head.SerialNumber));
        ReportSink->QueueText("_Firmware", head.Product);
    }
    ExecuteCommand("Eeprom");
    // The values read on the memory path reach the report under their catalogue labels.
    for (const char* name : LmrHeaderParamNames) {
        ExecuteCommand(name);
        platform::ProcessMessages();
    }
}

void ALmr::ReadTotals(AAccumLMR& totals) {
    struct Group {
        const char* prefix;
        std::span<double> values;
        std::span<std::uint8_t> missing;
        bool runTime;
    };
    const Group groups[] = {{"E", totals.E, totals.EMissing, false},
                            {"V", totals.V, totals.VMissing, false},
                            {"M", totals.M, totals.MMissing, false},
                            {"Tr", totals.Tr, totals.TrMissing, true}};
    // Every total is missing until its own read succeeds: one that fails, and the rest of its
    // group, which are not asked for then, keep no figure whatever the later reads give.
    bool anyRead = false;
    for (const Group& group : groups) {
        std::fill(group.missing.begin(), group.missing.end(), std::uint8_t{1});
        for (std::size_t i = 0; i < group.values.size(); ++i) {
            if (!ExecuteCommand(group.prefix + std::to_string(i + 1)))
                break;
            group.missing[i] = 0;
            anyRead = true;
            if (group.runTime) {
                // Minutes in the low 24 bits; generation 3 counts seconds.
                double hours = (LongValue() & 0x00FFFFFFu) / 60.0;
                if (DeviceGeneration == 3)
                    hours /= 60.0;
                group.values[i] = hours;
            } else {
                // The integer part, then the fraction as a float behind it.
                const double integer = LongValue(0);
                const double fraction = FloatValue(1);
                group.values[i] = std::isfinite(fraction) ? integer + fraction : integer;
            }
        }
    }
    totals.NoData = anyRead ? 0 : 1;
}

void ALmr::WriteTextReports() {
    // The read is over either way: a report file that cannot be made is said, not thrown.
    const auto save = [](const std::vector<AEggLMR>& records, const char* baseName) {
        try {
            SaveLmrTextReport(records, baseName);
        } catch (const EFCreateError& error) {
            platform::MessageBox(error.what(), ArchiveCaption, platform::MbOk);
        }
    };
    save(Records, "lmrminus");
    if (DeviceGeneration == 0)
        save(PeriodRecords, "lmrplus");
}

void ALmr::EndArchiveRead() {
    if (refused_) {
        refused_ = false;
        return;
    }
    AAccumLMR totals;
    // After a failed request, or with the link gone, the device is not asked again.
    if (RecordBuffer.Status == 0 && ActiveNet != nullptr && Link)
        ReadTotals(totals);

    if (Settings && Settings->DisconnectAfterArchive)
        ReleaseActiveNet();  // the device's reference to the link reads null from here on

    if (ReportThread) {
        ReportThread->SetDeviceHead(Head);
        ReportThread->SetTotals(totals);
        WaitReportIdle();
    }
    EndReportThread();

    if (DeviceGeneration == 0) {
        // The period records go to a report of their own, on the general template.
        MakeReportThread(Settings ? Settings->LmrGeneralTemplate : std::string());
        ReportThread->AddRecords(PeriodRecords);
        ReportThread->SetDeviceHead(Head);
        ReportThread->SetTotals(totals);
        StartReportThread();
        WaitReportIdle();
        EndReportThread();
    }

    WriteTextReports();
    PeriodRecords.clear();
    ReportSink = nullptr;
}

std::uint8_t ALmr::GetArchiveMode() {
    ExecuteCommand("aoption");
    const std::uint8_t setting = ByteValue() & 3;
    if (DeviceGeneration == 0) {
        ArchiveKind = setting;
        return ArchiveKind;
    }
    ExecuteCommand("amd_hd");
    DayBoundaryHour = ByteValue(0);
    MonthBoundaryDay = ByteValue(1) == 0 ? 1 : ByteValue(1);
    // The device numbers its settings hourly, daily, monthly, two-minute.
    ArchiveKind = static_cast<std::uint8_t>((setting + 1) & 3);
    return ArchiveKind;
}
