/*
 * Reads a product ini without loading it into memory when every line is plain. The constructor
 * indexes each key=value line by its value's file offset, then sorts each section's lines by key
 * and drops duplicate keys. It then reopens the file unbuffered, so value() binary-searches the
 * key and reads only the value bytes. When any line is not plain or the file exceeds an int size,
 * it falls back to QSettings. A failed reopen leaves no sections.
 */
#include "productini.h"

#include <QSettings>

#include <algorithm>
#include <limits>

namespace {

bool isAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// Bytes that QSettings reads literally in a key; a backslash stands for '/'.
bool isPlainKeyByte(char c) {
    // The length 9 counts the literal's bytes without its terminating NUL.
    return isAsciiAlnum(c) || QByteArray::fromRawData(" _-.+~()\\", 9).contains(c);
}

/// Printable ASCII that QSettings reads literally in a value: no quotes,
/// escapes, comments or list separators.
bool isPlainValueByte(char c) {
    return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\' && c != ';' && c != ',';
}

bool isPlainSectionName(const QByteArray &name) {
    // QSettings reads a [General] section as the top level, so that name is refused in any letter
    // case.
    if (name.isEmpty() || name.compare("general", Qt::CaseInsensitive) == 0) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return isAsciiAlnum(c) || c == '_' || c == '-' || c == '.'; });
}

bool isPlainKey(const QByteArray &key) {
    return !key.isEmpty() && key.front() != ' ' && key.back() != ' ' && key.front() != '\\' &&
           key.back() != '\\' && !key.contains("\\\\") &&
           std::all_of(key.begin(), key.end(), isPlainKeyByte);
}

bool isPlainValue(const QByteArray &value) {
    // An empty value is plain; a leading '@' is refused because QSettings reads such a value as a
    // typed one.
    return (value.isEmpty() ||
            (value.front() != ' ' && value.back() != ' ' && value.front() != '@')) &&
           std::all_of(value.begin(), value.end(), isPlainValueByte);
}

/// A key byte as it compares: the backslash is read as '/'.
ushort keyChar(char c) {
    return c == '\\' ? ushort('/') : ushort(uchar(c));
}

}  // namespace

ProductIni::ProductIni(const QString &path) : m_File(path) {
    // An unreadable file leaves neither an index nor QSettings, so every lookup comes back empty.
    if (!m_File.open(QIODevice::ReadOnly)) {
        return;
    }
    if (index()) {
        sortSections();
        // Each value is one small read at its own offset: a buffered file
        // would fill its whole buffer for every one of them.
        m_File.close();
        if (!m_File.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            m_Sections.clear();
        }
        return;
    }
    // The partial index is dropped; from here on, every lookup goes through m_Settings.
    m_File.close();
    m_Keys.clear();
    m_Sections.clear();
    m_Settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

ProductIni::~ProductIni() = default;

bool ProductIni::index() {
    // Sizes and offsets in the key buffer are ints, so a larger file is left to QSettings.
    if (m_File.size() > std::numeric_limits<int>::max()) {
        return false;
    }
    QString section;
    while (!m_File.atEnd()) {
        const qint64 position = m_File.pos();
        // The position is taken before the read, so it is the line's start in the file.
        QByteArray line = m_File.readLine();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (!addLine(line, position, &section)) {
            return false;
        }
    }
    return true;
}

bool ProductIni::addLine(const QByteArray &line, qint64 position, QString *section) {
    if (line.isEmpty()) {
        return true;
    }
    if (line.front() == '[') {
        // For '[abc]', mid(1, size-2) gives 'abc'; the check on the last byte refuses a line
        // without the closing bracket.
        const QByteArray name = line.mid(1, line.size() - 2);
        if (line.back() != ']' || !isPlainSectionName(name)) {
            return false;
        }
        *section = QString::fromLatin1(name);
        return true;
    }
    const int equals = line.indexOf('=');
    // A key line before any section header, or a line without '=', is not plain.
    if (section->isEmpty() || equals < 0) {
        return false;
    }
    const QByteArray key = line.left(equals);
    const QByteArray value = line.mid(equals + 1);
    if (!isPlainKey(key) || !isPlainValue(value)) {
        return false;
    }
    m_Sections[*section].push_back(
        Line{m_Keys.size(), key.size(), position + equals + 1, value.size(), m_LineCount++});
    m_Keys.append(key);
    return true;
}

void ProductIni::sortSections() {
    for (Lines &lines : m_Sections) {
        const auto byKey = [this](const Line &a, const Line &b) {
            return std::lexicographical_compare(
                m_Keys.constData() + a.keyStart, m_Keys.constData() + a.keyStart + a.keyLength,
                m_Keys.constData() + b.keyStart, m_Keys.constData() + b.keyStart + b.keyLength,
                [](char x, char y) { return keyChar(x) < keyChar(y); });
        };
        // Stable, so that of two lines with one key the later stays last.
        std::stable_sort(lines.begin(), lines.end(), byKey);
        Lines unique;
        unique.reserve(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // After the stable sort, equal keys sit together in file order, so keeping only the
            // last of each run keeps the latest line.
            if (i + 1 < lines.size() && !byKey(lines[i], lines[i + 1])) {
                continue;  // a later line has the same key
            }
            unique.push_back(lines[i]);
        }
        unique.shrink_to_fit();
        lines.swap(unique);
    }
}

QString ProductIni::keyOf(const Line &line) const {
    QString key = QString::fromLatin1(m_Keys.constData() + line.keyStart, line.keyLength);
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return key;
}

int ProductIni::compareKey(const Line &line, const QString &key) const {
    const char *bytes = m_Keys.constData() + line.keyStart;
    const int n = std::min(line.keyLength, key.size());
    for (int i = 0; i < n; ++i) {
        const ushort a = keyChar(bytes[i]);
        const ushort b = key.at(i).unicode();
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    // When one key is a prefix of the other, the shorter one orders first. This matches the sort's
    // lexicographical order, which lower_bound below relies on.
    return line.keyLength == key.size() ? 0 : (line.keyLength < key.size() ? -1 : 1);
}

QStringList ProductIni::sections() const {
    return m_Settings ? m_Settings->childGroups() : m_Sections.keys();
}

QStringList ProductIni::keys(const QString &section) const {
    if (m_Settings) {
        m_Settings->beginGroup(section);
        QStringList keys = m_Settings->allKeys();
        m_Settings->endGroup();
        return keys;
    }
    QStringList keys;
    const auto found = m_Sections.constFind(section);
    if (found == m_Sections.constEnd()) {
        return keys;
    }
    keys.reserve(int(found->size()));
    for (const Line &line : *found) {
        keys.append(keyOf(line));
    }
    return keys;
}

int ProductIni::keyCount(const QString &section) const {
    if (m_Settings) {
        // In QSettings mode the count needs the key list itself.
        return keys(section).size();
    }
    const auto found = m_Sections.constFind(section);
    return found == m_Sections.constEnd() ? 0 : int(found->size());
}

QVariant ProductIni::value(const QString &section, const QString &key) {
    if (m_Settings) {
        return m_Settings->value(section + QLatin1Char('/') + key);
    }
    const auto found = m_Sections.constFind(section);
    if (found == m_Sections.constEnd()) {
        return QVariant();
    }
    // The search uses the order the sort gave. compareKey reads '\' as '/', so the key 'a/b' finds
    // a line written 'a\b'.
    const auto line =
        std::lower_bound(found->begin(), found->end(), key,
                         [this](const Line &l, const QString &k) { return compareKey(l, k) < 0; });
    if (line == found->end() || compareKey(*line, key) != 0) {
        return QVariant();
    }
    QByteArray bytes;
    // A failed seek leaves bytes empty, and the length check below turns that into a missing
    // value.
    if (m_File.seek(line->valueStart)) {
        bytes = m_File.read(line->valueLength);
    }
    // A file changed under the reader reads as a missing line.
    if (bytes.size() != line->valueLength) {
        return QVariant();
    }
    // Plain values are printable ASCII, so decoding them as Latin-1 gives exactly those
    // characters.
    return QString::fromLatin1(bytes);
}
