// Sizes as a learner reads them.

#include "platform/french_units.h"

#include <QTest>

class TestFrenchUnits : public QObject {
    Q_OBJECT
private slots:
    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(512) << "512 octets";
        // 820 × 1024 is 839680 bytes, and the expected text has no decimal part.
        QTest::newRow("kilo") << qint64(820 * 1024) << "820 Ko";
        QTest::newRow("mega, no decimal above 10") << qint64(350) * 1024 * 1024 << "350 Mo";
        // 1229 MiB is 1229 / 1024 = 1.2002 GiB, so one decimal is kept, after a comma. The next
        // row, exactly 2 GiB, must lose its ",0".
        QTest::newRow("giga, decimal comma") << qint64(1229) * 1024 * 1024 << "1,2 Go";
        QTest::newRow("round giga") << qint64(2) * 1024 * 1024 * 1024 << "2 Go";
        QTest::newRow("negative") << qint64(-5) << "0 octets";
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(frenchSize(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestFrenchUnits)
#include "test_french_units.moc"
