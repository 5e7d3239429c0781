// ProductIni against QSettings: every file must read the same through both,
// whether ProductIni indexes it itself or hands it to QSettings.

#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "productini.h"

namespace {

/// Everything the list step reads from an ini: sections, keys in order, and
/// each value as a variant, a string, a list and a number.
QStringList readAll(const QString &path, bool viaSettings) {
    // Both readers write the same text form, so comparing two plain QStringLists catches any
    // difference in sections, key order, value types or converted values.
    QStringList out;
    std::unique_ptr<ProductIni> ini;
    std::unique_ptr<QSettings> settings;
    // Only one reader is built per call; the other pointer stays null and is never used, because
    // every later branch tests the same flag.
    if (viaSettings) {
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    } else {
        ini = std::make_unique<ProductIni>(path);
    }
    // On the QSettings side, childGroups decides which sections the expected output contains and
    // in what order.
    const QStringList sections = viaSettings ? settings->childGroups() : ini->sections();
    for (const QString &section : sections) {
        out.append(QStringLiteral("[%1]").arg(section));
        QStringList keys;
        if (viaSettings) {
            // allKeys is scoped to the group only between beginGroup and endGroup. The group is
            // closed before the values are read, which is why those lookups use the full
            // section/key path.
            settings->beginGroup(section);
            keys = settings->allKeys();
            settings->endGroup();
        } else {
            keys = ini->keys(section);
        }
        for (const QString &key : keys) {
            // QSettings takes one joined section/key path, while ProductIni takes the section and
            // the key separately.
            const QVariant value =
                viaSettings ? settings->value(section + '/' + key) : ini->value(section, key);
            // Recording userType means a value that one reader returns as a list and the other as
            // a string still differs, even where the string forms agree.
            out.append(QStringLiteral("%1 type=%2 string=<%3> list=<%4> int=%5")
                           .arg(key)
                           .arg(value.userType())
                           .arg(value.toString(), value.toStringList().join('|'))
                           .arg(value.toInt()));
        }
    }
    return out;
}

// Returns false if the file cannot be opened or the write is short. Callers wrap it in QVERIFY, so
// the test stops instead of comparing a stale file.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

}  // namespace

// Each test reads a file through both readers with readAll and requires identical output.
class ProductIniTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the file's bytes and the expected isIndexed result. Rows marked true stay
    // within the syntax ProductIni indexes itself; each row marked false adds one feature that
    // should make it hand the file to QSettings.
    void readsAsQSettings_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("indexed");
        // The 128-character value gives the release lines realistic length, and its :: separators
        // must come back unchanged.
        const QByteArray hash(128, 'a');
        QTest::newRow("release lines")
            << "[client]\nContents\\MacOS\\app._lzma2_=" + hash + "::12::" + hash +
                   "::30::Contents/MacOS/app\nREADME=" + hash + "::5\n[delete]\nold\\file=2\n"
            << true;
        QTest::newRow("backslash sorts as a slash")
            << QByteArray("[s]\na0=1\na\\b=2\na-b=3\na.b=4\nA=5\na=6\na b=7\n") << true;
        QTest::newRow("later line wins, sections merge")
            << QByteArray("[s]\nk=1\n[t]\nk=x\n[s]\nk=2\nj=3\n") << true;
        QTest::newRow("empty value, inner space, equals and colons")
            << QByteArray("[s]\nempty=\nsp=a b  c\neq=a=b==c\ncol=a::b:%41#x!\n") << true;
        QTest::newRow("no trailing newline, blank lines")
            << QByteArray("\n\n[s]\n\nk=v\n\n[u]\nlast=1") << true;
        QTest::newRow("section without keys") << QByteArray("[empty]\n[s]\nk=v\n") << true;
        // Because the content is empty, nothing is written and both readers open a path that does
        // not exist; isIndexed is still expected to be true.
        QTest::newRow("missing file") << QByteArray() << true;

        QTest::newRow("quoted value") << QByteArray("[s]\nk=\"a,b\"\n") << false;
        QTest::newRow("comma list") << QByteArray("[s]\nk=a,b\n") << false;
        QTest::newRow("escape in value") << QByteArray("[s]\nk=a\\tb\n") << false;
        QTest::newRow("comment line") << QByteArray("; note\n[s]\nk=v\n") << false;
        QTest::newRow("comment after value") << QByteArray("[s]\nk=v ; note\n") << false;
        QTest::newRow("carriage returns") << QByteArray("[s]\r\nk=v\r\nj=w\r\n") << false;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[s]\nk=v\n") << false;
        QTest::newRow("latin-1 byte") << QByteArray("[s]\nk=caf\xe9\n") << false;
        QTest::newRow("typed value") << QByteArray("[s]\nk=@ByteArray(x)\nj=@Invalid()\n") << false;
        QTest::newRow("key outside sections") << QByteArray("top=1\n[s]\nk=v\n") << false;
        QTest::newRow("general section") << QByteArray("[General]\nk=v\n[s]\nj=w\n") << false;
        QTest::newRow("spaces around equals") << QByteArray("[s]\nk = v\n") << false;
        QTest::newRow("percent escape in key") << QByteArray("[s]\na%20b=v\n") << false;
        QTest::newRow("doubled backslash") << QByteArray("[s]\na\\\\b=v\n") << false;
        QTest::newRow("line without equals") << QByteArray("[s]\nnonsense\nk=v\n") << false;
        QTest::newRow("unterminated section") << QByteArray("[s\nk=v\n") << false;
        QTest::newRow("continued line") << QByteArray("[s]\nk=a\\\nb\n") << false;
    }

    void readsAsQSettings() {
        QFETCH(QByteArray, content);
        QFETCH(bool, indexed);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("product.ini"));
        if (!content.isEmpty()) {
            QVERIFY(writeBytes(path, content));
        }
        // isIndexed is checked first, so a row that takes the wrong path fails here rather than
        // only through differing output.
        QCOMPARE(ProductIni(path).isIndexed(), indexed);
        // QSettings is read first as the reference; on a mismatch, QCOMPARE prints both lists.
        const QStringList expected = readAll(path, true);
        QCOMPARE(readAll(path, false), expected);
    }

    // Random files of lines built from the pieces that matter to the ini
    // syntax; most lines are plain, so that both ways through the reader are
    // taken. No file may read differently from QSettings.
    void randomFilesReadAsQSettings() {
        // kSafe and kPlain supply most pieces. Each kSpecial piece brings in one feature like
        // those in the false rows: comment signs, quotes, commas, tabs, carriage returns, escapes,
        // brackets, or a two-byte UTF-8 sequence.
        static const char *const kSafe[] = {"k", "a", "B", "0", "v", ".", "-"};
        static const char *const kPlain[] = {
            "k", "K", "a", "b",  "0", "\\", "-", ".", "_", "+", "~",  "(",
            ")", " ", "v", "::", ":", "=",  "%", "#", "!", "@", "a b"};
        static const char *const kSpecial[] = {"/",  "%41", "\xc3\xa9", ";",    "\"", ",",
                                               "\t", "\r",  "\\\\",     "\\\n", "[",  "]"};
        static const char *const kSections[] = {"[s]\n", "[t]\n", "[General]\n", "[a b]\n", "\n"};
        // The fixed seed makes every run build the same 600 files, so any failure can be
        // reproduced.
        QRandomGenerator random(20261212);
        const auto piece = [&random] {
            // About one piece in 40 is special, and half of the rest come from kSafe. A key line
            // has 1 to 7 pieces (1–3 for the key, 0–4 for the value), so many files contain no
            // special piece and can stay indexed.
            if (random.bounded(40) == 0) {
                return QByteArray(kSpecial[random.bounded(int(std::size(kSpecial)))]);
            }
            if (random.bounded(2) == 0) {
                return QByteArray(kSafe[random.bounded(int(std::size(kSafe)))]);
            }
            return QByteArray(kPlain[random.bounded(int(std::size(kPlain)))]);
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("random.ini"));
        int indexed = 0;
        const int files = 600;
        for (int file = 0; file < files; ++file) {
            // Starting every file with [s] keeps the random key lines from falling outside a
            // section.
            QByteArray content("[s]\n");
            // bounded(1, 12) gives 1 to 11 lines. One line in eight is a section header or a blank
            // line instead of a key line.
            for (int line = random.bounded(1, 12); line > 0; --line) {
                if (random.bounded(8) == 0) {
                    content += kSections[random.bounded(int(std::size(kSections)))];
                    continue;
                }
                for (int i = random.bounded(1, 4); i > 0; --i) {
                    content += piece();
                }
                // This is the first = after the key pieces, but the pieces can contain =
                // themselves, so the key/value split is not always here.
                content += '=';
                for (int i = random.bounded(0, 5); i > 0; --i) {
                    content += piece();
                }
                content += '\n';
            }
            // Every file reuses the same path; writeBytes truncates, so no bytes from a longer
            // previous file remain.
            QVERIFY(writeBytes(path, content));
            indexed += ProductIni(path).isIndexed() ? 1 : 0;
            const QStringList expected = readAll(path, true);
            // On failure, the percent-encoded content shows the exact bytes of the file that read
            // differently.
            QVERIFY2(readAll(path, false) == expected, content.toPercentEncoding().constData());
        }
        // Requiring more than 60 and fewer than 540 of the 600 files to be indexed shows that both
        // paths through ProductIni were really taken.
        QVERIFY2(indexed > files / 10 && indexed < files * 9 / 10,
                 qPrintable(QString::number(indexed)));
    }
};

// Only a core application object is created, since the tests need just files and QSettings.
QTEST_GUILESS_MAIN(ProductIniTest)
#include "tst_productini.moc"
