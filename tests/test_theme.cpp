// The theme's colours as style sheets write them, the "@role" names the
// views' style sheets use, and every such name in the sources known.

#include "constants/theme.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void cssText_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("opaque") << QColor(AppColors::primary) << QStringLiteral("#1565c0");
        QTest::newRow("alpha as a byte") << QColor(0, 0, 0, 128) << QStringLiteral("rgba(0, 0, 0, 128)");
        QTest::newRow("transparent") << QColor(Qt::transparent) << QStringLiteral("rgba(0, 0, 0, 0)");
        // A fraction stays the fraction it was written as (Qt reads "0.16"
        // as 40 of 255, not the 41 rounding would give).
        for (const char *fraction : {"0.16", "0.22", "0.26", "0.28", "0.35", "0.55", "0.82", "0.9", "0.92"})
            QTest::newRow(fraction) << QColor::fromRgbF(1, 1, 1, QByteArray(fraction).toDouble())
                                    << QStringLiteral("rgba(255, 255, 255, %1)").arg(QLatin1String(fraction));
    }
    void cssText()
    {
        QFETCH(QColor, colour);
        QFETCH(QString, text);
        QCOMPARE(Theme::css(colour), text);
    }

    void rolesInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringLiteral("font-size: 13px;") << QStringLiteral("font-size: 13px;");
        QTest::newRow("one") << QStringLiteral("color: @textMuted;") << QStringLiteral("color: #757575;");
        QTest::newRow("several, placeholders kept")
            << QStringLiteral("QPushButton { background: %1; border: 1px solid @onBrandOutline; } :hover { color: @primary }")
            << QStringLiteral("QPushButton { background: %1; border: 1px solid rgba(255, 255, 255, 0.35); } :hover { color: #1565c0 }");
        QTest::newRow("rich text") << QStringLiteral("<span style='color:@special'>★</span>")
                                   << QStringLiteral("<span style='color:#7b1fa2'>★</span>");
        QTest::newRow("longest name") << QStringLiteral("@onBrandFillHover @onBrandFill")
                                      << QStringLiteral("rgba(255, 255, 255, 0.26) rgba(255, 255, 255, 0.16)");
    }
    void rolesInText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(Theme::styled(text), expected);
    }

    void unknownRoleIsLeftAndLogged()
    {
        QTest::ignoreMessage(QtWarningMsg, "Thème : rôle de couleur inconnu @nowhere");
        QCOMPARE(Theme::styled(QStringLiteral("color: @nowhere; background: @error;")),
                 QStringLiteral("color: @nowhere; background: #d32f2f;"));
    }

    // A misspelt role in a view would draw nothing where a colour was meant.
    void everyRoleTheSourcesNameIsKnown()
    {
        const QString sources = QStringLiteral(VIRELO_SOURCE_DIR);
        // The test binary carries the source folder's path; where it runs
        // without that folder (a copy of the Windows tests on another PC),
        // there is nothing to read. The Linux run always has it.
        if (!QFileInfo(sources).isDir())
            QSKIP("the sources are not on this machine");
        static const QRegularExpression role(QStringLiteral("@([a-z][A-Za-z0-9]*)"));
        QSet<QString> named;
        QDirIterator files(sources, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const QRegularExpressionMatch &match : role.globalMatch(text))
                named.insert(match.captured(0));
        }
        named.remove(QStringLiteral("@role")); // the comments' own example
        QVERIFY(named.size() > 40);
        for (const QString &name : std::as_const(named))
            QVERIFY2(Theme::styled(name) != name, qPrintable(name));
    }
};

QTEST_GUILESS_MAIN(TestTheme)
#include "test_theme.moc"
