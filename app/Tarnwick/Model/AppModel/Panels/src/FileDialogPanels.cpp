/*
 * Installs three choosers on the model: one for opening a disk image, one for an image's save
 * place and one for a folder. Each first asks the portal and returns its answer, a path or a
 * cancel. Only when there is no portal or it gives no answer does it build a Qt dialog through
 * prepare() and read the result through chosenPath(). The parent is held as a QPointer, so a
 * window destroyed before a chooser runs gives a null parent rather than a dangling one.
 */
#include "AppModelPanels/FileDialogPanels.hpp"

#include "AppModel/AppModel.hpp"
#include "AppModelPanels/PortalFileChooser.hpp"

#include <QFileDialog>
#include <QHeaderView>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QStringList>
#include <QTreeView>

namespace tarnwick {

namespace {

using Path = std::filesystem::path;

/// Qt's own dialog, with room for the panel's message under its file list and columns as wide as their
/// texts (sizes such as "64.0 MiB" and dates are never cut short).
void prepare(QFileDialog& dialog, const QString& title, const QString& message)
{
    // Qt's own widget dialog is needed for findChild to reach its list view and splitter by object
    // name; when a name is not found, that step is skipped.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(title);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setViewMode(QFileDialog::Detail);
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    // Room for the places beside the list, such as a home folder's name.
    if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter")))
        splitter->setSizes({200, 700});
    dialog.resize(900, 560);
    if (message.isEmpty())
        return;
    // The message goes on a new row spanning every column; without a grid layout it is not shown.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* label = new QLabel(message, &dialog);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("panelMessage"));
        grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
}

/// The portal's answer: a path or a cancel; nothing when there is no portal to ask.
std::optional<std::optional<Path>> askPortal(const std::shared_ptr<PortalFileChooser>& portal,
    const PortalFileChooser::Request& request, QWidget* parent)
{
    // The outer optional empty means "use another panel"; an engaged but empty inner optional
    // means the user cancelled. For example, an unavailable portal gives nullopt, and the caller
    // then opens a QFileDialog.
    if (!portal)
        return std::nullopt;
    PortalFileChooser::Outcome outcome = portal->choose(request, parent);
    switch (outcome.kind) {
    case PortalFileChooser::Outcome::Kind::chosen:
        return std::optional<Path>(outcome.path);
    case PortalFileChooser::Outcome::Kind::cancelled:
        return std::optional<Path>();
    case PortalFileChooser::Outcome::Kind::unavailable:
        break;
    }
    return std::nullopt;
}

std::optional<Path> chosenPath(QFileDialog& dialog)
{
    // A rejected dialog and an empty selection both count as a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.front().isEmpty())
        return std::nullopt;
    return Path(files.front().toStdString());
}

}

void installFileDialogPanels(AppModel& model, QWidget* parent, std::shared_ptr<PortalFileChooser> portal)
{
    QPointer<QWidget> owner(parent);

    model.setDiskImageChooser([owner, portal](const AppModel::Dependencies::DiskImageRequest& request) {
        QStringList patterns;
        // Extension "img" becomes the glob "*.img", used both by the portal filter and by the Qt
        // dialog's filter text.
        for (const std::string& extension : request.extensions)
            patterns << QStringLiteral("*.%1").arg(QString::fromStdString(extension));
        PortalFileChooser::Request asked;
        asked.title = request.title;
        asked.filterName = QStringLiteral("Disk images");
        asked.patterns = patterns;
        // Any engaged answer is returned, even a cancel, so a user who cancelled the portal
        // chooser is not shown a second dialog.
        if (auto answer = askPortal(portal, asked, owner.data()))
            return *answer;

        QFileDialog dialog(owner.data());
        prepare(dialog, request.title, request.message);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Any other file may be scanned as raw bytes too.
        dialog.setNameFilters(
            {QStringLiteral("Disk images (%1)").arg(patterns.join(u' ')), QStringLiteral("All files (*)")});
        return chosenPath(dialog);
    });

    model.setImageLocationChooser([owner, portal](const AppModel::Dependencies::ImageSavePanel& panel) {
        PortalFileChooser::Request asked;
        asked.kind = PortalFileChooser::Request::Kind::saveFile;
        asked.title = panel.title;
        asked.filterName = QStringLiteral("Disk images");
        asked.patterns = {QStringLiteral("*.img")};
        asked.proposedName = panel.proposedName;
        if (auto answer = askPortal(portal, asked, owner.data()))
            return *answer;

        QFileDialog dialog(owner.data());
        prepare(dialog, panel.title, panel.message);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Disk images (*.img)"));
        dialog.setDefaultSuffix(QStringLiteral("img"));
        dialog.selectFile(panel.proposedName);
        return chosenPath(dialog);
    });

    model.setFolderChooser([owner, portal](const AppModel::Dependencies::FolderPanel& panel) {
        // The base may not exist yet (it is made by the first recovery): open at its nearest existing folder.
        Path start = panel.startAt;
        std::error_code error;
        // Climbs to the nearest existing folder: "a/b/c" with c missing becomes "a/b". A root ends
        // the loop because its parent_path equals itself, and the error_code overload keeps an
        // unreadable path from throwing.
        while (!start.empty() && !std::filesystem::is_directory(start, error) && start != start.parent_path())
            start = start.parent_path();
        PortalFileChooser::Request asked;
        asked.kind = PortalFileChooser::Request::Kind::chooseFolder;
        asked.title = panel.title;
        asked.acceptLabel = panel.prompt;
        asked.folder = start;
        if (auto answer = askPortal(portal, asked, owner.data()))
            return *answer;

        QFileDialog dialog(owner.data());
        prepare(dialog, panel.title, panel.message);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
        // A start that climbed to empty, such as a relative path with no existing part, leaves the
        // dialog's own starting folder.
        if (!start.empty())
            dialog.setDirectory(QString::fromStdString(start.string()));
        return chosenPath(dialog);
    });
}

}
