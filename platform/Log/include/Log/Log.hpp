#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

/// The system log: the journal with SYSLOG_IDENTIFIER = subsystem and a CATEGORY field, stderr without one.
namespace Log {

enum class Level { debug, info, error, fault };

struct Record {
    std::string subsystem;
    std::string category;
    Level level;
    std::string message;
};

void write(std::string_view subsystem, std::string_view category, Level level, std::string_view message);

/// Tests capture records here; an empty sink restores the system backend.
void setSink(std::function<void(const Record&)> sink);

}

/// A subsystem and category bound together, as each component keeps one.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : m_subsystem(std::move(subsystem))
        , m_category(std::move(category))
    {
    }

    void debug(std::string_view message) const { Log::write(m_subsystem, m_category, Log::Level::debug, message); }
    void info(std::string_view message) const { Log::write(m_subsystem, m_category, Log::Level::info, message); }
    void error(std::string_view message) const { Log::write(m_subsystem, m_category, Log::Level::error, message); }
    void fault(std::string_view message) const { Log::write(m_subsystem, m_category, Log::Level::fault, message); }

private:
    std::string m_subsystem;
    std::string m_category;
};

}
