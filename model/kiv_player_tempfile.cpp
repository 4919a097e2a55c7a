/*
 * Joins path strings under the temporary folder; what keeps two names apart is only the parts put
 * into them.
 */
#include "model/kiv_player_tempfile.h"

#include <atomic>
#include <cstdint>

#include "model/kiv_player_random.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

namespace {
std::atomic<uint32_t> Contatore{0};
}

std::string NomeFileTemp(const std::string& Prefix, const std::string& Ext)
{
    // fetch_add returns the value before the addition; threads calling within one millisecond
    // still get different numbers.
    const uint32_t N = Contatore.fetch_add(1) + 1;
    const std::string Nome = Prefix + std::to_string(IdProcesso()) + "_" + std::to_string(TickCountMs()) + "_" +
                             std::to_string(N) + Ext;
    return (CartellaTemp() / Nome).string();
}

std::string NomeFileTempCasuale(const std::string& Prefix)
{
    // The draw advances the shared generator, so a call here shifts later random results.
    const std::string Nome = Prefix + std::to_string(TickCountMs()) + "_" + std::to_string(Random(100000)) + ".mid";
    return (CartellaTemp() / Nome).string();
}

} // namespace kiv
