#include "checksum.h"

#include <zlib.h>

#include "input_releaser.h"

namespace vxdelta {

// zlib's table is a process-wide constant and its crc32_z runs several bytes
// per step; its result carries the final XOR, which the checksum omits.
uint32_t FileChecksum(const uint8_t *data, size_t size, InputReleaser *release) {
    constexpr size_t kWindow = size_t{4} << 20;
    uint32_t checksum = kChecksumStart;
    for (size_t done = 0; done < size;) {
        const size_t window = size - done < kWindow ? size - done : kWindow;
        checksum = ContinueFileChecksum(checksum, data + done, window);
        done += window;
        if (release != nullptr) {
            release->releaseBefore(data + done);
        }
    }
    return checksum;
}

uint32_t ContinueFileChecksum(uint32_t checksum, const uint8_t *data, size_t size) {
    const uint32_t register32 = ~checksum;
    const uLong crc = crc32_z(register32, data, size);
    return ~static_cast<uint32_t>(crc);
}

uint32_t FileChecksum(const uint8_t *data, size_t size) {
    return FileChecksum(data, size, nullptr);
}

}  // namespace vxdelta
