/*
 * Builds the non-modal message box that answers an update check, with one content per answer kind:
 * up to date, a newer version with an optional button to its release page, or a failure with the
 * error text. The box deletes itself when closed, and the release page opens only through the
 * given openUrl callback.
 */
#include "Shell/UpdateAnswer.hpp"

#include <QMessageBox>
#include <QPushButton>

namespace tarnwick {

QMessageBox* makeUpdateAnswer(const UpdateCheckAnswer& answer, std::function<void(const QUrl&)> openUrl,
    QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("updateAnswer"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(QStringLiteral("Software Update"));

    switch (answer.kind) {
    case UpdateCheckAnswer::Kind::upToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You\u2019re up to date"));
        // The current version fills %1.
        box->setInformativeText(
            QStringLiteral("Tarnwick %1 is the newest version available.").arg(answer.currentVersion));
        box->addButton(QMessageBox::Ok);
        break;
    case UpdateCheckAnswer::Kind::available: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("A new version of Tarnwick is available"));
        box->setInformativeText(QStringLiteral("Tarnwick %1 is out \u2014 you have %2.")
                                    .arg(answer.update.displayVersion, answer.currentVersion));
        const QUrl page = answer.update.releasePage;
        // Without a release page only OK is offered, so no button leads to an empty address.
        if (page.isEmpty()) {
            box->addButton(QMessageBox::Ok);
            break;
        }
        QPushButton* show = box->addButton(QStringLiteral("Show Release Page"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
        box->setDefaultButton(show);
        // page and openUrl are captured by value, so the click still works after answer is gone;
        // with an empty openUrl the click only closes the box.
        QObject::connect(show, &QPushButton::clicked, box, [page, openUrl = std::move(openUrl)] {
            if (openUrl)
                openUrl(page);
        });
        break;
    }
    case UpdateCheckAnswer::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Tarnwick couldn\u2019t check for updates"));
        // The error text comes first, then the advice after a blank line.
        box->setInformativeText(answer.error + QStringLiteral("\n\nCheck the connection and try again later."));
        box->addButton(QMessageBox::Ok);
        break;
    }
    return box;
}

}
