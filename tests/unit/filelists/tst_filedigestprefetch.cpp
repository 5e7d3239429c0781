// The list step's read-ahead hashing on real files: digests equal a SHA-512
// of the content, whatever the order of taking, for duplicates, unreadable
// files and a restart with other paths.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "filedigestprefetch.h"

namespace {

QByteArray sha512(const QByteArray &content) {
    return QCryptographicHash::hash(content, QCryptographicHash::Sha512);
}

}  // namespace

class TestFileDigestPrefetch : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_Dir.isValid());
        m_Paths.clear();
        m_Contents.clear();
        for (int i = 0; i < 40; ++i) {
            // Sizes across the read block, so that some files take several reads.
            const QByteArray content =
                QByteArray(i * 7001, char('a' + i % 26)) + QByteArray::number(i);
            const QString path = m_Dir.filePath(QStringLiteral("f%1").arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
            m_Paths.append(path);
            m_Contents.append(content);
        }
    }

    void digests_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<bool>("reverse");
        QTest::newRow("one helper, in order") << 1 << false;
        QTest::newRow("four helpers, in order") << 4 << false;
        QTest::newRow("four helpers, taken in reverse") << 4 << true;
    }
    void digests() {
        QFETCH(int, threads);
        QFETCH(bool, reverse);
        const QString missing = m_Dir.filePath(QStringLiteral("missing"));
        FileDigestPrefetch prefetch(threads);
        // A path listed twice is hashed once and taken once.
        prefetch.start(m_Paths + QStringList{missing, m_Paths.first()});
        QVERIFY(!prefetch.has(m_Dir.filePath(QStringLiteral("never queued"))));
        for (int n = 0; n < m_Paths.size(); ++n) {
            const int i = reverse ? m_Paths.size() - 1 - n : n;
            QVERIFY(prefetch.has(m_Paths.at(i)));
            QCOMPARE(prefetch.take(m_Paths.at(i)), sha512(m_Contents.at(i)));
            QVERIFY(!prefetch.has(m_Paths.at(i)));
        }
        QVERIFY(prefetch.has(missing));
        QVERIFY(prefetch.take(missing).isEmpty());
    }

    void restartForgetsTheEarlierPaths() {
        FileDigestPrefetch prefetch(2);
        prefetch.start(m_Paths.mid(0, 20));
        prefetch.start(m_Paths.mid(20));
        QVERIFY(!prefetch.has(m_Paths.at(0)));
        QCOMPARE(prefetch.take(m_Paths.at(25)), sha512(m_Contents.at(25)));
        // A forgotten path is neither queued nor answered any more; the
        // others still are.
        prefetch.forget(m_Paths.at(26));
        QVERIFY(!prefetch.has(m_Paths.at(26)));
        QVERIFY(prefetch.take(m_Paths.at(26)).isEmpty());
        QCOMPARE(prefetch.take(m_Paths.at(27)), sha512(m_Contents.at(27)));
        // A file rewritten after it was queued anew is hashed as it is now.
        QFile file(m_Paths.at(30));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write("rewritten"), qint64(9));
        file.close();
        prefetch.start({m_Paths.at(30)});
        QCOMPARE(prefetch.take(m_Paths.at(30)), sha512("rewritten"));
        prefetch.clear();
        QVERIFY(!prefetch.has(m_Paths.at(30)));
    }

private:
    QTemporaryDir m_Dir;
    QStringList m_Paths;
    QList<QByteArray> m_Contents;
};

QTEST_GUILESS_MAIN(TestFileDigestPrefetch)
#include "tst_filedigestprefetch.moc"
