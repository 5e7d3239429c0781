#pragma once

#include <mutex>

/// Lets one engine transform (an ensemble patch applied, a container
/// unpacked) run at a time in the process. Each holds several times its
/// file in memory (old file, decoded streams, the new file), so two at once
/// set the update's peak, while the copies and checks around them, which
/// need little memory, still overlap.
///
/// Held on a worker thread for the length of one engine call. A holder never
/// waits for another worker, so waiting threads cannot starve it. The heap
/// pages the call freed are handed back before the next one starts.
class EngineGate {
public:
    EngineGate();
    ~EngineGate();
    EngineGate(const EngineGate &) = delete;
    EngineGate &operator=(const EngineGate &) = delete;

private:
    std::unique_lock<std::mutex> m_Lock;
};
