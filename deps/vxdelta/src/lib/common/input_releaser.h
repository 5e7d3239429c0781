// The owner of file-backed input hears from a reader which bytes it is done
// with, so that it may drop their pages.
#pragma once

#include <cstdint>

namespace vxdelta {

// Told by a decoder that it will not read the input before a position
// again, so that the owner of file-backed input may drop those pages.
class InputReleaser {
public:
    virtual ~InputReleaser() = default;
    virtual void releaseBefore(const uint8_t *position) = 0;
};

}  // namespace vxdelta
