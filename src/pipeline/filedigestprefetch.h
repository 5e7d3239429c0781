#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/// Computes the SHA-512 of a list of files on helper threads, ahead of the
/// one thread that consumes them in about the same order. Hashing a whole
/// installation is mostly per-file kernel work and digest time that one
/// thread cannot overlap; several threads hashing ahead cut the wall time of
/// the listing while its comparisons stay on the consuming thread, in their
/// own order.
///
/// Not thread-safe itself: every member is called from one thread.
class FileDigestPrefetch {
public:
    /// `threads` helper threads hash the queued files (at least one).
    explicit FileDigestPrefetch(int threads);
    /// Stops the helpers after the files they are hashing and joins them.
    ~FileDigestPrefetch();
    FileDigestPrefetch(const FileDigestPrefetch &) = delete;
    FileDigestPrefetch &operator=(const FileDigestPrefetch &) = delete;

    /// The helper count suited to this machine.
    static int defaultThreads();

    /// Stops what an earlier start() queued and starts hashing `paths`, in
    /// their order; a path listed twice is hashed once.
    void start(const QStringList &paths);
    /// Stops the helpers after the files they are hashing and forgets every
    /// queued path.
    void clear();
    /// True when `path` was queued by the last start() and not taken yet.
    bool has(const QString &path) const;
    /// The 64-byte digest of a queued `path`, waiting until it is computed;
    /// empty for a file that could not be read. Each path is taken once:
    /// afterwards has() is false for it.
    [[nodiscard]] QByteArray take(const QString &path);
    /// Drops a queued `path` without waiting for its digest: afterwards
    /// has() is false for it.
    void forget(const QString &path);

private:
    void stopWorkers();
    void work();

    const int m_Threads;
    QStringList m_Paths;
    QHash<QString, int> m_Index;
    std::vector<QByteArray> m_Digests;
    /// One flag per path, set under m_Mutex once its digest is stored.
    std::vector<char> m_Done;
    std::atomic<int> m_Next{0};
    std::atomic<bool> m_Stopping{false};
    std::mutex m_Mutex;
    std::condition_variable m_DigestReady;
    std::vector<std::thread> m_Workers;
};
