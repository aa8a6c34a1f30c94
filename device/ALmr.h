#pragma once
// The heat-meter family of ADevice: its archive protocol (one 80-byte record per request,
// functions 0x41 to 0x44 carrying the record's date), the records of one read and the period
// records built from consecutive records, the device totals read at the end of a read, and the
// hand-over of all of it to the heat-meter report thread and the text reports.
//
// Everything here runs on the window thread. The report thread only receives copies.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/ADevice.h"
#include "device/AEggLMR.h"

class AExcelManLMR;

// The 85 header parameters a report reads before the records, in reading order; each name is
// zero-terminated within its slot of 6 bytes. The parameter workbook reads them too.
inline constexpr char LmrHeaderParamNames[85][6] = {
    "G1dog", "G2dog", "D1",    "D2",    "L1",    "L2",    "Z1",    "Z2",    "Lk1",   "Lk2",
    "K1",    "K2",    "G1min", "G2min", "Go1",   "Go2",   "a1",    "a2",    "B3",    "B4",
    "B5",    "B6",    "G3dog", "G4dog", "G5dog", "G6dog", "G3min", "G4min", "G5min", "G6min",
    "Nn3",   "Nn4",   "Nn5",   "Nn6",   "G1e1",  "G1t1",  "G1e2",  "G1t2",  "G1e3",  "G1t3",
    "G1e4",  "G1t4",  "G2e1",  "G2t1",  "G2e2",  "G2t2",  "G2e3",  "G2t3",  "G2e4",  "G2t4",
    "T1dog", "T2dog", "T3dog", "T4dog", "T1cm",  "T2cm",  "T3cm",  "T4cm",  "Th",    "P1max",
    "P2max", "P3max", "P4max", "P1dog", "P2dog", "P3dog", "P4dog", "Ph",    "QG",    "QT",
    "App",   "WSTim", "PTS",   "Schm",  "Brate", "2min",  "NAddr", "Tmpl1", "Tmpl2", "Mdbs",
    "AHour", "ADay",  "tg",    "clock", "Lmr"};

// The accumulator of one period of archive records.
struct APeriodSumLMR {
    // Sums of the flows, masses and energies; NSLow and NSHigh OR-ed; NSTime summed (held at
    // 65535 rather than wrapping). After Close: the period record itself.
    AEggDataLMR Data;
    std::array<double, 4> TSum{};
    std::array<double, 4> PSum{};
    double TxSum = 0;
    std::int32_t Missing = 0;  // records of the period the device did not hold
    std::uint8_t Kind = 0;     // archive kind whose constants Add and Close use

    APeriodSumLMR() { Reset(); }

    // Clears the sums and the missing count; the kind stays.
    void Reset();
    void Add(const AEggDataLMR& record);
    // Turns the sums of a period of n records into the period record in Data.
    void Close(std::int32_t n);

    // The fault time one missing record stands for, in half-minutes, by kind.
    static std::uint16_t MissingFaultTime(std::uint8_t kind);
};

class ALmr : public ADevice {
public:
    // Room reserved in each record list: a read of up to this many records does not reallocate.
    static constexpr std::size_t ReservedRecords = 1024;

    // The device's answer to one archive request.
    struct ARecordBuffer {
        AEggDataLMR Data;
        // Second, minute, hour, day, month, two-digit year of the position asked for.
        std::array<std::uint8_t, 6> Date{};
        // 0 success, 128 not sent, 129 no answer after the last attempt, or the exception
        // answer's first byte.
        std::uint8_t Status = 0;
        std::uint8_t ByteCount = 0;  // the answer's byte count, as it came
    };

    // Link and settings stay the caller's.
    ALmr(ANet* link, ADeviceSet* settings, const std::string& catalogueName);
    // Ends and joins a report thread that still runs before anything else goes.
    ~ALmr() override;

    bool ReadArchiveRecord(AClock& position) override;
    void BeginArchiveRead(AClock start, bool forward, platform::MessageTarget* window) override;
    void EndArchiveRead() override;
    std::uint8_t GetArchiveMode() override;

    // One archive request for buffer.Date; false with buffer.Status set when it failed.
    bool RequestArchiveRecord(ARecordBuffer& buffer);
    // The report header and the header parameters, through the report sink.
    void WriteHeaderParams(const ADeviceHead& head);

    // The function byte of an archive request: generation 0 asks 0x41 for every kind.
    static std::uint8_t ArchiveFunction(std::uint8_t kind, std::uint8_t generation);

    std::vector<AEggLMR> Records;        // the records of the current (or last) read
    std::vector<AEggLMR> PeriodRecords;  // the period records of the current read
    std::unique_ptr<AExcelManLMR> ReportThread;
    ARecordBuffer RecordBuffer;
    APeriodSumLMR PeriodSum;
    std::int32_t PeriodCount = 0;       // records read in the current period
    std::int32_t RecordsPerPeriod = 0;  // records that close a period; 0: no periods
    std::uint8_t Forward = 0;           // 1 forward in time, 0 backward
    AClock PeriodStart;                 // position of the first record of the current period

private:
    // Records per period of the read's kind, from a position in the read's direction.
    std::int32_t PeriodLength(const AClock& from) const;
    // Ends, joins and drops the report thread, if any.
    void EndReportThread();
    // Points ExcelTemplatePath at a template of the program's folder and makes a report thread
    // over it, not yet running.
    void MakeReportThread(const std::string& templateName);
    // Lets the report thread run and waits until its workbook is open (or has failed to open).
    void StartReportThread();
    void ReadTotals(AAccumLMR& totals);
    void WriteTextReports();

    // Set when BeginArchiveRead turned the read down: nothing of it is requested or reported.
    bool refused_ = false;
};
