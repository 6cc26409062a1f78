#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <optional>

class QWidget;

namespace tarnwick {

/// The desktop's own file chooser, reached through the XDG desktop portal (org.freedesktop.portal.FileChooser)
/// on a session bus. Calls wait in a local event loop with the parent window disabled, so the chooser
/// behaves as a modal panel.
class PortalFileChooser {
public:
    struct Request {
        enum class Kind { openFile, saveFile, chooseFolder };
        Kind kind = Kind::openFile;
        QString title;
        /// The accept button's text; the desktop's own when empty.
        QString acceptLabel;
        /// A filter's name and its glob patterns ("*.img"); none offers every file.
        QString filterName;
        QStringList patterns;
        /// Where the chooser opens; the desktop's choice when empty.
        std::filesystem::path folder;
        /// The proposed file name of a save.
        QString proposedName;
    };

    /// How a request ended: a path, the user's cancel, or no answer from the portal (use another panel).
    struct Outcome {
        enum class Kind { chosen, cancelled, unavailable };
        Kind kind = Kind::unavailable;
        std::filesystem::path path;
    };

    explicit PortalFileChooser(QDBusConnection bus);

    /// A chooser on the user's session bus; null when there is no session bus.
    static std::shared_ptr<PortalFileChooser> onSessionBus();

    /// Shows the chooser over `parent` and waits for the user's answer.
    Outcome choose(const Request& request, QWidget* parent);

private:
    /// The portal's file chooser version; 0 when the bus has none.
    unsigned version();

    QDBusConnection m_bus;
    unsigned m_requests = 0;
};

}
