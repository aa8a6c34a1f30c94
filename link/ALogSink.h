#pragma once
// Where a link's exchange log goes: the memo of the exchange-log window in the program, a
// recording list in tests. The link only appends lines.

#include <string>

class ALogSink {
  public:
    virtual ~ALogSink() = default;
    virtual void AddLine(const std::string& line) = 0;  // UTF-8
};
