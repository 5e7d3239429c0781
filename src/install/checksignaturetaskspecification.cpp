/*
 * Verifies a file, either by its SHA-512 or by an RSA signature. CheckSigFunc::run chooses the
 * check: a non-empty expected hash selects SHA-512, an empty one selects RSA over the file and its
 * ".sig" companion. CheckSignatureTaskSpecification runs that function asynchronously and, in
 * runDone, emits checkDone and then ends Finished or Failed according to the result and
 * failOnMismatch.
 */
#include "checksignaturetaskspecification.h"

#include <QDebug>
#include <QFile>

#include "filehash.h"
#include "rsacrypt.h"

CheckSigFunc::CheckSigFunc(const QString &fileName, const QString &expectedHash)
    : m_FileName(fileName), m_ExpectedHash(expectedHash) {}

bool CheckSigFunc::run() {
    // An empty expected hash is how a caller asks for the RSA check.
    return m_ExpectedHash.isEmpty() ? checkRSA() : checkSHA512();
}

bool CheckSigFunc::checkSHA512() {
    QString digest;
    // Each hashing status ends the check: open and read failures return false with a message, and
    // only Ok goes on to the comparison.
    switch (FileHash::sha512Hex(m_FileName, &digest)) {
        case FileHash::Status::OpenFailed:
            emit message(QStringLiteral("Could not open file %1 for reading").arg(m_FileName));
            return false;
        case FileHash::Status::ReadFailed:
            emit message(QStringLiteral("could not read file %1 correctly").arg(m_FileName));
            return false;
        case FileHash::Status::Ok:
            break;
    }
    return digestMatches(m_ExpectedHash, digest);
}

bool CheckSigFunc::digestMatches(const QString &expectedHash, const QString &computedHex) {
    const bool match = FileHash::sameHash(computedHex, expectedHash);
    qDebug() << "SHA512 check:" << expectedHash << computedHex << "=>" << match;
    return match;
}

bool CheckSigFunc::checkRSA() {
    QByteArray content;
    // The content is read before the signature, so a missing file is reported without touching its
    // ".sig".
    if (!readFile(m_FileName, &content)) {
        qDebug() << "RSA check failed, could not read" << m_FileName;
        return false;
    }
    // For "pkg.zip" the signature is read from "pkg.zip.sig".
    const QString signaturePath = m_FileName + QStringLiteral(".sig");
    QByteArray signature;
    if (!readFile(signaturePath, &signature)) {
        qDebug() << "RSA check failed, could not read" << signaturePath;
        return false;
    }
    // Exceptions from the key or from verification are caught here and turn into false, so the
    // check never throws.
    try {
        RsaKey key = RsaCrypt::builtInKey();
        const bool valid =
            RsaCrypt::verify(reinterpret_cast<const unsigned char *>(content.constData()),
                             static_cast<std::size_t>(content.size()),
                             reinterpret_cast<const unsigned char *>(signature.constData()),
                             static_cast<std::size_t>(signature.size()), key);
        qDebug() << "RSA check" << valid;
        return valid;
    } catch (const crypt_exception &e) {
        qDebug() << "RSA check failed, caught exception" << e.what();
        return false;
    }
}

bool CheckSigFunc::readFile(const QString &path, QByteArray *content) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit message(QStringLiteral("Could not open file %1 for reading").arg(path));
        return false;
    }
    *content = file.read(file.size());
    // A short read, for example a file that shrank or an I/O error, fails rather than checking
    // partial content.
    if (content->size() != file.size()) {
        emit message(QStringLiteral("could not read file %1 correctly").arg(path));
        return false;
    }
    return true;
}

CheckSignatureTaskSpecification::CheckSignatureTaskSpecification(const QString &fileName,
                                                                 const QString &expectedHash,
                                                                 bool failOnMismatch,
                                                                 QObject *parent, double weight)
    : ASyncTaskSpecification(parent, weight),
      m_FileName(fileName),
      m_ExpectedHash(expectedHash),
      m_FailOnMismatch(failOnMismatch),
      m_ShownName(fileName) {}

ASyncFunc *CheckSignatureTaskSpecification::createFunc() {
    return new CheckSigFunc(m_FileName, m_ExpectedHash);
}

void CheckSignatureTaskSpecification::runDone(bool pass) {
    // A result that arrives after the task has left Running is dropped, and nothing is emitted.
    if (m_State != Running) {
        return;
    }
    if (pass) {
        // checkDone goes out before the task ends, so listeners see the result before the finished
        // state.
        emit checkDone(true, this);
        taskFinished();
        return;
    }
    qDebug() << "Signature check failed for" << m_ShownName;
    emit message(QStringLiteral("Signature check failed for %1").arg(m_ShownName));
    emit checkDone(false, this);
    // Without failOnMismatch, a failed check is reported through the message and checkDone, but
    // the task still ends Finished.
    if (m_FailOnMismatch) {
        taskFailed();
    } else {
        taskFinished();
    }
}
