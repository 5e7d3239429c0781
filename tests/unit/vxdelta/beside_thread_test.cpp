#include "beside_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

// The work beside runs on another thread while main runs: main waits until
// beside has started, which would never happen if they ran one after the
// other on one thread (the wait gives up after a minute and the test fails).
TEST(RunBeside, RunsBothAtOnceAndReturnsWhenBothAreDone) {
    std::atomic<bool> besideStarted{false};
    bool mainSawBeside = false;
    bool besideFinished = false;
    vxdelta::RunBeside(
        [&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (!besideStarted && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            mainSawBeside = besideStarted;
        },
        [&] {
            besideStarted = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            besideFinished = true;
        });
    EXPECT_TRUE(mainSawBeside);
    EXPECT_TRUE(besideFinished);
}

TEST(RunBeside, AnExceptionFromBesideReachesTheCallerAfterMainHasRun) {
    bool mainRan = false;
    EXPECT_THROW(vxdelta::RunBeside([&] { mainRan = true; },
                                    [] { throw std::runtime_error("beside failed"); }),
                 std::runtime_error);
    EXPECT_TRUE(mainRan);
}

TEST(RunBeside, AnExceptionFromMainWaitsForBesideToFinish) {
    bool besideFinished = false;
    EXPECT_THROW(vxdelta::RunBeside([] { throw std::logic_error("main failed"); },
                                    [&] {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                        besideFinished = true;
                                    }),
                 std::logic_error);
    EXPECT_TRUE(besideFinished);
}

}  // namespace
