#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tarnwick {

/// Turns SIGTERM, SIGINT and SIGHUP into a call on the GUI thread, so that a session's end or a Ctrl+C in
/// the terminal quits the way the Quit item does. One at a time per process; the signals' former handling
/// comes back when it goes.
class QuitSignals final : public QObject {
    Q_OBJECT

public:
    /// `quit` runs on this object's thread with the signal's number, once per signal received.
    explicit QuitSignals(std::function<void(int)> quit, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    void drain();

    std::function<void(int)> m_quit;
    QSocketNotifier* m_notifier = nullptr;
};

}
