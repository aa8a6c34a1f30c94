#pragma once
// The flowmeter family of ADevice. It reads the flowmeter's archive one record per request
// (functions 0x41 to 0x44 carrying the record's date): 16-byte short records below generation 3,
// 40-byte long records in generation 3. It keeps the records of one read and the period records
// built from them, decides the channel mode from the counters "cnt1" and "cnt2", reads the device
// totals at the end of a read and hands everything to the flowmeter report thread and the text
// reports. Everything runs on the window thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/ADevice.h"
#include "device/AEggDPV.h"

class AExcelManDPV;

// The header parameters an archive report shows, in reading order; each name is zero-terminated
// within its slot of 6 bytes. The main window's parameter command reads the same table.
inline constexpr int DpvHeaderParamCount = 23;
extern const char DpvHeaderParamNames[DpvHeaderParamCount][6];

// The accumulator of one period of records.
struct APeriodSumDPV {
    // Float sums of the flows and 16-bit (wrapping) sums of the fault counts; after Close the
    // period record's long block.
    ALongDataDPV Data;
    // Records of the period the device did not hold.
    std::int32_t Missing = 0;
    // Sums of X1 and X2 of short records (16-bit, wrapping).
    std::array<std::uint16_t, 2> XSum{};

    APeriodSumDPV() { Reset(); }
    void Reset();
    // A short record: G1, G2 to the flow sums, X1, X2 to XSum, Y1, Y2 to NS1, NS2. A record
    // without data only counts as missing.
    void AddShort(const AShortDataDPV& record);
    // A long record: G1..G4 and NS1..NS4. G5, G6 and the pressures are not summed.
    void AddLong(const ALongDataDPV& record);
    // Ends a period of n records; a period whose every record was missing becomes a record
    // without data. Flows and fault counts stay sums.
    void Close(std::int32_t n);
    // The sums in the short layout, which is the one the reports of the short generations read:
    // the flow sums, XSum as X1, X2 and the sums of Y1, Y2.
    AShortDataDPV ShortSums() const;
};

class ADpv : public ADevice {
public:
    // The record buffer of one archive request.
    struct ArchiveRecordBuffer {
        AShortDataDPV Short;
        ALongDataDPV Long;
        // Second, minute, hour, day, month, two-digit year of the position asked for.
        std::array<std::uint8_t, 6> Date{};
        std::uint8_t Status = 0;
        // The answer's byte-count byte.
        std::uint8_t ByteCount = 0;
        // The block in use: the long one for a device made while DeviceGeneration was 3.
        bool UsesLong = false;
    };

    // Link and settings stay the caller's. DeviceGeneration must be set before: it chooses the
    // record block for the life of the device.
    ADpv(ANet* link, ADeviceSet* settings, const std::string& catalogueName);
    // Ends and joins a report thread that still runs before anything else goes.
    ~ADpv() override;

    // --- the archive operations ---
    bool ReadArchiveRecord(AClock& position) override;
    void BeginArchiveRead(AClock start, bool forward, platform::MessageTarget* window) override;
    void EndArchiveRead() override;
    std::uint8_t GetArchiveMode() override;

    // --- the steps ---
    // One archive request for buffer.Date; false with the buffer's status 128 (not sent), 129
    // (no answer, or no answer that carries a whole record) or the exception answer's first
    // byte.
    bool RequestArchiveRecord(ArchiveRecordBuffer& buffer);
    bool ReadShortRecord(const AClock& position);
    bool ReadLongRecord(const AClock& position);
    // The report header through the report sink, then "Eeprom" and the header parameters.
    void WriteHeaderParams(const ADeviceHead& head);

    // The function byte of an archive request of this kind.
    static std::uint8_t ArchiveFunction(std::uint8_t kind);
    // The records that close a period of the kind, from a position in a direction; 0: the kind
    // forms no periods.
    static std::int32_t PeriodLength(std::uint8_t kind, const AClock& from, bool forward);

    std::vector<AEggDPV> Records;        // the records of the current read, in reading order
    std::vector<AEggDPV> PeriodRecords;  // the period records of the current read
    std::unique_ptr<AExcelManDPV> ReportThread;  // null outside a read
    std::uint8_t ChannelMode = 0;  // 1 or 2 from the counters; stays 0 in generation 3
    ArchiveRecordBuffer RecordBuffer;
    APeriodSumDPV PeriodSum;
    std::int32_t PeriodCount = 0;
    std::int32_t RecordsPerPeriod = 0;
    std::uint8_t Forward = 0;
    AClock PeriodStart;
    // The totals of the last read, as they were handed to the report.
    AAccumDPV Totals;

private:
    // Lets a report thread finish what it was handed, then ends and deletes it.
    void EndReportThread();
    // Whether the current read was refused at its start (an archive kind that is none).
    bool refused_ = false;
};
