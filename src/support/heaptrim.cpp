#include "heaptrim.h"

// Any C library header defines __GLIBC__ with glibc; it must come before the test.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void HeapTrim::releaseFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void HeapTrim::configureAllocator() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    mallopt(M_ARENA_MAX, kArenas);
#endif
}
