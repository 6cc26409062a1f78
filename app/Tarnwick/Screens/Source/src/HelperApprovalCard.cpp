/*
 * Two cards for the source screen: one explains the read-only helper's state, and the other is a
 * plain warning line. HelperApprovalCard calls refresh when constructed and again whenever the
 * model emits helperStateChanged. refresh passes the model's helper state through contentFor,
 * which picks a title, a message and whether to offer the approve button, or hides the card.
 * InlineNotice shows a warning symbol beside wrapped text and keeps its accessible name equal to
 * that text.
 */
#include "SourceScreen/HelperApprovalCard.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Symbol.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "ScreenLook.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick {

using Kind = HelperClient::HelperState::Kind;

HelperApprovalCard::HelperApprovalCard(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(new SymbolView(QStringLiteral("lock.shield"), Glyph::notice(), Palette::accentText, this), 0,
        Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new TextLabel({}, Typeface::bodyStrong(), Palette::ink1, this);
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_message = new TextLabel({}, Typeface::caption(), Palette::ink2, this);
    m_message->setWordWrap(true);
    texts->addWidget(m_message);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    m_button = sourcelook::solidButton(
        QStringLiteral("Approve\u2026"), TarnwickButtonStyle::Kind::amber, ControlSize::regular, this);
    row->addWidget(m_button, 0, Qt::AlignTop);

    // Only asks: the state follows at the next refresh, once the user has answered the prompt.
    connect(m_button, &QPushButton::clicked, this, [this] { m_model.helper().serviceManager().openApprovalPrompt(); });
    // Every helper state change re-runs refresh, so the card appears or hides without the screen's
    // involvement.
    connect(&model, &AppModel::helperStateChanged, this, &HelperApprovalCard::refresh);
    refresh();
}

std::optional<HelperApprovalCard::Content> HelperApprovalCard::contentFor(const HelperClient::HelperState& state)
{
    // notRegistered and enabled need no card. Only requiresApproval offers the button. notFound
    // and unavailable explain why reading is off.
    switch (state.kind) {
    case Kind::notRegistered:
    case Kind::enabled:
        return std::nullopt;
    case Kind::requiresApproval:
        return Content {QStringLiteral("Let Tarnwick read your card"),
            QStringLiteral("Linux asks once for an administrator\u2019s password. Then cards open without a "
                           "prompt while you\u2019re signed in. It only ever reads."),
            true};
    case Kind::notFound:
        return Content {QStringLiteral("Card reading isn\u2019t available in this copy"),
            QStringLiteral("The read-only reader is missing. Install it with scripts/install from Tarnwick\u2019s "
                           "source folder. Disk image files still work."),
            false};
    case Kind::unavailable:
        // Falls out of the switch to the shared fallback below.
        break;
    }
    // The unavailable case shows the helper's own reason string as its message.
    return Content {QStringLiteral("Card reading isn\u2019t available right now"), QString::fromStdString(state.reason),
        false};
}

void HelperApprovalCard::refresh()
{
    std::optional<Content> content = contentFor(m_model.helperState());
    // With no content the whole card hides and keeps its last texts; they are replaced the next
    // time content exists.
    setVisible(content.has_value());
    if (!content)
        return;
    m_title->setText(content->title);
    m_message->setText(content->message);
    // The button's visibility follows each state, so it disappears once approval is no longer the
    // question.
    m_button->setVisible(content->showsButton);
    setAccessibleName(content->title);
}

void HelperApprovalCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintHighlightSurface(painter, QRectF(rect()), 14, 1);
}

InlineNotice::InlineNotice(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    row->addWidget(
        new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), Typeface::body(), Palette::danger, this), 0,
        Qt::AlignTop);
    m_text = new TextLabel({}, Typeface::body(), Palette::ink1, this);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1, Qt::AlignTop);
}

// The accessible name mirrors the text on every change.
void InlineNotice::setText(const QString& text)
{
    m_text->setText(text);
    setAccessibleName(text);
}

QString InlineNotice::text() const
{
    return m_text->text();
}

void InlineNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintPanelSurface(painter, QRectF(rect()), 12);
}

}
