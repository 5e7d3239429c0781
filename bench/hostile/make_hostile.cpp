// Writes the hostile inputs of bench/hostile/run.sh:
//   vxm_make_hostile container OUT BYTES       a container bomb of BYTES zeros
//   vxm_make_hostile patch OLD OUT BYTES       an ensemble patch bomb for OLD
// Exit status 0 on success, 1 on failure, 2 on bad usage.
#include <cstdlib>
#include <iostream>
#include <string>

#include "hostileinputs.h"

namespace {

bool ParseBytes(const char *text, uint32_t *bytes) {
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    *bytes = static_cast<uint32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    uint32_t bytes = 0;
    bool ok = false;
    if (command == "container" && argc == 4 && ParseBytes(argv[3], &bytes)) {
        ok = vxmtest::WriteContainerBomb(argv[2], bytes);
    } else if (command == "patch" && argc == 5 && ParseBytes(argv[4], &bytes)) {
        ok = vxmtest::WritePatchBomb(argv[2], argv[3], bytes);
    } else {
        std::cerr << "usage: vxm_make_hostile container OUT BYTES | patch OLD OUT BYTES\n";
        return 2;
    }
    if (!ok) {
        std::cerr << "vxm_make_hostile: could not write the " << command << "\n";
    }
    return ok ? 0 : 1;
}
