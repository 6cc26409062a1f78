#pragma once

#include "TestSupport/Fixtures.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::test {

/// Processes events until `condition` holds; false when it never does within a generous limit.
template <typename Condition> bool waitFor(Condition condition)
{
    QDeadlineTimer deadline(60'000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline std::string readText(const std::filesystem::path& path)
{
    Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

}
