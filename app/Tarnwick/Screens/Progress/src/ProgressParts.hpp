#pragma once

#include "DesignWidgets/Components.hpp"

#include <QString>

#include <cstdint>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace tarnwick {

class AppModel;
class BigNumber;
class Pill;
class ProgressBar;
class TextLabel;

/// What the scan and imaging screens share: the header, the status row with its pill and title, the card
/// with the byte line, rate line and progress bar, and the hint panel at the bottom.
class ProgressParts {
public:
    /// Lays the parts out in `screen`; `titleRole` is the brand size of the title, 0 for the stage title.
    ProgressParts(QWidget& screen, AppModel& model, const QString& title, double titleRole);

    /// The status row's right end, for the screen's buttons.
    QHBoxLayout& buttons() { return *m_buttons; }
    /// The card's last row, under the progress bar.
    QHBoxLayout& cardRow() { return *m_cardRow; }
    /// Where the screen adds what stands between the card and the flexible space.
    QVBoxLayout& middle() { return *m_middle; }
    /// The hint panel's row, after the hint text, for a button at its trailing end.
    QHBoxLayout& hintRow() { return *m_hintRow; }

    void setPill(const QString& text, bool dot);
    /// "<done> of <total> <verb>", the first count emphasised.
    void setBytes(std::int64_t done, std::int64_t total, const QString& verb);
    void setRate(const QString& text);
    void setFraction(double fraction);

    /// `done` ÷ `total` clamped to 0…1; 0 for a total below 1.
    static double fraction(std::int64_t done, std::int64_t total);
    /// A count of the card's last row: brand size 30, caption under it.
    static BigNumber* tally(const QString& label, ColorToken color, QWidget* parent);

private:
    Pill* m_pill = nullptr;
    TextLabel* m_bytes = nullptr;
    TextLabel* m_rate = nullptr;
    ProgressBar* m_bar = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QHBoxLayout* m_cardRow = nullptr;
    QVBoxLayout* m_middle = nullptr;
    QHBoxLayout* m_hintRow = nullptr;
};

}
