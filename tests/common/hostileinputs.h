// Hostile inputs for the updater's tests and benchmarks: engine files that
// declare, and really decode to, far more than their few KB, made without
// ever holding what they declare (zeros streamed through a small-dictionary
// LZMA2 encoder). Qt-free.
#pragma once

#include <cstdint>
#include <string>

namespace vxmtest {

// Writes to path a compressed container (one LZMA2 section) of `bytes` zero
// bytes, with the right checksum: a decompression bomb of the engine's own
// format. About 150 bytes per MiB declared. False when the file cannot be
// written.
bool WriteContainerBomb(const std::string &path, uint32_t bytes);

// Writes to path an ensemble patch for the old file at oldPath (its checksum
// is right, so the patch passes the old-file check) that rebuilds `bytes`
// zero bytes: its body, one LZMA2 section, declares and holds the bytes as
// the inserted bytes of its final correction. Its target checksum is that
// of the zeros. False when a file cannot be read or written.
bool WritePatchBomb(const std::string &oldPath, const std::string &path, uint32_t bytes);

}  // namespace vxmtest
