#pragma once

#include <QString>

#include "composedtaskspecification.h"

class CheckSignatureTaskSpecification;
struct SessionSettings;
class QNetworkAccessManager;

/// The first step of an update pass: makes sure the temporary directory
/// holds this pass's product ini, unpacked from its "._lzma2_" container,
/// and its ".sig" signature, and verifies the ini against the signature.
///
/// Files already present from an interrupted run are reused: an existing
/// ini is neither fetched nor unpacked again, an existing ".sig" not
/// fetched again. Subtasks run one after another: container download,
/// unpack, signature download, check. A signature that does not verify
/// ends the step (and so the update) Failed with "Could not verify the
/// product ini file. Aborting"; nothing is deleted.
///
/// Until the check, the files are not trusted: the container download and
/// its unpacking are capped at kMaxProductIniBytes, the signature download
/// at kMaxSignatureBytes. Past a cap the step fails with a message naming
/// it; nothing beyond the cap is written, and the partial file is removed,
/// as is a container that does not unpack (refused or damaged: a later run
/// fetches it again).
class IniDownloadTaskSpecification : public ComposedTaskSpecification {
    Q_OBJECT

public:
    /// The largest product ini accepted, and the largest container it may
    /// come in (an ini of hexadecimal hashes packs to well under half its
    /// size). A 20,000-file product with patches from three older versions
    /// lists 20,000 files and 60,000 patches: 80,000 lines of about 400
    /// bytes (two SHA-512 digests in hexadecimal, two sizes, two names),
    /// 32,000,000 bytes. 48 MiB (50,331,648 bytes) is half as much again; a
    /// container that declares more, such as the 64 MiB of a decompression
    /// bomb, is refused before anything is allocated for it.
    static constexpr qint64 kMaxProductIniBytes = qint64(48) * 1024 * 1024;
    /// The largest ".sig" accepted: a detached RSA signature is as long as
    /// the key, 512 bytes for a 4096-bit key.
    static constexpr qint64 kMaxSignatureBytes = qint64(64) * 1024;

    /// The manager and the settings are not owned.
    IniDownloadTaskSpecification(QNetworkAccessManager *manager, const SessionSettings *settings,
                                 QObject *parent, double weight);

    /// "vxm_client_macosx.ini" for the client pass (flag 1), "client_macosx.ini"
    /// for another non-zero flag, "update_macosx.ini" for the updater pass (0).
    static QString iniName(int isClientUpdate);
    /// The ini name + "._lzma2_".
    static QString compressedName(int isClientUpdate);
    /// The ini name + ".sig".
    static QString signatureName(int isClientUpdate);

public slots:
    void execute() override;

private slots:
    void onSigCheckDone(bool pass, CheckSignatureTaskSpecification *task);

private:
    void makeSubtasksAndStart();
    /// Adds the transfer of `name` into the temporary directory, of unknown
    /// size, failing beyond `cap` bytes.
    void addDownload(const QString &name, qint64 cap, double weight);
    QString tempPath(const QString &name) const;

    QNetworkAccessManager *m_Manager;
    const SessionSettings *m_Settings;
};
