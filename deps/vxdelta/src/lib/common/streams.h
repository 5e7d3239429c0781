// Byte-level streams of the engine: a non-owning read cursor, an owned
// growable buffer that turns allocation failure into a sticky failed state,
// and the serialised stream set (up to 10 streams behind a version tag).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxdelta {

// A read cursor over bytes owned elsewhere. Every read checks the remaining
// length first and leaves the position unchanged on failure.
class ReadStream {
public:
    ReadStream() = default;
    ReadStream(const uint8_t *data, size_t size) : m_End(data + size), m_Pos(data) {}

    // Copies n bytes to dst and advances; fails if fewer than n remain.
    [[nodiscard]] bool readBytes(void *dst, size_t n);
    [[nodiscard]] bool readVarint(uint32_t *value);
    [[nodiscard]] bool readSignedVarint(int32_t *value);
    // Advances by n; fails if fewer than n remain.
    [[nodiscard]] bool skip(size_t n);
    // Makes *slice a stream over the next n bytes and advances past them;
    // fails if fewer than n remain.
    [[nodiscard]] bool readSlice(size_t n, ReadStream *slice);

    size_t remaining() const { return static_cast<size_t>(m_End - m_Pos); }
    [[nodiscard]] bool empty() const { return m_Pos == m_End; }
    const uint8_t *position() const { return m_Pos; }

private:
    const uint8_t *m_End = nullptr;
    const uint8_t *m_Pos = nullptr;
};

// No limit on a stream's size: the default.
constexpr size_t kNoLimit = SIZE_MAX;
// How far a stream's capacity may exceed its limit: the few bytes of slack
// that decoders reserve beyond the output they expect.
constexpr size_t kLimitSlack = 4096;

// An owned, growable byte buffer. Growth doubles the capacity (starting at
// 256) until a write fits. If an allocation fails the buffer is released and
// the stream stays failed: every later write and reserve fails.
//
// A stream may carry a limit: growth beyond limit + kLimitSlack bytes of
// capacity fails as an allocation failure does, before anything is
// allocated, with a diagnostic-log line naming both figures (and counted in
// LimitRefusals). Decoders give every buffer they fill from what an input
// declares or produces a limit derived from the output limit, so that a
// hostile input cannot make them allocate more. Moves carry the bytes, not
// the limit: a moved-to stream keeps its own (a new one takes the other's).
class WriteStream {
public:
    WriteStream() = default;
    ~WriteStream();
    WriteStream(WriteStream &&other) noexcept;
    WriteStream &operator=(WriteStream &&other) noexcept;
    WriteStream(const WriteStream &) = delete;
    WriteStream &operator=(const WriteStream &) = delete;

    [[nodiscard]] bool write(const void *bytes, size_t n);
    [[nodiscard]] bool writeByte(uint8_t byte);
    [[nodiscard]] bool writeVarint(uint32_t value);
    [[nodiscard]] bool writeSignedVarint(int32_t value);
    // A 64-bit length or count as a varint. A value above 32 bits is a failed
    // internal assertion, which ends the process.
    [[nodiscard]] bool writeSizeVarint(uint64_t value);
    // Makes room for a total length of at least total bytes (never less than
    // 256) without changing the length.
    [[nodiscard]] bool reserve(size_t total);
    // Copies other's bytes to the end of this stream and releases other.
    [[nodiscard]] bool append(WriteStream *other);
    // Grows the length by n and returns the first of the n new (uninitialised)
    // bytes, or nullptr on failure. The pointer stays valid until the next
    // operation that may grow the buffer.
    uint8_t *extend(size_t n);
    // Returns room for at least n bytes after the current end without changing
    // the length, or nullptr on failure; commit the bytes actually written
    // with extend.
    uint8_t *tailRoom(size_t n);
    // Shortens the length to n if it is longer; the capacity stays.
    void truncate(size_t n) { m_Length = n < m_Length ? n : m_Length; }
    // Frees the buffer; the stream becomes empty and usable again.
    void release();
    // Sets the limit (see the class comment); a capacity already beyond it
    // is kept, only growth is refused.
    void setLimit(size_t limit) { m_Limit = limit; }
    size_t limit() const { return m_Limit; }
    // Removes the first n bytes (every byte when n is larger), moving the
    // rest to the start, and gives the capacity beyond them back.
    void dropFront(size_t n);

    const uint8_t *data() const { return m_Data; }
    uint8_t *data() { return m_Data; }
    size_t length() const { return m_Length; }
    [[nodiscard]] bool failed() const { return m_Failed; }
    ReadStream reader() const { return ReadStream(m_Data, m_Length); }

private:
    [[nodiscard]] bool ensureRoom(size_t extra);
    [[nodiscard]] bool reallocateTo(size_t capacity);
    // The largest capacity the limit allows: limit + kLimitSlack, or
    // SIZE_MAX when that does not fit.
    size_t capacityCeiling() const;
    // Logs and counts a refusal of `needed` bytes by the limit, then fails
    // the stream.
    [[nodiscard]] bool refuseBeyondLimit(size_t needed);
    void markFailed();

    uint8_t *m_Data = nullptr;
    size_t m_Length = 0;
    size_t m_Capacity = 0;
    size_t m_Limit = kNoLimit;
    bool m_Failed = false;
};

// The limit of the intermediate buffers of a decode whose output is limited
// to `limit` bytes: the decoded body of a patch or container, its corrected
// stream sets, encoded programs and assembled elements. Each is built from
// or into at most a few times the output (a byte diff's body is its new
// data plus its control triples; an encoded program is a fraction larger
// than the code it assembles), so four times the output and 1 MiB leave
// room for every input a generator writes. kNoLimit stays kNoLimit.
size_t InnerLimit(size_t limit);

// For a figure that an input declares (`what` names it) beyond the limit:
// logs both figures, counts the refusal in LimitRefusals and returns false.
// True when declared fits within limit.
[[nodiscard]] bool WithinLimit(const char *what, uint64_t declared, size_t limit);

// The bytes that may still be appended to out within its limit.
inline size_t RoomWithinLimit(const WriteStream &out) {
    return out.length() < out.limit() ? out.limit() - out.length() : 0;
}

// How many refusals by a limit this thread has seen: a decode that failed
// while it grew knows from it that the limit, not damage, stopped it.
unsigned LimitRefusals();

constexpr uint32_t kStreamSetVersion = 20090218;
constexpr size_t kMaxStreamSetStreams = 10;

// The writing side of a stream set: ten streams and a count (10 unless set).
class StreamSet {
public:
    WriteStream &stream(size_t index) { return m_Streams[index]; }
    const WriteStream &stream(size_t index) const { return m_Streams[index]; }
    void setCount(size_t count) { m_Count = count; }
    size_t count() const { return m_Count; }
    // Writes version, count, the first count lengths and their bytes to out.
    [[nodiscard]] bool serialize(WriteStream *out) const;
    // Writes what serialize writes before the first stream's bytes: the
    // serialised set is this followed by the first count streams' bytes.
    [[nodiscard]] bool serializeHeader(WriteStream *out) const;
    // Releases every stream's buffer.
    void release();

private:
    WriteStream m_Streams[kMaxStreamSetStreams];
    size_t m_Count = kMaxStreamSetStreams;
};

// The reading side of a stream set: views into a serialised set.
class ReadStreamSet {
public:
    // Parses a serialised set occupying exactly [data, data + size). Fails on
    // another version, a count above 10, a truncated varint, or a byte count
    // after the lengths that differs from their sum.
    [[nodiscard]] bool init(const uint8_t *data, size_t size);
    [[nodiscard]] bool init(const ReadStream &stream) {
        return init(stream.position(), stream.remaining());
    }

    // Makes the set hold count empty streams (count <= 10); callers then
    // point the streams at slices of other data.
    void reset(size_t count);

    size_t count() const { return m_Count; }
    // The stream at index, or nullptr when index >= count.
    ReadStream *stream(size_t index) { return index < m_Count ? &m_Streams[index] : nullptr; }
    // True when every stream has been read to its end.
    [[nodiscard]] bool consumed() const;

private:
    ReadStream m_Streams[kMaxStreamSetStreams];
    size_t m_Count = 0;
};

}  // namespace vxdelta
