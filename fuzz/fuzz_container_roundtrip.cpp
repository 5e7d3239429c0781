// Container round trip: what CompressBuffer makes of any input,
// DecompressBuffer must give back byte for byte. The first input byte chooses
// whether executables are tried (odd) or the file is stored plain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool tryExecutables = (data[0] & 1) != 0;
    data += 1;
    size -= 1;
    vxdelta::WriteStream container;
    if (!vxdelta::CompressBuffer(data, size, tryExecutables, &container)) {
        std::abort();
    }
    vxdelta::WriteStream out;
    if (!vxdelta::DecompressBuffer(container.data(), container.length(), &out) ||
        out.length() != size || (size != 0 && std::memcmp(out.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
