#include "AppModelPanels/FileDialogPanels.hpp"

#include "AppModel/AppModel.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QStringList>

namespace tarnwick {

namespace {

using Path = std::filesystem::path;

/// A dialog with room for the panel's message under its file list; the desktop's own dialog has none.
void prepare(QFileDialog& dialog, const QString& title, const QString& message)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (message.isEmpty())
        return;
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = new QLabel(message, &dialog);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("panelMessage"));
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

std::optional<Path> chosenPath(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return Path(files.front().toStdString());
}

}

void installFileDialogPanels(AppModel& model, QWidget* parent)
{
    QPointer<QWidget> owner(parent);

    model.setDiskImageChooser([owner](const AppModel::Dependencies::DiskImageRequest& request) {
        QFileDialog dialog(owner.data());
        prepare(dialog, request.title, request.message);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        QStringList patterns;
        for (const std::string& extension : request.extensions)
            patterns << QStringLiteral("*.%1").arg(QString::fromStdString(extension));
        // Any other file may be scanned as raw bytes too.
        dialog.setNameFilters(
            {QStringLiteral("Disk images (%1)").arg(patterns.join(u' ')), QStringLiteral("All files (*)")});
        return chosenPath(dialog);
    });

    model.setImageLocationChooser([owner](const AppModel::Dependencies::ImageSavePanel& panel) {
        QFileDialog dialog(owner.data());
        prepare(dialog, panel.title, panel.message);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Disk images (*.img)"));
        dialog.setDefaultSuffix(QStringLiteral("img"));
        dialog.selectFile(panel.proposedName);
        return chosenPath(dialog);
    });

    model.setFolderChooser([owner](const AppModel::Dependencies::FolderPanel& panel) {
        QFileDialog dialog(owner.data());
        prepare(dialog, panel.title, panel.message);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
        // The base may not exist yet (it is made by the first recovery): open at its nearest existing folder.
        Path start = panel.startAt;
        std::error_code error;
        while (!start.empty() && !std::filesystem::is_directory(start, error) && start != start.parent_path())
            start = start.parent_path();
        if (!start.empty())
            dialog.setDirectory(QString::fromStdString(start.string()));
        return chosenPath(dialog);
    });
}

}
