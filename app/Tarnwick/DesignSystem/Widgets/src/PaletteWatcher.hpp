#pragma once

#include <QObject>

namespace tarnwick {

// Widgets hear of a new application palette only later, if at all; the application hears at once.
class PaletteWatcher : public QObject {
    Q_OBJECT
public:
    static PaletteWatcher& instance();

signals:
    void paletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PaletteWatcher() = default;
};

}
