/*
 * Implements bounded reads from a byte range, a heap-backed write buffer with a size limit and
 * sticky failure, and the stream-set format: a version, a count, each stream's length, then the
 * bytes. A failed write frees the buffer and leaves the stream failed until release, so later
 * writes return false. Limits are checked against a ceiling of the limit plus slack. Refusals are
 * counted per thread, so a caller can tell a limit refusal from other failures.
 */
#include "streams.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "engine_log.h"
#include "varint.h"

namespace vxdelta {

namespace {
constexpr size_t kMinCapacity = 256;
// The line number reported with the assertion in writeSizeVarint.
constexpr int kSizeVarintCheckLine = 209;
}  // namespace

bool ReadStream::readBytes(void *dst, size_t n) {
    if (n > remaining()) {
        return false;
    }
    // A zero-length read skips memcpy, so dst may be null then.
    if (n != 0) {
        std::memcpy(dst, m_Pos, n);
    }
    m_Pos += n;
    return true;
}

// m_Pos is passed by address, so the decoder moves it past the bytes it reads.
bool ReadStream::readVarint(uint32_t *value) {
    return DecodeVarint(&m_Pos, m_End, value);
}

bool ReadStream::readSignedVarint(int32_t *value) {
    uint32_t raw = 0;
    if (!readVarint(&raw)) {
        return false;
    }
    *value = ZigzagDecode(raw);
    return true;
}

bool ReadStream::skip(size_t n) {
    if (n > remaining()) {
        return false;
    }
    m_Pos += n;
    return true;
}

bool ReadStream::readSlice(size_t n, ReadStream *slice) {
    if (n > remaining()) {
        return false;
    }
    *slice = ReadStream(m_Pos, n);
    m_Pos += n;
    return true;
}

WriteStream::~WriteStream() {
    std::free(m_Data);
}

WriteStream::WriteStream(WriteStream &&other) noexcept
    : m_Data(std::exchange(other.m_Data, nullptr)),
      m_Length(std::exchange(other.m_Length, 0)),
      m_Capacity(std::exchange(other.m_Capacity, 0)),
      m_Limit(other.m_Limit),
      m_Failed(std::exchange(other.m_Failed, false)) {}

WriteStream &WriteStream::operator=(WriteStream &&other) noexcept {
    if (this != &other) {
        std::free(m_Data);
        m_Data = std::exchange(other.m_Data, nullptr);
        m_Length = std::exchange(other.m_Length, 0);
        m_Capacity = std::exchange(other.m_Capacity, 0);
        m_Failed = std::exchange(other.m_Failed, false);
    }
    return *this;
}

// A failed stream holds no bytes and has capacity 0, and ensureRoom refuses it until release
// clears m_Failed.
void WriteStream::markFailed() {
    std::free(m_Data);
    m_Data = nullptr;
    m_Length = 0;
    m_Capacity = 0;
    m_Failed = true;
}

namespace {

// Asks for transparent huge pages on the 2 MiB-aligned stretches of a large
// buffer that are still untouched: a multi-megabyte stream otherwise takes
// a page fault per 4 KiB as it fills, which costs more than the bytes
// written into it. Only advice: where huge pages are off or the kernel has
// none, the buffer works as before.
void AdviseLargePages(uint8_t *from, size_t length) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // Rounds the start up and the end down to 2 MiB boundaries. For example, from at 0x1000 with 6
    // MiB gives [0x200000, 0x600000), which is 4 MiB advised.
    const auto begin = (reinterpret_cast<uintptr_t>(from) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(from) + length) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)from;
    (void)length;
#endif
}

}  // namespace

namespace {

// Per thread, so each thread counts only its own refusals.
thread_local unsigned t_LimitRefusals = 0;

}  // namespace

size_t InnerLimit(size_t limit) {
    constexpr size_t kFactor = 4;
    constexpr size_t kMargin = size_t{1} << 20;
    // Allows four times the limit plus 1 MiB, e.g. 10 MiB gives 41 MiB. A limit large enough to
    // pass kNoLimit that way yields kNoLimit.
    return limit > (kNoLimit - kMargin) / kFactor ? kNoLimit : limit * kFactor + kMargin;
}

bool WithinLimit(const char *what, uint64_t declared, size_t limit) {
    if (declared <= limit) {
        return true;
    }
    // The count rises before logging, so LimitRefusals reflects every refusal of this thread.
    ++t_LimitRefusals;
    LogError(std::string(what) + " declares " + std::to_string(declared) +
             " bytes, more than the limit of " + std::to_string(limit) + " bytes");
    return false;
}

unsigned LimitRefusals() {
    return t_LimitRefusals;
}

size_t WriteStream::capacityCeiling() const {
    // The limit plus kLimitSlack, saturating at SIZE_MAX rather than wrapping.
    return m_Limit > SIZE_MAX - kLimitSlack ? SIZE_MAX : m_Limit + kLimitSlack;
}

bool WriteStream::refuseBeyondLimit(size_t needed) {
    ++t_LimitRefusals;
    LogError("a decoded buffer needs " + std::to_string(needed) +
             " bytes, more than its limit of " + std::to_string(m_Limit) + " bytes");
    // A refusal also fails the stream and frees what it held.
    markFailed();
    return false;
}

bool WriteStream::reallocateTo(size_t capacity) {
    void *grown = std::realloc(m_Data, capacity);
    if (grown == nullptr) {
        markFailed();
        return false;
    }
    m_Data = static_cast<uint8_t *>(grown);
    m_Capacity = capacity;
    // Only the unwritten tail is advised, since the pages already written are in use.
    AdviseLargePages(m_Data + m_Length, capacity - m_Length);
    return true;
}

bool WriteStream::ensureRoom(size_t extra) {
    if (m_Failed) {
        return false;
    }
    // Length never exceeds capacity, so this subtraction cannot wrap, and it avoids overflowing
    // m_Length + extra.
    if (extra <= m_Capacity - m_Length) {
        return true;
    }
    if (extra > SIZE_MAX - m_Length) {
        markFailed();
        return false;
    }
    const size_t needed = m_Length + extra;
    const size_t ceiling = capacityCeiling();
    if (needed > ceiling) {
        return refuseBeyondLimit(needed);
    }
    // Starts at kMinCapacity or the current capacity and doubles until needed fits. For example,
    // 256 grows to 512 and then to 1024 for a need of 1000, and a ceiling of 800 caps that at 800,
    // which still covers the need because needed never exceeds the ceiling.
    size_t capacity = m_Capacity == 0 ? kMinCapacity : m_Capacity;
    while (capacity < needed) {
        // Doubling past half of SIZE_MAX would wrap, so the capacity becomes exactly needed.
        if (capacity > SIZE_MAX / 2) {
            capacity = needed;
            break;
        }
        capacity *= 2;
    }
    // Doubling stops at the ceiling, so that a limited stream's last growth
    // does not allocate up to twice its limit.
    return reallocateTo(capacity < ceiling ? capacity : ceiling);
}

bool WriteStream::write(const void *bytes, size_t n) {
    if (n == 0) {
        return true;
    }
    if (!ensureRoom(n)) {
        return false;
    }
    std::memcpy(m_Data + m_Length, bytes, n);
    m_Length += n;
    return true;
}

bool WriteStream::writeByte(uint8_t byte) {
    // A failed stream has length equal to capacity (both 0), so it always reaches ensureRoom,
    // which refuses it.
    if (m_Length == m_Capacity && !ensureRoom(1)) {
        return false;
    }
    if (m_Failed) {
        return false;
    }
    m_Data[m_Length++] = byte;
    return true;
}

bool WriteStream::writeVarint(uint32_t value) {
    uint8_t buffer[kMaxVarintBytes];
    // EncodeVarint fills buffer and returns how many bytes it used, at most kMaxVarintBytes.
    return write(buffer, EncodeVarint(value, buffer));
}

bool WriteStream::writeSignedVarint(int32_t value) {
    return writeVarint(ZigzagEncode(value));
}

bool WriteStream::writeSizeVarint(uint64_t value) {
    const auto narrowed_value = static_cast<uint32_t>(value);
    // A value wider than 32 bits is reported through difflog::assertionFailed with this file's
    // path and kSizeVarintCheckLine.
    if (!(value == narrowed_value)) {
        difflog::assertionFailed("value == narrowed_value", VXDELTA_SOURCE_PATH("streams.cpp"),
                                 kSizeVarintCheckLine);
    }
    return writeVarint(narrowed_value);
}

bool WriteStream::reserve(size_t total) {
    if (m_Failed) {
        return false;
    }
    // At least kMinCapacity is reserved, the same as ensureRoom's first allocation.
    if (total < kMinCapacity) {
        total = kMinCapacity;
    }
    if (total <= m_Capacity) {
        return true;
    }
    if (total > capacityCeiling()) {
        return refuseBeyondLimit(total);
    }
    return reallocateTo(total);
}

bool WriteStream::append(WriteStream *other) {
    // other is released whether or not the copy succeeded, and a failed other makes append return
    // false without writing.
    const bool ok = !other->m_Failed && write(other->m_Data, other->m_Length);
    other->release();
    return ok;
}

uint8_t *WriteStream::extend(size_t n) {
    if (!ensureRoom(n)) {
        return nullptr;
    }
    uint8_t *first = m_Data + m_Length;
    m_Length += n;
    return first;
}

uint8_t *WriteStream::tailRoom(size_t n) {
    // A zero n still asks for one byte, so an empty stream returns a non-null pointer.
    if (!ensureRoom(n == 0 ? 1 : n)) {
        return nullptr;
    }
    return m_Data + m_Length;
}

void WriteStream::release() {
    std::free(m_Data);
    m_Data = nullptr;
    m_Length = 0;
    m_Capacity = 0;
    m_Failed = false;
}

void WriteStream::dropFront(size_t n) {
    // Dropping all bytes frees the buffer and clears the failure flag, as release does.
    if (n >= m_Length) {
        release();
        return;
    }
    m_Length -= n;
    std::memmove(m_Data, m_Data + n, m_Length);
    // Shrinking keeps the bytes; a failed shrink only keeps the capacity too.
    void *shrunk = std::realloc(m_Data, m_Length);
    if (shrunk != nullptr) {
        m_Data = static_cast<uint8_t *>(shrunk);
        m_Capacity = m_Length;
    }
}

bool StreamSet::serializeHeader(WriteStream *out) const {
    // Writes the version, the count and each length as varints. A failed stream fails the header,
    // and serialize then writes no bytes.
    bool ok = out->writeVarint(kStreamSetVersion) && out->writeSizeVarint(m_Count);
    for (size_t i = 0; ok && i < m_Count; ++i) {
        ok = !m_Streams[i].failed() && out->writeSizeVarint(m_Streams[i].length());
    }
    return ok;
}

bool StreamSet::serialize(WriteStream *out) const {
    bool ok = serializeHeader(out);
    for (size_t i = 0; ok && i < m_Count; ++i) {
        ok = out->write(m_Streams[i].data(), m_Streams[i].length());
    }
    return ok;
}

void StreamSet::release() {
    for (WriteStream &s : m_Streams) {
        s.release();
    }
}

bool ReadStreamSet::init(const uint8_t *data, size_t size) {
    m_Count = 0;
    ReadStream header(data, size);
    uint32_t version = 0;
    uint32_t count = 0;
    // Version and count are checked before any length is read, and count is capped by the fixed
    // array size.
    if (!header.readVarint(&version) || version != kStreamSetVersion ||
        !header.readVarint(&count) || count > kMaxStreamSetStreams) {
        return false;
    }
    uint32_t lengths[kMaxStreamSetStreams] = {};
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!header.readVarint(&lengths[i])) {
            return false;
        }
        // The total is 64-bit, so the sum of the 32-bit lengths cannot overflow.
        total += lengths[i];
    }
    // The lengths must cover exactly the bytes after the header; extra or missing bytes reject the
    // set.
    if (total != header.remaining()) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The lengths add up to what remains: no slice can run short.
        static_cast<void>(header.readSlice(lengths[i], &m_Streams[i]));
    }
    // m_Count is set only here, so it stays 0 after any failure.
    m_Count = count;
    return true;
}

void ReadStreamSet::reset(size_t count) {
    for (ReadStream &stream : m_Streams) {
        stream = ReadStream();
    }
    // Every stream becomes empty and the count is clamped to the array size.
    m_Count = count < kMaxStreamSetStreams ? count : kMaxStreamSetStreams;
}

bool ReadStreamSet::consumed() const {
    // Only the first m_Count streams are checked.
    for (size_t i = 0; i < m_Count; ++i) {
        if (!m_Streams[i].empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace vxdelta
