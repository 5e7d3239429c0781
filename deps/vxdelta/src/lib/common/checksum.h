// The engine's file checksum: the CRC-32 register (reflected polynomial
// 0xEDB88320, initial value all ones) after the last byte, without the final
// XOR; i.e. the complement of the usual CRC-32. The empty input gives
// 0xFFFFFFFF. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxdelta {

uint32_t FileChecksum(const uint8_t *data, size_t size);

class InputReleaser;

// FileChecksum read window by window: release, if given, hears of every
// window read, so that a mapped file need not stay resident once checked.
uint32_t FileChecksum(const uint8_t *data, size_t size, InputReleaser *release);

// The checksum of a file read in pieces: checksum is that of the bytes
// before data (kChecksumStart for none), the result that of them and data.
constexpr uint32_t kChecksumStart = 0xFFFFFFFFu;
uint32_t ContinueFileChecksum(uint32_t checksum, const uint8_t *data, size_t size);

}  // namespace vxdelta
