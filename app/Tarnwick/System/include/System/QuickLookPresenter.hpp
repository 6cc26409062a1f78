#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tarnwick {

class QuickLook;

/// Feeds the one file last given to the desktop's previewer. Lives on the GUI thread.
class QuickLookPresenter {
public:
    /// The application's presenter over the session's previewer, made on first use.
    static QuickLookPresenter& shared();

    /// A presenter over `panel`; without one, show() only remembers the file.
    explicit QuickLookPresenter(std::shared_ptr<QuickLook> panel);

    void show(const QString& path);

    /// The one file the previewer is to show; nothing before the first show().
    const std::optional<QString>& url() const { return m_url; }

    /// "Tarnwick/QuickLook" in the user's cache folder, where the copies for the previewer are written.
    static QString cacheFolder();

    /// Removes the cache folder with everything in it; failures are ignored. Callable from any thread.
    static void clearCache();

private:
    std::shared_ptr<QuickLook> m_panel;
    std::optional<QString> m_url;
};

}
