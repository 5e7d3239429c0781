// The byte diff: rebuilds new data from old data with control triples
// (x diff bytes added to old bytes, y extra bytes inserted, old position moved
// by z), a stream of correction bytes and a stream of inserted bytes.
//
// Layout: ["VXDIFF10" checksum] method(1 byte) new-size body, where method 0
// stores three lengths then the three streams, method 1 three LZMA2 sections
// and method 2 one LZMA2 section holding the method 0 body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "streams.h"
#include "vxdelta.h"

namespace vxdelta {

class InputReleaser;

// Appends the new data to out (which callers pass empty). The old data is
// old's remaining bytes; the diff is read from patch's position. With
// checkHeader the diff must start with the magic and its checksum must match
// the result. Never reads outside old, patch or the decoded buffers; returns
// false on any malformed input (out then holds a partial result to discard).
// out's limit bounds the new data, and InnerLimit of it the decoded body: a
// diff that declares more is refused before its body is decoded.
[[nodiscard]] bool ApplyByteDiff(ReadStream old, ReadStream *patch, WriteStream *out,
                                 bool checkHeader);

// ApplyByteDiff without a header, for a diff read from inside storage's
// bytes: an uncompressed diff then builds the new data inside storage's
// buffer, which out (passed empty) takes over, instead of in a second buffer
// of the new data's size. Afterwards storage may be empty and patch must not
// be read again; old must not lie inside storage. oldRelease, if given,
// hears of the old bytes the diff has moved well past (they may still be
// read again, which the old data's owner must allow, as a file mapping does).
[[nodiscard]] bool ApplyByteDiffWithin(ReadStream old, ReadStream *patch, WriteStream *storage,
                                       WriteStream *out, InputReleaser *oldRelease = nullptr);

// Appends a diff from old's to newData's remaining bytes to out, with the
// header when writeHeader is set and the body in the given method. Fails for
// inputs of 2^31 bytes or more, or when out fails.
[[nodiscard]] bool GenerateByteDiff(ReadStream old, ReadStream newData, WriteStream *out,
                                    bool writeHeader, ByteDiffMethod method);

// How much longer than the agreement at the current alignment a match found
// elsewhere in the old data must be to start a new block, by default. A
// larger margin gives fewer control triples (each a jump in the old data)
// and more correction and inserted bytes.
constexpr int64_t kByteDiffAcceptMargin = 8;

// The old side of byte diffs: the old data with its suffix array, built once
// for any number of diffs from it (the array is most of a diff's time). The
// old bytes are not copied and must outlive the object.
class ByteDiffSource {
public:
    ByteDiffSource();
    ~ByteDiffSource();
    ByteDiffSource(const ByteDiffSource &) = delete;
    ByteDiffSource &operator=(const ByteDiffSource &) = delete;

    // Indexes old's remaining bytes. Fails for 2^31 bytes or more, or when
    // memory runs out.
    [[nodiscard]] bool init(ReadStream old);

    // As GenerateByteDiff from the indexed old data; with the default margin
    // the same output.
    [[nodiscard]] bool generate(ReadStream newData, WriteStream *out, bool writeHeader,
                                ByteDiffMethod method,
                                int64_t acceptMargin = kByteDiffAcceptMargin) const;

    // The diff's control triples, correction bytes and inserted bytes,
    // appended to streams[0], [1] and [2].
    [[nodiscard]] bool scan(const ReadStream &newData, WriteStream streams[3],
                            int64_t acceptMargin) const;

private:
    struct Index;
    ReadStream m_Old;
    std::unique_ptr<Index> m_Index;
};

// Appends to out an uncompressed diff without header (method 0, as
// GenerateByteDiff writes it with writeHeader false) that rebuilds length
// bytes as a copy of old bytes [offset, offset + length): for new data known
// to lie verbatim in the old data, found without a search. Fails when offset
// or length is 2^31 or more, or when out fails.
[[nodiscard]] bool WriteCopyByteDiff(size_t offset, size_t length, WriteStream *out);

}  // namespace vxdelta
