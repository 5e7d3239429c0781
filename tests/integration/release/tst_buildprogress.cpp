// The release build's progress line: counts, bytes and the time left from
// the rate so far.
#include <fcntl.h>
#include <unistd.h>

#include <QBuffer>
#include <QtTest>

#include <cstdlib>

#include "buildprogress.h"

class TestBuildProgress : public QObject {
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void streamsThatAreNoTerminal();
    void pseudoTerminal();
};

// The time left comes from bytes, not from file counts. At 250 bytes in 10 s the rate is 25
// bytes/s, so the 750 bytes left take 30 s and show as 0:30. At 100 bytes in 20 s the rate is 5
// bytes/s, so 900 bytes take 180 s (3:00) even though half the files are done. One byte in 5 s
// leaves 999 bytes for 4995 s, shown as 1:23:15. With no bytes done there is no rate, and the time
// reads --:--.
void TestBuildProgress::line_data() {
    QTest::addColumn<int>("done");
    QTest::addColumn<quint64>("bytesDone");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing done yet")
        << 0 << quint64(0) << qint64(5000) << "[0/10] 0/1000 bytes, --:-- left";
    QTest::newRow("a quarter in 10 s")
        << 3 << quint64(250) << qint64(10000) << "[3/10] 250/1000 bytes, 0:30 left";
    QTest::newRow("minutes") << 5 << quint64(100) << qint64(20000)
                             << "[5/10] 100/1000 bytes, 3:00 left";
    QTest::newRow("hours") << 1 << quint64(1) << qint64(5000)
                           << "[1/10] 1/1000 bytes, 1:23:15 left";
    QTest::newRow("all done") << 10 << quint64(1000) << qint64(7000)
                              << "[10/10] 1000/1000 bytes, 0:00 left";
}

void TestBuildProgress::line() {
    QFETCH(int, done);
    QFETCH(quint64, bytesDone);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, expected);
    // Every row uses fixed totals of 10 files and 1000 bytes.
    QCOMPARE(BuildProgress::line(done, 10, bytesDone, 1000, elapsedMs), expected);
}

// A buffer, a string and a regular file each report no terminal, so no progress line is written to
// them.
void TestBuildProgress::streamsThatAreNoTerminal() {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QTextStream toBuffer(&buffer);
    QVERIFY(!BuildProgress::onTerminal(&toBuffer));
    QString text;
    QTextStream toString(&text);
    QVERIFY(!BuildProgress::onTerminal(&toString));
    QFile file(QDir(QDir::tempPath()).filePath("progress.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QTextStream toFile(&file);
    QVERIFY(!BuildProgress::onTerminal(&toFile));
}

// The slave end of a new pseudo-terminal is a terminal device, so a stream written through it must
// report one; a machine without pseudo-terminals fails this test instead of skipping it.
void TestBuildProgress::pseudoTerminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        QFAIL("no pseudo-terminal on this machine: the terminal case cannot be checked");
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    QVERIFY(slave >= 0);
    {
        QFile file;
        // A QFile opened on a descriptor leaves it open by default, so both descriptors are closed
        // by hand after the block has destroyed the stream and the file.
        QVERIFY(file.open(slave, QIODevice::WriteOnly));
        QTextStream stream(&file);
        QVERIFY(BuildProgress::onTerminal(&stream));
    }
    ::close(slave);
    ::close(master);
}

QTEST_GUILESS_MAIN(TestBuildProgress)
#include "tst_buildprogress.moc"
