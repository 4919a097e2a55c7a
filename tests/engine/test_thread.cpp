// Finding the threads a call started, and waiting for them to settle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/kiv_player_thread.h"

using namespace kiv;

TEST(WorkerThreads, TheWaitEndsOnlyOnceANewThreadHasStoppedToWait)
{
    std::atomic<int32_t> Word{0};
    std::atomic<bool> Waiting{false};
    const std::vector<int32_t> Before = ThreadDelProcesso();
    std::thread T([&] {
        // Busy for a while, as a thread setting itself up.
        const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
        while (std::chrono::steady_clock::now() < Until) {
        }
        Waiting = true;
        while (Word.load() == 0) FutexWait(Word, 0);
    });
    const std::vector<int32_t> New = ThreadNuovi(Before, ThreadDelProcesso());
    ASSERT_FALSE(New.empty());
    AttendiThreadInAttesa(New, 60000);
    EXPECT_TRUE(Waiting) << "the wait ended while the thread was still busy";
    Word = 1;
    FutexWake(Word);
    T.join();
    // An ended thread is no reason to wait.
    AttendiThreadInAttesa(New, 60000);
}
