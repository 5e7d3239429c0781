/*
 * Writes small test files that expand to a long run of zero bytes. One is a container holding a
 * single LZMA2 section of zeros. The other is a patch whose body copies two empty stream sets and
 * ends in a byte diff that inserts the zeros. Each file records the engine's checksum of its
 * output, which is computed over zeros without building them. The encoder and the checksum take
 * the zeros in chunks from fixed buffers, so the expanded data is never held in full.
 */
#include "hostileinputs.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "bytediff.h"
#include "container.h"
#include "ensemble_format.h"
#include "streams.h"

namespace vxmtest {

namespace {

using Bytes = std::vector<uint8_t>;

// The encoder's dictionary: small, so that making a bomb takes little memory;
// zeros need no more. Its LZMA2 property byte is 16.
constexpr uint32_t kDictionary = uint32_t{1} << 20;
constexpr uint8_t kDictionaryProperty = 16;
// Chunk size for the zero buffers: crc32 takes a uInt length, and the encoder is fed one buffer of
// this size at a time.
constexpr size_t kChunk = size_t{1} << 20;

void AppendVarint(Bytes *out, uint32_t value) {
    // Seven bits per byte, low bits first, with the high bit set on every byte but the last; for
    // example, 300 gives 0xAC 0x02.
    while (value >= 0x80) {
        out->push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<uint8_t>(value));
}

void AppendSignedVarint(Bytes *out, int32_t value) {
    // Zigzag mapping, so small negative values stay short: 0 gives 0, -1 gives 1, 1 gives 2 and -2
    // gives 3.
    AppendVarint(out, (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
}

// The engine's checksum (the complement of CRC-32) of `bytes` zero bytes.
uint32_t ZerosChecksum(uint32_t bytes) {
    const Bytes zeros(kChunk, 0);
    uLong crc = crc32(0, nullptr, 0);
    // Steps of at most kChunk, so 2.5 MiB takes three calls covering 1, 1 and 0.5 MiB.
    for (uint32_t left = bytes; left != 0;) {
        const auto step = static_cast<uInt>(left < kChunk ? left : kChunk);
        crc = crc32(crc, zeros.data(), step);
        left -= step;
    }
    return ~static_cast<uint32_t>(crc);
}

// Appends one LZMA2 section holding prefix followed by `zeros` zero bytes.
bool AppendSection(Bytes *out, const Bytes &prefix, uint32_t zeros) {
    // Summed in 64 bits so the check sees the true size; the header stores it as a 32-bit varint.
    const uint64_t size = prefix.size() + uint64_t{zeros};
    if (size > UINT32_MAX) {
        return false;
    }
    // Section header: the property byte, then the uncompressed size as a varint, then the raw
    // LZMA2 data.
    out->push_back(kDictionaryProperty);
    AppendVarint(out, static_cast<uint32_t>(size));
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    options.dict_size = kDictionary;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
        return false;
    }
    const Bytes zeroChunk(kChunk, 0);
    uint8_t buffer[1 << 16];
    uint64_t zerosLeft = zeros;
    bool prefixGiven = false;
    lzma_ret ret = LZMA_OK;
    // The prefix is handed over first, then one chunk of zeros each time the encoder has used up
    // its input. LZMA_FINISH is asked for only once all input is given and consumed. The loop
    // stops at LZMA_STREAM_END or at any error.
    while (ret == LZMA_OK) {
        if (stream.avail_in == 0 && !prefixGiven) {
            stream.next_in = prefix.data();
            stream.avail_in = prefix.size();
            prefixGiven = true;
        } else if (stream.avail_in == 0 && zerosLeft != 0) {
            const size_t step = zerosLeft < kChunk ? static_cast<size_t>(zerosLeft) : kChunk;
            stream.next_in = zeroChunk.data();
            stream.avail_in = step;
            zerosLeft -= step;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        const bool last = prefixGiven && zerosLeft == 0 && stream.avail_in == 0;
        ret = lzma_code(&stream, last ? LZMA_FINISH : LZMA_RUN);
        // Keeps whatever this call produced, up to 64 KiB.
        out->insert(out->end(), buffer, stream.next_out);
    }
    lzma_end(&stream);
    // Only LZMA_STREAM_END counts as success.
    return ret == LZMA_STREAM_END;
}

bool WriteBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // False if opening or writing failed.
    return static_cast<bool>(file);
}

// A method 0 byte diff without header that copies `length` old bytes.
Bytes CopyDiff(uint32_t length) {
    Bytes control;
    AppendSignedVarint(&control, static_cast<int32_t>(length));
    AppendSignedVarint(&control, 0);
    AppendSignedVarint(&control, 0);
    // For a length of 5, the control is 0x0A 0 0. The diff is the method byte, then the varints 5,
    // 3, 5, 0, then the control, then five zero bytes.
    Bytes diff{vxdelta::kByteDiffUncompressed};
    AppendVarint(&diff, length);
    AppendVarint(&diff, static_cast<uint32_t>(control.size()));
    AppendVarint(&diff, length);
    AppendVarint(&diff, 0);
    diff.insert(diff.end(), control.begin(), control.end());
    diff.insert(diff.end(), length, 0);
    return diff;
}

}  // namespace

bool WriteContainerBomb(const std::string &path, uint32_t bytes) {
    Bytes out;
    AppendVarint(&out, vxdelta::kContainerMagic);
    AppendVarint(&out, ZerosChecksum(bytes));
    AppendVarint(&out, vxdelta::kDirectivePlain);
    return AppendSection(&out, {}, bytes) && WriteBytes(path, out);
}

bool WritePatchBomb(const std::string &oldPath, const std::string &path, uint32_t bytes) {
    std::ifstream oldFile(oldPath, std::ios::binary);
    if (!oldFile) {
        return false;
    }
    const Bytes old{std::istreambuf_iterator<char>(oldFile), std::istreambuf_iterator<char>()};
    // The old size is written as a 32-bit varint.
    if (old.size() > UINT32_MAX) {
        return false;
    }
    // A patch without elements: the serialised empty parameter and element
    // sets are copied unchanged, and the final correction inserts the zeros.
    Bytes emptySet;
    AppendVarint(&emptySet, vxdelta::kStreamSetVersion);
    AppendVarint(&emptySet, static_cast<uint32_t>(vxdelta::kMaxStreamSetStreams));
    emptySet.insert(emptySet.end(), vxdelta::kMaxStreamSetStreams, 0);
    // A diff that copies exactly one serialised empty set.
    const Bytes copy = CopyDiff(static_cast<uint32_t>(emptySet.size()));
    Bytes control;
    // Copies nothing and inserts `bytes` bytes; the section supplies them as the zeros after this
    // stream.
    AppendSignedVarint(&control, 0);
    AppendSignedVarint(&control, static_cast<int32_t>(bytes));
    AppendSignedVarint(&control, 0);
    Bytes final{vxdelta::kByteDiffUncompressed};
    AppendVarint(&final, bytes);
    AppendVarint(&final, static_cast<uint32_t>(control.size()));
    AppendVarint(&final, 0);
    AppendVarint(&final, bytes);
    final.insert(final.end(), control.begin(), control.end());
    const Bytes descriptions{0};
    // The final stream's length counts the zeros, which are not in `final`. They follow it in the
    // section, because AppendSection puts the body before them.
    const uint64_t finalLength = final.size() + uint64_t{bytes};
    if (finalLength > UINT32_MAX) {
        return false;
    }
    // The body set's header and its streams up to the zeros, which end it.
    Bytes body;
    AppendVarint(&body, vxdelta::kStreamSetVersion);
    AppendVarint(&body, vxdelta::kBodyStreams);
    AppendVarint(&body, static_cast<uint32_t>(descriptions.size()));
    AppendVarint(&body, static_cast<uint32_t>(copy.size()));
    AppendVarint(&body, static_cast<uint32_t>(copy.size()));
    AppendVarint(&body, static_cast<uint32_t>(finalLength));
    // The copy diff appears twice, once for each empty set.
    for (const Bytes *stream :
         std::initializer_list<const Bytes *>{&descriptions, &copy, &copy, &final}) {
        body.insert(body.end(), stream->begin(), stream->end());
    }
    Bytes out;
    AppendVarint(&out, vxdelta::kEnsembleMagic);
    AppendVarint(&out, vxdelta::kEnsembleVersion);
    // The same complement of CRC-32 as ZerosChecksum, over the whole old file in one call; the
    // size check above keeps the uInt cast in range.
    AppendVarint(&out, ~static_cast<uint32_t>(
                           crc32(crc32(0, nullptr, 0), old.data(), static_cast<uInt>(old.size()))));
    AppendVarint(&out, ZerosChecksum(bytes));
    AppendVarint(&out, static_cast<uint32_t>(old.size()));
    // Header: magic, version, old-file checksum, output checksum and old size, then the body and
    // zeros as one section.
    return AppendSection(&out, body, bytes) && WriteBytes(path, out);
}

}  // namespace vxmtest
