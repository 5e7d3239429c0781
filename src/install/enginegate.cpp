#include "enginegate.h"

#include "heaptrim.h"

namespace {

std::mutex &engineMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

EngineGate::EngineGate() : m_Lock(engineMutex()) {}

EngineGate::~EngineGate() {
    // A transform frees many blocks too small to be mapped on their own;
    // their pages go back before the next one, instead of staying resident
    // among the ones later allocations keep.
    HeapTrim::releaseFreedMemory();
}
