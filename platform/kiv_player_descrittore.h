// A POSIX file descriptor closed when its owner goes.
#pragma once

#include <unistd.h>

namespace kiv {

struct TDescrittore {
    int V = -1;
    explicit TDescrittore(int X) : V(X) {}
    ~TDescrittore()
    {
        if (V >= 0) close(V);
    }
    TDescrittore(const TDescrittore&) = delete;
    TDescrittore& operator=(const TDescrittore&) = delete;
};

} // namespace kiv
