/*
 * Keeps events that threads of one process share by name. A registry maps each name to a weak
 * reference, so only the pointers handed out by Open keep an event alive. The public methods
 * forward to a private implementation, which guards its flag with a mutex and wakes waiters
 * through a condition variable. The registry has a lock of its own, so a long wait on an event
 * does not hold up Open.
 */
#include "platform/NamedEvent.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {

namespace {

class EventImpl final : public NamedEvent {
  public:
    EventImpl(bool manualReset, bool initiallySet)
        : manualReset_(manualReset), set_(initiallySet) {}

    void DoSet() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        // A manual-reset event releases every waiter; an auto-reset one exactly one, the
        // first to take the lock.
        if (manualReset_) {
            changed_.notify_all();
        } else {
            changed_.notify_one();
        }
    }

    void DoReset() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = false;
    }

    bool DoWait(unsigned milliseconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool signalled = changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                                 [this] { return set_; });
        // The wait returns with the lock held again, so seeing the flag and clearing it is one
        // step: a single Set lets only one waiter through an auto-reset event.
        if (signalled && !manualReset_) {
            set_ = false;
        }
        return signalled;
    }

    bool DoIsSet() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return set_;
    }

  private:
    const bool manualReset_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
};

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, std::weak_ptr<NamedEvent>>& Registry() {
    static std::map<std::string, std::weak_ptr<NamedEvent>> registry;
    return registry;
}

// The unchecked cast relies on Open creating nothing but EventImpl objects; another subclass of
// NamedEvent would break it.
EventImpl& Impl(NamedEvent* event) {
    return *static_cast<EventImpl*>(event);
}
const EventImpl& Impl(const NamedEvent* event) {
    return *static_cast<const EventImpl*>(event);
}

}  // namespace

std::shared_ptr<NamedEvent> NamedEvent::Open(const std::string& name, bool manualReset,
                                             bool initiallySet) {
    if (name.empty()) {
        // An event without a name is nobody else's: always a new one.
        return std::make_shared<EventImpl>(manualReset, initiallySet);
    }
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& registry = Registry();
    // Entries of events nobody holds any longer are dropped as we go, so the map stays small.
    for (auto it = registry.begin(); it != registry.end();) {
        if (it->second.expired() && it->first != name) {
            it = registry.erase(it);
        } else {
            ++it;
        }
    }
    // For a live event the reset mode and initial state passed in are ignored. An unknown name
    // gets an empty entry here, whose lock() yields null, and creation follows.
    if (auto existing = registry[name].lock()) {
        return existing;
    }
    std::shared_ptr<NamedEvent> event = std::make_shared<EventImpl>(manualReset, initiallySet);
    registry[name] = event;
    return event;
}

void NamedEvent::Set() {
    Impl(this).DoSet();
}

void NamedEvent::Reset() {
    Impl(this).DoReset();
}

bool NamedEvent::WaitFor(unsigned milliseconds) {
    return Impl(this).DoWait(milliseconds);
}

bool NamedEvent::IsSet() const {
    return Impl(this).DoIsSet();
}

NamedEvent::~NamedEvent() = default;

}  // namespace platform
