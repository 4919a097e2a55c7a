// A busy machine: one thread spinning on every core until the load ends,
// for renders that must hold up while other programs take the processor.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kiv::test {

class TCaricoMacchina {
public:
    // Threads 0: one per core the system reports.
    explicit TCaricoMacchina(unsigned Threads = 0)
    {
        if (Threads == 0) Threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned I = 0; I < Threads; ++I)
            Fili_.emplace_back([this] {
                // Floating-point work the optimiser cannot drop.
                volatile double X = 1.0;
                while (!Fine_.load(std::memory_order_relaxed))
                    for (int K = 0; K < 1000; ++K) X = X * 1.0000001 + 1e-9;
            });
    }
    ~TCaricoMacchina()
    {
        Fine_.store(true);
        for (std::thread& T : Fili_) T.join();
    }
    TCaricoMacchina(const TCaricoMacchina&) = delete;
    TCaricoMacchina& operator=(const TCaricoMacchina&) = delete;
    unsigned Threads() const { return static_cast<unsigned>(Fili_.size()); }

private:
    std::atomic<bool> Fine_{false};
    std::vector<std::thread> Fili_;
};

} // namespace kiv::test
