#pragma once

#include "DriveTestSupport.hpp"
#include "ScanTestSupport.hpp"
#include "UITestSupport/UITest.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <ostream>

/// Lets test failures print Qt texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tarnwick::test {

/// Lays out what changed since the last event loop turn, then grabs into <build>/screens/<name>.png.
inline void grab(QWidget& widget, const QString& name)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    uitest::saveGrab(widget, name);
}

/// The spoken label of a named child, which counts carry as "<count> <caption>".
inline QString spoken(const QWidget& screen, const char* name)
{
    auto* child = screen.findChild<QWidget*>(QString::fromUtf8(name));
    return child ? child->accessibleName() : QStringLiteral("<no child %1>").arg(QString::fromUtf8(name));
}

inline QString labelText(const QWidget& screen, const char* name)
{
    auto* label = screen.findChild<QLabel*>(QString::fromUtf8(name));
    if (!label)
        return QStringLiteral("<no label %1>").arg(QString::fromUtf8(name));
    return label->textFormat() == Qt::RichText ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                                               : label->text();
}

/// A scan model on the real clock or a manual one, with the widget application instead of the model's own.
class ScreenTest : public ScanModelTest {
protected:
    // The widget tests' own main made the application; the model tests' QCoreApplication must not be made.
    void SetUp() override { }

    /// The view shown at a fixed size, so that grabs and layouts are the same on every machine.
    template <typename View>
    void present(View& view, QSize size = {1000, 720})
    {
        view.resize(size);
        view.show();
        // Shortcuts reach only the active window.
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }
};

}
