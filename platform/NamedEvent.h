#pragma once
// Process-local named events with the Win32 lifetime: opening a name that is already open gives
// the same event; the event lives while anyone holds it.

#include <memory>
#include <string>

namespace platform {

class NamedEvent {
public:
    // Opens the event of that name, creating it (with the given reset mode and initial state)
    // when nobody holds it.
    static std::shared_ptr<NamedEvent> Open(const std::string& name, bool manualReset = true,
                                            bool initiallySet = false);

    void Set();
    void Reset();
    // True when the event was set within the time-out; an auto-reset event is then reset.
    bool WaitFor(unsigned milliseconds);
    bool IsSet() const;

    virtual ~NamedEvent();

protected:
    NamedEvent() = default;
};

}  // namespace platform
