/*
 * Computes SHA-512 digests of a list of files on worker threads ahead of use, so a consumer can
 * take each digest and waits only if it is not ready yet. start() deduplicates the paths into
 * m_Paths and m_Index, sizes one result slot per path and launches workers that claim indices
 * through m_Next. Each worker stores its digest under m_Mutex and wakes waiters. clear() and the
 * destructor join the workers before the shared vectors are released.
 */
#include "filedigestprefetch.h"

#include <QThread>

#include <algorithm>

#include "filehash.h"

namespace {

/// More helpers than this only queue behind one disk.
constexpr int kMaxThreads = 4;

}  // namespace

// At least one worker, even for zero or negative counts.
FileDigestPrefetch::FileDigestPrefetch(int threads) : m_Threads(std::max(1, threads)) {}

FileDigestPrefetch::~FileDigestPrefetch() {
    stopWorkers();
}

int FileDigestPrefetch::defaultThreads() {
    return std::clamp(QThread::idealThreadCount(), 1, kMaxThreads);
}

void FileDigestPrefetch::start(const QStringList &paths) {
    clear();
    for (const QString &path : paths) {
        if (!m_Index.contains(path)) {
            m_Index.insert(path, m_Paths.size());
            m_Paths.append(path);
        }
    }
    const auto count = static_cast<std::size_t>(m_Paths.size());
    m_Digests.assign(count, QByteArray());
    m_Done.assign(count, 0);
    m_Next = 0;
    m_Stopping = false;
    // No more workers than distinct paths; an empty list starts none.
    const int workers = std::min(m_Threads, static_cast<int>(count));
    for (int i = 0; i < workers; ++i) {
        m_Workers.emplace_back([this] { work(); });
    }
}

bool FileDigestPrefetch::has(const QString &path) const {
    return m_Index.contains(path);
}

QByteArray FileDigestPrefetch::take(const QString &path) {
    const auto found = m_Index.constFind(path);
    if (found == m_Index.constEnd()) {
        return {};
    }
    const auto index = static_cast<std::size_t>(*found);
    m_Index.erase(found);
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Blocks until a worker has marked this slot done; the index entry is already erased, so
    // taking the same path again returns empty.
    m_DigestReady.wait(lock, [&] { return m_Done[index] != 0; });
    // Moved out: the consumer keeps its own copy, this one is not needed again.
    return std::move(m_Digests[index]);
}

void FileDigestPrefetch::forget(const QString &path) {
    m_Index.remove(path);
}

void FileDigestPrefetch::clear() {
    stopWorkers();
    m_Paths.clear();
    m_Index.clear();
    m_Digests.clear();
    m_Done.clear();
}

void FileDigestPrefetch::stopWorkers() {
    // Workers check this only before claiming a path, so join waits for any digest in progress.
    m_Stopping = true;
    for (std::thread &worker : m_Workers) {
        worker.join();
    }
    m_Workers.clear();
}

void FileDigestPrefetch::work() {
    const int count = m_Paths.size();
    for (;;) {
        const int index = m_Next.fetch_add(1);
        if (index >= count || m_Stopping) {
            return;
        }
        QByteArray digest = FileHash::sha512Digest(m_Paths.at(index));
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            m_Digests[static_cast<std::size_t>(index)] = std::move(digest);
            m_Done[static_cast<std::size_t>(index)] = 1;
        }
        m_DigestReady.notify_all();
    }
}
