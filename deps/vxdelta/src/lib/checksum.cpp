#include "checksum.h"

#include <zlib.h>

namespace vxdelta {

// zlib's table is a process-wide constant and its crc32_z runs several bytes
// per step; its result carries the final XOR, which the checksum omits.
uint32_t FileChecksum(const uint8_t *data, size_t size) {
    return ContinueFileChecksum(kChecksumStart, data, size);
}

uint32_t ContinueFileChecksum(uint32_t checksum, const uint8_t *data, size_t size) {
    const uint32_t register32 = ~checksum;
    const uLong crc = crc32_z(register32, data, size);
    return ~static_cast<uint32_t>(crc);
}

}  // namespace vxdelta
