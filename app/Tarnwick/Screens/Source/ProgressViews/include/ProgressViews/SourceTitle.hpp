#pragma once

#include "Device/DriveDescription.hpp"
#include "Model/ScanSource.hpp"

#include <QString>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

namespace tarnwick {

class AppModel;

/// A drive's symbol: by its description's media when it has one, else by its own record.
QString driveSymbol(const DiskInfo& disk, const std::optional<DriveDescription>& description);

/// The symbol, name and capacity of the app model's source, for the leading end of a header bar. Follows
/// every change of the source and of the drive descriptions.
class SourceTitle final : public QWidget {
    Q_OBJECT

public:
    explicit SourceTitle(AppModel& model, QWidget* parent = nullptr);

    /// The symbol name: "sdcard" without a source, "doc" for a disk image, else by the drive's description.
    static QString symbolFor(const std::optional<ScanSource>& source,
        const std::map<std::string, DriveDescription>& descriptions);
    /// "Tarnwick" without a source, else the source's name, " · " and its capacity.
    static QString titleFor(const std::optional<ScanSource>& source);

    QString symbol() const { return m_symbol; }
    QString title() const { return m_title; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    AppModel& m_model;
    QString m_symbol;
    QString m_title;
};

}
