#include "platform/kiv_player_memoria.h"

#include <malloc.h>

namespace kiv {

void ImpostaMemoriaProcesso()
{
#if defined(__GLIBC__)
    // Setting either turns off the library's own moving thresholds, so both.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

} // namespace kiv
