#include "device/ADpv.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

#include "platform/Hooks.h"
#include "platform/NamedEvent.h"
#include "reports/AExcelManDPV.h"
#include "reports/NotepadManDPV.h"

const char DpvHeaderParamNames[DpvHeaderParamCount][6] = {
    "G1dog", "G2dog", "D1", "D2", "L1",  "L2",    "Z1",    "Z2",   "Lk1",   "Lk2",  "K1",   "K2",
    "Go1",   "Go2",   "a1", "a2", "App", "Brate", "NAddr", "Mdbs", "AHour", "ADay", "clock"};

namespace {

constexpr unsigned WorkbookOpenWaitMs = 20000;
constexpr std::size_t ReservedRecords = 2048;
// Address, function, byte count, at most 255 data bytes, the checksum.
constexpr int AnswerCapacity = 3 + 255 + 2;

constexpr const char* ArchiveCaption = "Чтение архива";
constexpr const char* DeviceText = "ДПВ5ЛС-1";

// The most archive kinds a device can be asked for: two-minute, hourly, daily, monthly.
constexpr std::uint8_t LastArchiveKind = 3;

std::string TemplatePathOf(const std::string& templateName) {
    return std::filesystem::current_path().string() + "/" + templateName;
}

void WaitWorkbookMade() {
    // The outcome is not consulted: without a workbook the read goes on, and the text reports
    // are still written.
    platform::NamedEvent::Open(NowExcelIsMadeEventName, true, false)->WaitFor(WorkbookOpenWaitMs);
}

}  // namespace

// --- the period accumulator -----------------------------------------------------------------

void APeriodSumDPV::Reset() {
    Data.Clear();
    XSum = {0, 0};
    Missing = 0;
}

void APeriodSumDPV::AddShort(const AShortDataDPV& record) {
    if (IsNoData(record)) {
        ++Missing;
        return;
    }
    Data.G1 += record.G1;
    Data.G2 += record.G2;
    XSum[0] = std::uint16_t(XSum[0] + record.X1);
    XSum[1] = std::uint16_t(XSum[1] + record.X2);
    Data.NS1 = std::uint16_t(Data.NS1 + record.Y1);
    Data.NS2 = std::uint16_t(Data.NS2 + record.Y2);
}

void APeriodSumDPV::AddLong(const ALongDataDPV& record) {
    if (IsNoData(record)) {
        ++Missing;
        return;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        Data.*ALongDataDPV::Flows[k] += record.*ALongDataDPV::Flows[k];
        auto& sum = Data.*ALongDataDPV::FaultTimes[k];
        sum = std::uint16_t(sum + record.*ALongDataDPV::FaultTimes[k]);
    }
}

void APeriodSumDPV::Close(std::int32_t n) {
    if (Missing == n)
        Data.MarkNoData();
}

AShortDataDPV APeriodSumDPV::ShortSums() const {
    AShortDataDPV sums;
    sums.G1 = Data.G1;  // carries the no-data mark of an all-missing period along
    sums.G2 = Data.G2;
    sums.X1 = XSum[0];
    sums.X2 = XSum[1];
    sums.Y1 = Data.NS1;
    sums.Y2 = Data.NS2;
    return sums;
}

// --- the device -------------------------------------------------------------------------------

ADpv::ADpv(ANet* link, ADeviceSet* settings, const std::string& catalogueName)
    : ADevice(link, settings, catalogueName) {
    RecordBuffer.UsesLong = DeviceGeneration == 3;
    Records.reserve(ReservedRecords);
    PeriodRecords.reserve(ReservedRecords);
    RequestListFile = "ParamListDPV.txt";
    ChannelMode = 0;
}

ADpv::~ADpv() {
    // A report thread must not outlive the records and the sink it was made for.
    ReportSink = nullptr;
    if (ReportThread) {
        ReportThread->Terminate();
        ReportThread->WaitFor();
        ReportThread.reset();
    }
}

std::uint8_t ADpv::ArchiveFunction(std::uint8_t kind) {
    static constexpr std::uint8_t byKind[] = {0x44, 0x41, 0x42, 0x43};
    if (DeviceGeneration == 0 || kind > LastArchiveKind)
        return 0x41;
    return byKind[kind];
}

std::int32_t ADpv::PeriodLength(std::uint8_t kind, const AClock& from, bool forward) {
    switch (kind) {
        case AClock::TwoMinute:
            return 30;  // an hour
        case AClock::Hourly:
            return 24;  // a day
        case AClock::Daily:
            return PeriodsInMonth(from, forward);  // a month
        default:
            return 0;  // the monthly archive forms no periods
    }
}

bool ADpv::RequestArchiveRecord(ArchiveRecordBuffer& buffer) {
    const std::uint8_t request[7] = {Settings ? Settings->SlaveAddress : std::uint8_t(0),
                                     ArchiveFunction(ArchiveKind),
                                     buffer.Date[1],
                                     buffer.Date[2],
                                     buffer.Date[3],
                                     buffer.Date[4],
                                     buffer.Date[5]};
    const int recordBytes = int(buffer.UsesLong ? ALongDataDPV::Size : AShortDataDPV::Size);
    buffer.Status = 0;
    if (!Settings) {
        buffer.Status = StatusNotSent;
        return false;
    }
    std::uint8_t answer[AnswerCapacity];
    if (!RequestArchiveAnswer(request, recordBytes, answer, AnswerCapacity, &buffer.Status))
        return false;
    buffer.ByteCount = answer[2];
    if (buffer.UsesLong) {
        buffer.Long = ALongDataDPV::FromWire(
            std::span<const std::uint8_t, ALongDataDPV::Size>(answer + 3, ALongDataDPV::Size));
    } else {
        buffer.Short = AShortDataDPV::FromWire(
            std::span<const std::uint8_t, AShortDataDPV::Size>(answer + 3, AShortDataDPV::Size));
    }
    return true;
}

bool ADpv::ReadArchiveRecord(AClock& position) {
    if (refused_)
        return false;
    return RecordBuffer.UsesLong ? ReadLongRecord(position) : ReadShortRecord(position);
}

bool ADpv::ReadShortRecord(const AClock& position) {
    if (PeriodCount == 0)
        PeriodStart = position;
    position.GetRaw(RecordBuffer.Date.data());
    if (!RequestArchiveRecord(RecordBuffer))
        return false;
    AShortDataDPV& data = RecordBuffer.Short;
    // A generation-0 device leaves its counters undefined in a record it does not hold; the
    // reports show such a record with full counters.
    if (DeviceGeneration == 0 && IsNoData(data))
        data.X1 = data.X2 = data.Y1 = data.Y2 = 270;
    PeriodSum.AddShort(data);
    Records.emplace_back(data, position);
    if (ReportThread)
        ReportThread->AddShortRecord(data, position);

    if (++PeriodCount == RecordsPerPeriod) {
        PeriodCount = 0;
        PeriodSum.Close(RecordsPerPeriod);
        AEggDPV period(PeriodSum.Data, PeriodStart);
        // The reports of the short generations read the short block.
        period.Short = PeriodSum.ShortSums();
        PeriodRecords.push_back(period);
        if (ArchiveKind == AClock::Daily)
            RecordsPerPeriod = PeriodLength(ArchiveKind, position, Forward != 0);
        PeriodSum.Reset();
    }
    return true;
}

bool ADpv::ReadLongRecord(const AClock& position) {
    if (PeriodCount == 0)
        PeriodStart = position;
    position.GetRaw(RecordBuffer.Date.data());
    if (!RequestArchiveRecord(RecordBuffer))
        return false;
    const ALongDataDPV& data = RecordBuffer.Long;
    PeriodSum.AddLong(data);
    Records.emplace_back(data, position);
    if (ReportThread)
        ReportThread->AddLongRecord(data, position);

    if (++PeriodCount == RecordsPerPeriod) {
        PeriodCount = 0;
        PeriodSum.Close(RecordsPerPeriod);
        PeriodRecords.emplace_back(PeriodSum.Data, PeriodStart);
        if (ArchiveKind == AClock::Daily)
            RecordsPerPeriod = PeriodLength(ArchiveKind, position, Forward != 0);
        PeriodSum.Reset();
    }
    return true;
}

void ADpv::BeginArchiveRead(AClock start, bool forward, platform::MessageTarget* window) {
    // A read that was never ended leaves no thread behind.
    EndReportThread();
    refused_ = false;
    // The kind indexes the request and period tables below, and the start cursor steps by its
    // own kind; a kind that is none is refused before anything is asked for it.
    if (RefuseUnknownArchiveKind(start)) {
        refused_ = true;
        return;
    }

    ProgressWindow = window;
    PeriodCount = 0;
    Forward = forward ? 1 : 0;
    RecordsPerPeriod = PeriodLength(ArchiveKind, start, forward);
    PeriodStart = start;
    PeriodSum.Reset();

    Records.clear();
    PeriodRecords.clear();

    if (DeviceGeneration < 3) {
        // The outcomes are not consulted: the views then hold what they held.
        ExecuteCommand("cnt1");
        const int first = WordValue();
        ExecuteCommand("cnt2");
        const int second = WordValue();
        ChannelMode = std::abs(first - second) <= 1 ? 2 : 1;
    }

    const std::string templateName = Settings ? Settings->DpvDetailTemplate : std::string();
    ExcelTemplatePath = TemplatePathOf(templateName);
    ReportThread = std::make_unique<AExcelManDPV>(templateName, ArchiveKind, ChannelMode);
    ReportThread->ProgressWindow = window;
    ReportThread->Resume();
    ReportSink = ReportThread.get();
    WaitWorkbookMade();

    const std::uint32_t n = std::uint32_t(RecordCount);
    const std::uint32_t perRecord = DeviceGeneration == 3 ? 15 : 5;
    platform::PostMessage(window, WM_REPORTPROGRESS, 0,
                          std::intptr_t(std::uint32_t((n + n / 24) * perRecord)));

    if (ReadParamsFirst)
        WriteHeaderParams(Head);
}

void ADpv::WriteHeaderParams(const ADeviceHead& head) {
    if (ReportSink) {
        ReportSink->QueueText("_Device", DeviceText);
        ReportSink->QueueText("_Firmware", head.Product);
    }
    // Outcomes are not consulted: what the interpreter read reaches the workbook under its
    // catalogue label, and a failed read shows in its result text.
    ExecuteCommand("Eeprom");
    for (const char* name : DpvHeaderParamNames) {
        ExecuteCommand(name);
        platform::ProcessMessages();
    }
}

void ADpv::EndReportThread() {
    if (!ReportThread)
        return;
    ReportSink = nullptr;
    ReportThread->Terminate();
    ReportThread->WaitFor();
    ReportThread.reset();
}

void ADpv::EndArchiveRead() {
    if (refused_) {
        refused_ = false;
        return;
    }

    // Totals: a value whose read fails is 0, never what the views held from an earlier read,
    // and it is marked missing on its own; the totals read around it still hold.
    AAccumDPV totals;
    const std::size_t channels = DeviceGeneration == 3 ? 4 : 2;
    if (ActiveNet != nullptr) {
        totals.VMissing.fill(1);
        totals.TrMissing.fill(1);
        bool anyRead = false;
        for (std::size_t i = 0; i < channels; ++i) {
            const std::string k = std::to_string(i + 1);
            if (ExecuteCommand("V" + k)) {
                // The integer part, and the fraction as the device keeps it; a fraction that is
                // no number leaves the integer part alone.
                const double whole = LongValue(0);
                const float fraction = FloatValue(1);
                totals.V[i] = std::isfinite(fraction) ? whole + double(fraction) : whole;
                totals.VMissing[i] = 0;
                anyRead = true;
            }
            if (!ExecuteCommand("Tr" + k))
                break;
            totals.Tr[i] = FloatValue(0);
            totals.TrMissing[i] = 0;
            anyRead = true;
        }
        totals.NoData = anyRead ? 0 : 1;
    }

    Totals = totals;

    if (Settings && Settings->DisconnectAfterArchive) {
        // The device's link reference reads null from here on, so nothing reaches the released
        // link.
        ReleaseActiveNet();
    }

    if (ReportThread) {
        ReportThread->SetTotals(totals);
        WaitReportIdle();
    }
    EndReportThread();

    if (DeviceGeneration == 0) {
        // The general archive: a second workbook over the period records.
        const std::string templateName = Settings ? Settings->DpvGeneralTemplate : std::string();
        ExcelTemplatePath = TemplatePathOf(templateName);
        ReportThread = std::make_unique<AExcelManDPV>(templateName, std::int32_t(ArchiveKind) + 3,
                                                      ChannelMode);
        ReportThread->ProgressWindow = ProgressWindow;
        ReportThread->AddRecords(PeriodRecords);
        ReportThread->SetTotals(totals);
        ReportThread->Resume();
        WaitWorkbookMade();
        WaitReportIdle();
        EndReportThread();
    }

    // The text reports are written whether or not a workbook could be made. A file that cannot
    // be created is said, and the read still finishes.
    const auto save = [](const std::vector<AEggDPV>& records, const char* baseName, int index) {
        try {
            SaveDpvTextReport(records, baseName, index);
        } catch (const std::exception& error) {
            platform::MessageBox(error.what(), ArchiveCaption, platform::MbOk);
        }
    };
    save(Records, "lmrhour", ArchiveKind);
    if (DeviceGeneration == 0)
        save(PeriodRecords, "lmrplus", ArchiveKind + 3);

    PeriodRecords.clear();
}

std::uint8_t ADpv::GetArchiveMode() {
    ExecuteCommand("aoption");
    const std::uint8_t option = ByteValue(0);
    if (DeviceGeneration == 0) {
        // The device's 0 is the hourly archive, 1 the daily, 2 the monthly; anything else is no
        // archive this program can read, and it must not become a kind.
        if (option > LastArchiveKind - 1) {
            platform::MessageBox(
                "Прибор сообщил неизвестный тип архива (aoption = " + std::to_string(option) + ").",
                ArchiveCaption, platform::MbOk);
            return ArchiveKind;
        }
        ArchiveKind = std::uint8_t(option + 1);
        return ArchiveKind;
    }
    ArchiveKind = DeviceGeneration == 3 ? std::uint8_t((option + 1) & 3) : std::uint8_t(option & 3);
    ExecuteCommand("amd_hd");
    DayBoundaryHour = ByteValue(0);
    MonthBoundaryDay = ByteValue(1);
    return ArchiveKind;
}
