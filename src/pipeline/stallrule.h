#pragma once

/// When a transfer that receives nothing has failed: after
/// kTolerancePolls * kPollIntervalMs (15 s) without a byte.
///
/// The downloads count the rule in the engine's progress polls (one every
/// kPollIntervalMs): kTolerancePolls polls in a row without data are
/// tolerated, the next one gives up on the attempt. A transfer that no
/// engine polls (the version query, which may run before the engine exists)
/// times the same span itself with timeoutMs().
namespace StallRule {

/// Period of the engine's progress poll, the downloads' stall clock.
constexpr int kPollIntervalMs = 1000;
/// Polls without data that a transfer is allowed.
constexpr int kTolerancePolls = 15;

/// The span a self-timed transfer may go without a byte, in milliseconds:
/// kTolerancePolls * kPollIntervalMs unless a test has shortened it.
/// Safe on any thread.
int timeoutMs();
/// For tests, so that a stall is seen without waiting 15 s: the span that
/// timeoutMs() gives from now on; 0 or less restores the rule's own span.
void overrideTimeoutMs(int ms);

}  // namespace StallRule
