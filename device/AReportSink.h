#pragma once
// What the command interpreter hands labelled values to while a report is open: a parameter or
// event-log workbook, or an archive report thread during its header pass. The report classes
// implement it; the device only queues.

#include <cstdint>
#include <string>

class AReportSink {
  public:
    virtual ~AReportSink() = default;
    virtual void QueueText(const std::string& rangeName, const std::string& text) = 0;
    virtual void QueueInt(const std::string& rangeName, std::int32_t value) = 0;
    virtual void QueueFloat(const std::string& rangeName, double value) = 0;
    // A value the device keeps as a float; a sink that keeps no such difference takes it
    // widened.
    virtual void QueueSingle(const std::string& rangeName, float value) {
        QueueFloat(rangeName, value);
    }
};
