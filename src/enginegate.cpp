/*
 * Every EngineGate's m_Lock is built on one shared, lazily made mutex.
 */
#include "enginegate.h"

namespace {

std::mutex &engineMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

EngineGate::EngineGate() : m_Lock(engineMutex()) {}

EngineGate::~EngineGate() = default;
