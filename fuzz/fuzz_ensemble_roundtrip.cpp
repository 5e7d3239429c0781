// Ensemble patch round trip: a patch generated from any old/new pair must
// apply to old and give back new. The first four bytes (little-endian) give
// the old file's size; old and new follow, so that seeds can hold two
// executables of several kilobytes. Every input goes round in both patch
// formats.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "streams.h"
#include "vxdelta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) {
        return 0;
    }
    size_t oldSize = 0;
    for (int i = 3; i >= 0; --i) {
        oldSize = (oldSize << 8) | data[i];
    }
    data += 4;
    size -= 4;
    if (oldSize > size) {
        oldSize = size;
    }
    const vxdelta::ReadStream old(data, oldSize);
    const vxdelta::ReadStream newData(data + oldSize, size - oldSize);
    constexpr vxdelta::PatchFormat kFormats[] = {vxdelta::PatchFormat::kFormat1,
                                                 vxdelta::PatchFormat::kFormat2};
    for (const vxdelta::PatchFormat format : kFormats) {
        vxdelta::WriteStream patch;
        if (vxdelta::GenerateEnsemblePatch(old, newData, &patch, format) != vxdelta::C_OK) {
            std::abort();
        }
        vxdelta::WriteStream out;
        if (vxdelta::ApplyEnsemblePatchStreams(old, patch.reader(), &out) != vxdelta::C_OK ||
            out.length() != newData.remaining() ||
            (out.length() != 0 && std::memcmp(out.data(), newData.position(), out.length()) != 0)) {
            std::abort();
        }
    }
    return 0;
}
