// Every symbol name the application's code asks for must have an image in the resource bundle. Names are
// found where the code writes them: string literals shaped like symbol names on lines that speak of a symbol
// or build a Pill, and literals returned by functions whose name mentions a symbol (symbolName()).
#include "DesignWidgets/Symbol.hpp"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

namespace tarnwick {
namespace {

struct Use {
    QString name;
    QString where;
};

QString withoutComment(const QString& line)
{
    // Good enough for this code base: no "//" inside the literals that matter here.
    qsizetype comment = line.indexOf(QLatin1String("//"));
    return comment < 0 ? line : line.left(comment);
}

std::vector<Use> symbolUses(const QString& root)
{
    static const QRegularExpression literal(QStringLiteral("\"([a-z][a-z0-9]*(?:\\.[a-z0-9]+)*)\""));
    static const QRegularExpression mentionsSymbol(QStringLiteral("symbol|Pill\\s*[({]"),
                                                   QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression symbolFunction(
        QStringLiteral("^\\S.*\\b\\w*[Ss]ymbol\\w*\\s*\\([^;]*\\)\\s*(const)?\\s*$"));
    std::vector<Use> uses;
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QString path = files.next();
        // Tests use made-up names on purpose; the gallery lists the bundle's symbols without naming them.
        if (path.contains(QLatin1String("/tests/")) || path.contains(QLatin1String("/DesignSystem/Gallery/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        QTextStream in(&file);
        int lineNumber = 0;
        int symbolBodyDepth = -1; // brace depth inside a function named like symbolName(), else -1
        int depth = 0;
        bool pendingSymbolBody = false;
        while (!in.atEnd()) {
            QString line = withoutComment(in.readLine());
            ++lineNumber;
            if (symbolFunction.match(line).hasMatch())
                pendingSymbolBody = true;
            bool inSymbolBody = symbolBodyDepth >= 0;
            bool counts = mentionsSymbol.match(line).hasMatch() || (inSymbolBody && line.contains(QLatin1String("return")));
            if (counts) {
                for (auto it = literal.globalMatch(line); it.hasNext();)
                    uses.push_back({it.next().captured(1), path + QLatin1Char(':') + QString::number(lineNumber)});
            }
            for (QChar c : line) {
                if (c == QLatin1Char('{')) {
                    if (pendingSymbolBody) {
                        symbolBodyDepth = depth;
                        pendingSymbolBody = false;
                    }
                    ++depth;
                } else if (c == QLatin1Char('}')) {
                    --depth;
                    if (depth == symbolBodyDepth)
                        symbolBodyDepth = -1;
                }
            }
        }
    }
    return uses;
}

TEST(SymbolNamesTest, EveryNameUsedInTheApplicationResolves)
{
    std::vector<Use> uses = symbolUses(QStringLiteral(TARNWICK_SOURCE_DIR "/app"));
    QSet<QString> names;
    for (const Use& use : uses) {
        names.insert(use.name);
        EXPECT_TRUE(Symbol::exists(use.name)) << use.name.toStdString() << " at " << use.where.toStdString();
    }
    // The scan itself works: names from the components and from the model's drive symbols are seen.
    for (const char* expected : {"camera.aperture", "checkmark.circle.fill", "sdcard", "externaldrive"})
        EXPECT_TRUE(names.contains(QLatin1String(expected))) << expected;
}

}
}
