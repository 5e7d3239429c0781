// Internal: two pieces of work at once, on this thread and one more.
#pragma once

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace vxdelta {

// Runs beside on a second thread while main runs on this one and returns
// when both have finished. An exception that leaves beside is rethrown here
// once main is done. When no thread can be started, beside runs after main
// on this thread.
template <typename Main, typename Beside>
void RunBeside(Main &&main, Beside &&beside) {
    std::exception_ptr failure;
    auto guarded = [&] {
        try {
            beside();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::thread worker;
    try {
        worker = std::thread(guarded);
    } catch (const std::system_error &) {
        // Run below, on this thread.
    }
    // The worker is joined even when main throws, so that it never outlives
    // what it refers to.
    struct Joiner {
        std::thread *thread;
        ~Joiner() {
            if (thread->joinable()) {
                thread->join();
            }
        }
    } joiner{&worker};
    std::forward<Main>(main)();
    if (worker.joinable()) {
        worker.join();
    } else {
        guarded();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace vxdelta
