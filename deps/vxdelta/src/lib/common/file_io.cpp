/*
 * Maps input files read-only and keeps a locked registry of the live mappings, so that
 * DropMappedPages madvises only ranges inside one of them. MappedFile registers a mapping after
 * mmap and unregisters it before munmap. MappedInputReleaser limits drops to one per MiB of
 * forward progress. WriteWholeFile writes output files with stdio.
 */
#include "file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace vxdelta {

namespace {
// mmap refuses a zero length, so an empty file points data here and leaves m_Mapping null, and
// close then skips Unregister and munmap.
const uint8_t kEmptyFile[1] = {0};

// The open mappings, for DropMappedPages; the lock also keeps a mapping
// from being unmapped while its pages are dropped.
std::mutex g_MappingsLock;
// Each entry is a mapping's start address and length. Entries are searched linearly.
std::vector<std::pair<const uint8_t *, size_t>> g_Mappings;

void Register(const uint8_t *data, size_t size) {
    const std::lock_guard<std::mutex> lock(g_MappingsLock);
    g_Mappings.emplace_back(data, size);
}

// Only the first entry with this address is removed; live mappings have distinct starts.
void Unregister(const uint8_t *data) {
    const std::lock_guard<std::mutex> lock(g_MappingsLock);
    for (auto it = g_Mappings.begin(); it != g_Mappings.end(); ++it) {
        if (it->first == data) {
            g_Mappings.erase(it);
            return;
        }
    }
}
}  // namespace

MappedFile::~MappedFile() {
    close();
}

void MappedFile::close() {
    if (m_Mapping != nullptr) {
        // Unregistering under the lock before munmap means DropMappedPages never madvises a range
        // that is being unmapped.
        Unregister(m_Data);
        munmap(m_Mapping, m_Size);
    }
    m_Mapping = nullptr;
    m_Data = nullptr;
    m_Size = 0;
}

bool MappedFile::open(const char *path) {
    close();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // Anything but a regular file, such as a directory or pipe, is refused even when it opens.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok && info.st_size == 0) {
        m_Data = kEmptyFile;
    } else if (ok) {
        void *mapping =
            mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ok = mapping != MAP_FAILED;
        if (ok) {
            m_Mapping = mapping;
            m_Data = static_cast<const uint8_t *>(mapping);
            m_Size = static_cast<size_t>(info.st_size);
            Register(m_Data, m_Size);
        }
    }
    ::close(fd);
    return ok;
}

void MappedFile::dropPagesBefore(const uint8_t *position) {
    // A position at the start leaves nothing before it, and one past the end lies outside the
    // mapping.
    if (m_Mapping == nullptr || position <= m_Data || position > m_Data + m_Size) {
        return;
    }
    DropMappedPages(m_Data, position);
}

void MappedInputReleaser::releaseBefore(const uint8_t *position) {
    // Dropping pages costs a system call: one per this many bytes read.
    constexpr ptrdiff_t kStep = ptrdiff_t{1} << 20;
    if (position < m_Released) {
        // A reader that went back has faulted pages in again behind it: the
        // next step is counted from here.
        m_Released = position;
    } else if (position - m_Released >= kStep) {
        m_File->dropPagesBefore(position);
        m_Released = position;
    }
}

void DropMappedPages(const uint8_t *begin, const uint8_t *end) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds begin up and end down to page boundaries, so only whole pages are dropped: with
    // 4096-byte pages, [0x1001, 0x3fff) gives [0x2000, 0x3000), one page.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) / page * page;
    if (from >= to) {
        return;
    }
    const std::lock_guard<std::mutex> lock(g_MappingsLock);
    for (const auto &mapping : g_Mappings) {
        const auto start = reinterpret_cast<uintptr_t>(mapping.first);
        // The whole range must lie inside one registered mapping, or nothing is dropped.
        if (from >= start && to <= start + mapping.second) {
            madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
            return;
        }
    }
}

bool WriteWholeFile(const char *path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        return false;
    }
    // A zero size skips fwrite and still leaves an empty file.
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    // fclose flushes buffered bytes, so its failure also makes the write fail.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

}  // namespace vxdelta
