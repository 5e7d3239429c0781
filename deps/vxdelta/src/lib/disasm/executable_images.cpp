/*
 * Splits a universal Mach-O file into the slices its big-endian header lists; any other input is
 * one range covering the whole file.
 */
#include "executable_images.h"

namespace vxdelta {

namespace {

constexpr uint32_t kFatMagic = 0xCAFEBABE;
constexpr size_t kMinFatFileSize = 4096;
constexpr uint32_t kMaxFatArchitectures = 8;
constexpr size_t kFatHeaderSize = 8;
constexpr size_t kFatArchSize = 20;

uint32_t BigEndian32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

std::vector<ByteRange> CandidateImageRanges(const uint8_t *data, size_t size) {
    std::vector<ByteRange> ranges;
    // Files under 4096 bytes are never read as universal.
    const bool fat = size >= kMinFatFileSize && BigEndian32(data) == kFatMagic;
    const uint32_t archs = fat ? BigEndian32(data + 4) : 0;
    // A count above 8 is not treated as universal, and the whole file becomes the one range.
    if (fat && archs <= kMaxFatArchitectures) {
        // 8 + 8 * 20 bytes of header always fit in the minimum size.
        for (uint32_t i = 0; i < archs; ++i) {
            // Each entry is 20 bytes after the 8-byte header, with the slice offset at 8 and its
            // length at 12.
            const uint8_t *arch = data + kFatHeaderSize + i * kFatArchSize;
            const uint32_t offset = BigEndian32(arch + 8);
            const uint32_t length = BigEndian32(arch + 12);
            // A slice not wholly inside the file is dropped, so the result can be empty.
            if (offset <= size && length <= size - offset) {
                ranges.push_back({offset, length});
            }
        }
        return ranges;
    }
    ranges.push_back({0, size});
    return ranges;
}

}  // namespace vxdelta
