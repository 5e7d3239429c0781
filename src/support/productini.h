#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

class QSettings;

/// Read-only access to a product ini with the results QSettings' IniFormat
/// gives for it: the same sections (childGroups()), keys (allKeys() inside a
/// section, in the same order) and values.
///
/// A product ini lists every file of a release, and QSettings holds all of
/// it parsed as UTF-16 text: about 19 MB for 20,000 files. The lines the
/// release tool writes, `key=value` with plain ASCII keys (backslashes
/// standing for '/') and values, under plain section names, are indexed
/// here instead: the keys in one byte array, a small record per line, and
/// each value read from the file when it is asked for. A file with anything
/// else in it (quotes, escapes, comments, line continuations, non-ASCII
/// bytes, values QSettings would read as lists or typed values) is read by
/// QSettings itself, so that every file reads exactly as before.
///
/// Not thread-safe: value() reads from the open file.
class ProductIni {
public:
    /// Reads `path`; a missing or unreadable file has no sections.
    explicit ProductIni(const QString &path);
    ~ProductIni();
    ProductIni(const ProductIni &) = delete;
    ProductIni &operator=(const ProductIni &) = delete;

    /// The section names in QSettings' order.
    QStringList sections() const;
    /// The keys of `section`, '/' for each backslash, in QSettings' order.
    QStringList keys(const QString &section) const;
    /// keys(section).size(), without building the list.
    int keyCount(const QString &section) const;
    /// The value of `key` in `section`; invalid when there is none.
    QVariant value(const QString &section, const QString &key);
    /// True when the file was indexed here rather than by QSettings.
    bool isIndexed() const { return m_Settings == nullptr; }

private:
    /// One `key=value` line: the key's bytes in m_Keys, the value's in the
    /// file, and the line's place in the file, so that the later of two
    /// lines with the same key wins.
    struct Line {
        int keyStart;
        int keyLength;
        qint64 valueStart;
        int valueLength;
        int order;
    };
    using Lines = std::vector<Line>;

    /// Indexes the open file; false when a line is outside what is indexed
    /// here.
    [[nodiscard]] bool index();
    [[nodiscard]] bool addLine(const QByteArray &line, qint64 position, QString *section);
    void sortSections();
    /// The key of `line` as QSettings reads it.
    QString keyOf(const Line &line) const;
    /// Compares the key of `line` with `key` in QString order.
    int compareKey(const Line &line, const QString &key) const;

    QFile m_File;
    QByteArray m_Keys;
    QMap<QString, Lines> m_Sections;
    int m_LineCount = 0;
    std::unique_ptr<QSettings> m_Settings;
};
