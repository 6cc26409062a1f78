/*
 * Builds the results sidebar: a scrolling column of facet groups (Show, Quality, Date, Camera)
 * made of SidebarRow buttons, two SidebarSwitch toggles, and a fixed footer with the app version
 * and an Updates link. setCounts is the entry point: it pairs the given counts with the model's
 * current filters into RowSpec lists, and syncRows reuses, adds or removes rows to match, binding
 * each row to a closure that edits the filters. Every click goes through change, which copies the
 * filters, applies one edit and hands them back to the model; nothing here re-reads the filters
 * until setCounts runs again. The footer follows the window's WindowEnvironment, looked up again
 * on each show.
 */
#include "ResultsScreen/ResultsSidebar.hpp"

#include "AppModel/AppModel.hpp"
#include "DesignSystem/Fmt.hpp"
#include "DesignWidgets/ButtonStyles.hpp"
#include "DesignWidgets/Components.hpp"
#include "DesignWidgets/Cursor.hpp"
#include "DesignWidgets/Motion.hpp"
#include "DesignWidgets/Palette.hpp"
#include "DesignWidgets/Surfaces.hpp"
#include "DesignWidgets/Typeface.hpp"
#include "Environment/WindowEnvironment.hpp"
#include "Model/ResultsCalendar.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

namespace {

// Corner radius of a selected row's fill, and the switch track's size in pixels.
constexpr qreal kRowRadius = 7;
constexpr int kSwitchWidth = 26;
constexpr int kSwitchHeight = 15;

// Wraps a section label with padding 10 left and right, 14 above and 6 below.
QWidget* groupLabel(const QString& text, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(10, 14, 10, 6);
    layout->addWidget(new SectionLabel(text, holder));
    return holder;
}

// Returns the holder's layout, not the holder; syncRows later adds rows to it and uses its
// parentWidget(), which is this holder, as their parent.
QVBoxLayout* rowColumn(QVBoxLayout* parentLayout, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    parentLayout->addWidget(holder);
    return layout;
}

/// A facet row is a button that is selected while its facet is the chosen one.
class SidebarRowAccessible final : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(SidebarRow* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = row()->isSelected();
        return state;
    }
    // The single press action clicks the row, which runs its bound filter edit just as a mouse
    // click would.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            row()->click();
    }

private:
    SidebarRow* row() const { return static_cast<SidebarRow*>(widget()); }
};

// Returns null for objects that are not SidebarRows, letting Qt fall back to its other factories.
QAccessibleInterface* sidebarRowFactory(const QString&, QObject* object)
{
    auto* row = qobject_cast<SidebarRow*>(object);
    return row ? new SidebarRowAccessible(row) : nullptr;
}

}

SidebarRow::SidebarRow(QWidget* parent) : QAbstractButton(parent)
{
    // The function-local static runs its lambda on the first row built, so the factory is
    // installed once per process; Q_UNUSED silences the unused-variable warning.
    static const bool accessible = [] {
        QAccessible::installFactory(sidebarRowFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // A row whose action was never set does nothing when clicked.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    // m_progress, 0 to 1, is the opacity of the selection fill that paintEvent draws.
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        update();
    });
    // The spring's last step lands within a hair of its target; settle exactly on it.
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_progress = m_selected ? 1.0 : 0.0;
        update();
    });
}

// Returning early when nothing changed keeps each setCounts call from restarting a running
// animation.
void SidebarRow::setRow(const QString& title, std::int64_t count, bool selected)
{
    if (title == text() && count == m_count && selected == m_selected)
        return;
    // A row that keeps its facet springs its fill in or out; a row given another facet takes it at once.
    const bool animated = title == text() && selected != m_selected && Motion::animationsEnabled();
    const bool selectionChanged = selected != m_selected;
    setText(title);
    m_count = count;
    m_selected = selected;
    // Stopping first keeps an earlier animation from writing its values over the new state.
    m_animation.stop();
    if (animated) {
        const Spring spring = Motion::selection();
        m_animation.setStartValue(m_progress);
        m_animation.setEndValue(selected ? 1.0 : 0.0);
        m_animation.setDuration(spring.durationMs());
        m_animation.setEasingCurve(spring.easingCurve());
        m_animation.start();
    } else {
        m_progress = selected ? 1.0 : 0.0;
    }
    // The name carries the count, for example "RAW, 12".
    setAccessibleName(title + QStringLiteral(", ") + QString::number(count));
    // Screen readers are told only when selection actually flipped, and only if accessibility is
    // active.
    if (selectionChanged && QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    update();
}

QSize SidebarRow::sizeHint() const
{
    QFontMetricsF metrics(Typeface::bodyStrong());
    // kWidth minus the list's 8-pixel margins on both sides gives the row's width; the height adds
    // the 6-pixel insets used in paintEvent above and below the text.
    return QSize(ResultsSidebar::kWidth - 16, qCeil(metrics.height()) + 12);
}

// Rows can narrow to 40 pixels because paintEvent elides the title to whatever room remains.
QSize SidebarRow::minimumSizeHint() const { return QSize(40, sizeHint().height()); }

void SidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A fully deselected row paints no fill; otherwise the fill's opacity is the clamped progress.
    if (m_progress > 0) {
        painter.setOpacity(std::clamp(m_progress, 0.0, 1.0));
        painter.fillPath(continuousRoundedRect(QRectF(rect()), kRowRadius), Palette::selection());
        painter.setOpacity(1);
    }
    const QRectF inner = QRectF(rect()).adjusted(10, 6, -10, -6);

    const QString count = Fmt::count(m_count);
    painter.setFont(Typeface::monoSmall());
    // The count is measured so the title can give up its width plus a 6-pixel gap.
    const qreal countWidth = QFontMetricsF(Typeface::monoSmall()).horizontalAdvance(count);
    painter.setPen(m_selected ? Palette::ink1() : Palette::ink3());
    painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, count);

    const QFont titleFont = m_selected ? Typeface::bodyStrong() : Typeface::body();
    painter.setFont(titleFont);
    painter.setPen(m_selected ? Palette::ink1() : Palette::ink2());
    QRectF titleRect = inner.adjusted(0, 0, -(countWidth + 6), 0);
    // The title is cut with an ellipsis at the right to fit the space left of the count.
    const QString title = QFontMetricsF(titleFont).elidedText(text(), Qt::ElideRight, titleRect.width());
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, title);
}

SidebarSwitch::SidebarSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setAccessibleName(text);
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SidebarSwitch::sizeHint() const
{
    QFontMetricsF metrics(Typeface::body());
    // kWidth minus 8-pixel list margins and 10-pixel holder margins on each side gives 36; the
    // height is at least the 15-pixel track.
    return QSize(ResultsSidebar::kWidth - 36, std::max(qCeil(metrics.height()), kSwitchHeight));
}

void SidebarSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Typeface::body());
    painter.setPen(Palette::ink2());
    // The label's area stops 6 pixels short of the track at the right edge.
    painter.drawText(QRectF(rect()).adjusted(0, 0, -(kSwitchWidth + 6), 0), Qt::AlignLeft | Qt::AlignVCenter, text());

    const QRectF track(width() - kSwitchWidth, (height() - kSwitchHeight) / 2.0, kSwitchWidth, kSwitchHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Palette::accent() : Palette::hairline());
    painter.drawRoundedRect(track, kSwitchHeight / 2.0, kSwitchHeight / 2.0);
    // The 12-pixel knob sits 1.5 pixels inside the 15-pixel track: right end when checked, left
    // end otherwise.
    const qreal knob = kSwitchHeight - 3;
    const qreal x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

ResultsSidebar::ResultsSidebar(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("resultsSidebar"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Horizontal scrolling appears only if the content grows wider than the fixed-width sidebar.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    scroll->setWidget(list);
    // The scroll area fills what it is given; the sidebar's own colour must show through.
    list->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* facets = new QVBoxLayout(list);
    facets->setContentsMargins(8, 8, 8, 8);
    facets->setSpacing(2);

    facets->addWidget(groupLabel(QStringLiteral("Show"), list));
    m_typeLayout = rowColumn(facets, list);
    facets->addWidget(groupLabel(QStringLiteral("Quality"), list));
    m_qualityLayout = rowColumn(facets, list);

    // The date and camera groups hide, label and all, when they have no rows.
    auto hidingGroup = [&](const QString& title, QWidget*& group, QVBoxLayout*& rows) {
        group = new QWidget(list);
        auto* column = new QVBoxLayout(group);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(groupLabel(title, group));
        rows = rowColumn(column, group);
        facets->addWidget(group);
    };
    hidingGroup(QStringLiteral("Date"), m_dateGroup, m_monthLayout);
    hidingGroup(QStringLiteral("Camera"), m_cameraGroup, m_cameraLayout);

    auto* rule = new QWidget(list);
    auto* ruleLayout = new QVBoxLayout(rule);
    ruleLayout->setContentsMargins(10, 12, 10, 12);
    ruleLayout->addWidget(new Hairline(false, rule));
    facets->addWidget(rule);

    // member is a pointer to a bool field of ResultsFilters; clicking sets that field to the
    // switch's new checked state, for example turning on "Hide duplicates" sets hideDuplicates to
    // true.
    auto addSwitch = [&](const QString& text, auto member) {
        auto* holder = new QWidget(list);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(10, 6, 10, 6);
        auto* toggle = new SidebarSwitch(text, holder);
        layout->addWidget(toggle);
        facets->addWidget(holder);
        connect(toggle, &QAbstractButton::clicked, this, [this, member](bool on) {
            change([member, on](ResultsFilters& filters) { filters.*member = on; });
        });
        return toggle;
    };
    m_hideDuplicates = addSwitch(QStringLiteral("Hide duplicates"), &ResultsFilters::hideDuplicates);
    m_showSmallImages = addSwitch(QStringLiteral("Show small images"), &ResultsFilters::showSmallImages);
    facets->addStretch(1);

    // The footer: version and update link under a hairline.
    auto* footer = new QWidget(this);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(0, 0, 0, 0);
    footerColumn->setSpacing(0);
    auto* footerRule = new QWidget(footer);
    auto* footerRuleLayout = new QHBoxLayout(footerRule);
    footerRuleLayout->setContentsMargins(14, 0, 14, 0);
    footerRuleLayout->addWidget(new Hairline(false, footerRule));
    footerColumn->addWidget(footerRule);
    auto* footerRow = new QHBoxLayout;
    // The top margin is 12 plus 10 extra pixels, which separates the row from the hairline above
    // it.
    footerRow->setContentsMargins(18, 12 + 10, 18, 12);
    auto* version = new QLabel(footer);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setFont(Typeface::monoTiny());
    setTextColor(*version, Palette::ink3);
    m_version = version;
    footerRow->addWidget(version);
    footerRow->addStretch(1);
    m_updates = TextLinkStyle::create(QStringLiteral("Updates"), TextLinkStyle::Tone::accent, footer);
    m_updates->setFont(Typeface::monoTiny());
    footerRow->addWidget(m_updates);
    connect(m_updates, &QPushButton::clicked, this, [this] {
        // Update actions are fetched when clicked, and checkForUpdates runs only when checking is
        // allowed and a callback is set.
        UpdateActions actions = WindowEnvironment::updateActionsFor(this);
        if (actions.canCheck && actions.checkForUpdates)
            actions.checkForUpdates();
    });
    footerColumn->addLayout(footerRow);
    column->addWidget(footer);
    showUpdates();

    // Only the "all" count is given; the other show counts default to 0 in showCount, and with no
    // months or cameras the Date and Camera groups start hidden.
    SidebarCounts empty;
    empty.show[ShowFilter::all] = 0;
    setCounts(empty);
}

// m_version is cast back to QLabel, the type the constructor stored there.
QString ResultsSidebar::versionText() const { return static_cast<QLabel*>(m_version)->text(); }

void ResultsSidebar::showUpdates()
{
    static_cast<QLabel*>(m_version)->setText(QStringLiteral("Tarnwick ") + WindowEnvironment::appInfoFor(this).version);
    m_updates->setEnabled(WindowEnvironment::updateActionsFor(this).canCheck);
}

// The environment is looked up on each show; if it differs, the old connection is dropped and the
// new one wired, so the footer follows the window it now sits in.
void ResultsSidebar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    WindowEnvironment* environment = WindowEnvironment::of(this);
    if (environment != m_environment) {
        if (m_environment)
            disconnect(m_environment, nullptr, this, nullptr);
        m_environment = environment;
        if (environment)
            connect(environment, &WindowEnvironment::changed, this, &ResultsSidebar::showUpdates);
    }
    showUpdates();
}

void ResultsSidebar::change(const std::function<void(ResultsFilters&)>& edit)
{
    // Copies the whole filters, applies one edit and sets them back, so each click causes exactly
    // one setFilters.
    ResultsFilters filters = m_model.filters();
    edit(filters);
    m_model.setFilters(std::move(filters));
}

void ResultsSidebar::syncRows(QVBoxLayout* layout, std::vector<SidebarRow*>& rows, const std::vector<RowSpec>& specs)
{
    // A row may be the one being clicked: it goes once its click has returned.
    while (rows.size() > specs.size()) {
        SidebarRow* row = rows.back();
        rows.pop_back();
        row->hide();
        layout->removeWidget(row);
        row->deleteLater();
    }
    // Missing rows are appended; rows are matched by position, so 5 month rows and 3 specs keep
    // the first 3 and retitle them.
    while (rows.size() < specs.size()) {
        auto* row = new SidebarRow(layout->parentWidget());
        layout->addWidget(row);
        rows.push_back(row);
    }
    for (std::size_t i = 0; i < specs.size(); ++i) {
        rows[i]->setRow(specs[i].title, specs[i].count, specs[i].selected);
        // The action is rebound on every sync, capturing this spec's edit by value, so a reused
        // row never runs its previous facet's edit.
        rows[i]->setAction([this, click = specs[i].click] { change(click); });
    }
}

void ResultsSidebar::setCounts(const SidebarCounts& counts)
{
    // Selection marks come from the filters as they stand at this call.
    m_counts = counts;
    const ResultsFilters& filters = m_model.filters();
    // A filter missing from counts.show shows 0.
    auto showCount = [&counts](ShowFilter filter) {
        auto found = counts.show.find(filter);
        return found == counts.show.end() ? std::int64_t{0} : found->second;
    };

    // These four rows are fixed; clicking one sets show outright, so it cannot be toggled off.
    const std::pair<ShowFilter, QString> types[] = {{ShowFilter::all, QStringLiteral("All files")},
                                                    {ShowFilter::photos, QStringLiteral("Photos")},
                                                    {ShowFilter::raw, QStringLiteral("RAW")},
                                                    {ShowFilter::videos, QStringLiteral("Videos")}};
    std::vector<RowSpec> typeSpecs;
    for (const auto& [filter, title] : types)
        typeSpecs.push_back({title, showCount(filter), filters.show == filter,
                             [filter](ResultsFilters& f) { f.show = filter; }});
    syncRows(m_typeLayout, m_typeRows, typeSpecs);

    auto toggleQuality = [](Confidence quality) {
        return [quality](ResultsFilters& f) {
            // Clicking the chosen quality clears it, and clicking the other replaces it: with
            // intact chosen, "Intact" gives nullopt and "Partial" gives partial.
            f.quality = f.quality == quality ? std::nullopt : std::optional<Confidence>(quality);
        };
    };
    syncRows(m_qualityLayout, m_qualityRows,
             {{QStringLiteral("Intact"), counts.intact, filters.quality == Confidence::intact, toggleQuality(Confidence::intact)},
              {QStringLiteral("Partial"), counts.partial, filters.quality == Confidence::partial,
               toggleQuality(Confidence::partial)}});

    std::vector<RowSpec> monthSpecs;
    // Months appear in counts.months' order, and like qualities a second click on the chosen month
    // clears it.
    for (const auto& [month, count] : counts.months) {
        monthSpecs.push_back({QString::fromStdString(ResultsCalendar::label(month)), count, filters.month == month,
                              [month](ResultsFilters& f) {
                                  f.month = f.month == month ? std::nullopt : std::optional<MonthFilter>(month);
                              }});
    }
    syncRows(m_monthLayout, m_monthRows, monthSpecs);
    // The Date group hides when no month has rows, and Camera below does the same.
    m_dateGroup->setVisible(!monthSpecs.empty());

    std::vector<RowSpec> cameraSpecs;
    for (const auto& [camera, count] : counts.cameras) {
        cameraSpecs.push_back({QString::fromStdString(camera), count, filters.camera == camera,
                               [camera](ResultsFilters& f) {
                                   f.camera = f.camera == camera ? std::nullopt : std::optional<std::string>(camera);
                               }});
    }
    syncRows(m_cameraLayout, m_cameraRows, cameraSpecs);
    m_cameraGroup->setVisible(!cameraSpecs.empty());

    // setChecked does not emit clicked, so syncing the switches does not write the filters back.
    m_hideDuplicates->setChecked(filters.hideDuplicates);
    m_showSmallImages->setChecked(filters.showSmallImages);
}

std::vector<SidebarRow*> ResultsSidebar::rows() const
{
    std::vector<SidebarRow*> all;
    // Rows are collected in group order: type, quality, month, camera.
    for (const auto* group : {&m_typeRows, &m_qualityRows, &m_monthRows, &m_cameraRows})
        all.insert(all.end(), group->begin(), group->end());
    return all;
}

SidebarRow* ResultsSidebar::row(const QString& title) const
{
    for (SidebarRow* row : rows()) {
        // Returns the first row with this title that would be visible here, skipping rows in
        // hidden groups; no match gives nullptr.
        if (row->title() == title && row->isVisibleTo(this))
            return row;
    }
    return nullptr;
}

bool ResultsSidebar::showsGroup(const QString& title) const
{
    // Only Date and Camera can hide; any other title, known or not, answers true.
    if (title == QLatin1String("Date"))
        return m_dateGroup->isVisibleTo(this);
    if (title == QLatin1String("Camera"))
        return m_cameraGroup->isVisibleTo(this);
    return true;
}

void ResultsSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Both the scroll viewport and the list leave autofill off, so this colour shows behind them.
    painter.fillRect(rect(), Palette::sidebar());
}

}
