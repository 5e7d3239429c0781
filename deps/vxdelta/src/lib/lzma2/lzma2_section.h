// The LZMA2 section: a dictionary property byte, the exact unpacked size as a
// varint, then a raw LZMA2 chunk stream ending with its end marker (0x00).
// The packed length is not stored; decoding consumes exactly up to and
// including the end marker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_releaser.h"
#include "streams.h"

namespace vxdelta {

// Result codes carried in "Error uncompressing data N".
enum Lzma2DecodeCode : int {
    kLzma2EndedEarly = 0,   // end marker before the stated size
    kLzma2CorruptData = 1,  // malformed chunks, or data beyond the stated size
    kLzma2OutOfMemory = 2,  // the decoder could not allocate
    kLzma2BadProperty = 4,  // property byte above 40
    kLzma2InputEnded = 6,   // input ended before the end marker
};

// Decodes one section from in, appending exactly the unpacked size to out.
// On success in has advanced past the end marker. Logs its own message and
// returns false on failure (in does not move; out keeps its length). The
// output buffer is reserved once, for the unpacked size and a few bytes of
// slack, and is all the memory the decoded bytes take: a dictionary-reset
// segment of at least 1 MiB that fits in the declared dictionary is decoded
// with the output as the decoder's dictionary. release, if given, hears of
// input that this decode will not read again; a section that turns out not
// to decode is read once more from its start. A section that declares more
// than out's limit leaves room for is refused before anything is reserved.
[[nodiscard]] bool DecodeLzma2Section(ReadStream *in, WriteStream *out,
                                      InputReleaser *release = nullptr);

// A piece of the data to encode; pieces are encoded as if concatenated.
struct ByteSpan {
    const uint8_t *data;
    size_t size;
};

// How the encoder searches; the section format does not depend on it.
// kThorough is preset 9 as it is. kShallow cuts preset 9's binary-tree
// search at 20 nodes. kSparse is for data that is mostly zeros with sparse
// corrections (the byte diff's correction stream): a greedy parse over a
// hash chain searched 1500 deep within a 16 KiB window, literals keyed by
// position modulo 4. On such data a small window loses next to nothing, and
// this parse runs about three times faster than kShallow for about 3% more
// size; on other data it compresses noticeably worse. kSparseOptimal keeps
// kSparse's window with preset 9's optimal parse over a binary tree searched
// 200 deep: on the corrections of executables' encoded programs about 6 %
// smaller than kSparse, at several times its time. Its literals are keyed by
// position modulo 4 or not at all, whichever two kSparseQuick encodings of
// the part find smaller. kSparseQuick is kSparse with the chain searched 100
// deep, several times faster on mostly-zero data for 5 to 10 % more size:
// for ranking candidates by size, not for data to keep.
enum class Lzma2Search { kThorough, kShallow, kSparse, kSparseOptimal, kSparseQuick };

// A run of pieces that one search serves.
struct Lzma2Part {
    const ByteSpan *pieces;
    size_t count;
    Lzma2Search search;
};

// Encodes the concatenation of all parts' pieces as one section appended to
// out. Each part starts with a dictionary reset (it cannot refer back into
// the parts before it) and is encoded with its own search, within a
// dictionary no larger than its data; large parts are split in two. The
// pieces are encoded on two threads when there is more than one, unless
// oneThread is set (for a caller that already runs encodings side by side:
// each further thread keeps heap of its own). Logs "Error
// Lzma2Enc_SetProps" or "Error Lzma2Enc_Encode" on failure.
[[nodiscard]] bool EncodeLzma2Parts(const Lzma2Part *parts, size_t count, WriteStream *out,
                                    bool oneThread = false);

// One part: the concatenation of the pieces with one search.
[[nodiscard]] inline bool EncodeLzma2Section(const ByteSpan *pieces, size_t count, WriteStream *out,
                                             Lzma2Search search = Lzma2Search::kThorough) {
    const Lzma2Part part{pieces, count, search};
    return EncodeLzma2Parts(&part, 1, out);
}

[[nodiscard]] inline bool EncodeLzma2Section(const uint8_t *data, size_t size, WriteStream *out,
                                             Lzma2Search search = Lzma2Search::kThorough) {
    const ByteSpan piece{data, size};
    return EncodeLzma2Section(&piece, 1, out, search);
}

// The bytes to encode, read in order.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Fills [dst, dst + n) with the next n bytes; false if they cannot be had.
    [[nodiscard]] virtual bool read(uint8_t *dst, size_t n) = 0;
};

// Where encoded bytes go, in order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    [[nodiscard]] virtual bool write(const uint8_t *bytes, size_t n) = 0;
};

// The section EncodeLzma2Section makes of size bytes with kThorough, byte for
// byte, read from source and written to sink as it is made: the streams of a
// large section are encoded one after the other, so that only one encoder
// and a few MiB of buffers are held at a time, never the data or the
// section. Logs as EncodeLzma2Parts and returns false on failure (sink may
// then have received part of the section). A size above 32 bits is refused.
[[nodiscard]] bool StreamLzma2Section(ByteSource *source, uint64_t size, ByteSink *sink);

// The memory StreamLzma2Section holds for size bytes: its encoder's (the
// largest of its streams) and its buffers.
uint64_t StreamLzma2SectionMemory(uint64_t size);

}  // namespace vxdelta
