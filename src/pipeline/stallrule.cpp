#include "stallrule.h"

#include <atomic>

namespace StallRule {

namespace {

// Read by the version query's own thread; set by tests on the main thread.
std::atomic<int> g_OverrideMs{0};

}  // namespace

int timeoutMs() {
    const int override = g_OverrideMs.load();
    return override > 0 ? override : kTolerancePolls * kPollIntervalMs;
}

void overrideTimeoutMs(int ms) {
    g_OverrideMs.store(ms > 0 ? ms : 0);
}

}  // namespace StallRule
