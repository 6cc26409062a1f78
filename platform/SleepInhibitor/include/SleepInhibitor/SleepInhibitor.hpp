#pragma once

#include <memory>
#include <string>

namespace tarnwick {

/// Keeps the computer from sleeping, by system sleep or idle, for as long as a hold is kept.
class SleepInhibitor {
public:
    /// Releases its inhibition when destroyed.
    class Hold {
    public:
        virtual ~Hold() = default;
    };

    virtual ~SleepInhibitor() = default;

    /// A hold with the reason shown to the user; nullptr when sleep cannot be inhibited (the run goes on).
    virtual std::unique_ptr<Hold> inhibit(const std::string& reason) = 0;
};

/// logind's inhibitor locks on the system bus; holds nothing when logind or the bus is absent.
std::shared_ptr<SleepInhibitor> makeLogindSleepInhibitor();

}
