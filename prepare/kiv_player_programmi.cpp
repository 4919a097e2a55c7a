#include "prepare/kiv_player_programmi.h"

#include <initializer_list>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

namespace {

// Replaces the programs Da with A in every program change outside the drum
// channel; True when one was replaced.
bool CambiaProgrammi(const char* Prefisso, const std::string& InPath, std::string& OutPath,
                     std::initializer_list<uint8_t> Da, uint8_t A)
{
    TPasso Passo{Prefisso};
    Passo.SoloSeCambia = true;
    Passo.IntattoSeNonCambia = true;  // only a replaced program counts and changes
    return EseguiPasso(Passo, InPath, OutPath, [Da, A](TFileMidi& File) {
        int Cambi = 0;
        for (TArrayEventi* T : File.Tracce())
            for (TEventoMidi& E : *T) {
                if (E.Stato != 0xC0 || E.Canale >= 16 || E.Canale == 9) continue;
                for (const uint8_t P : Da)
                    if (E.Dato1 == P) {
                        E.Dato1 = A;
                        ++Cambi;
                        break;
                    }
            }
        return Cambi > 0;
    });
}

} // namespace

bool CoroInArchi(const std::string& InPath, std::string& OutPath)
{
    return CambiaProgrammi("kiv_coro_", InPath, OutPath, {52, 53, 54}, 48);
}

bool AtmosferaInPad(const std::string& InPath, std::string& OutPath)
{
    return CambiaProgrammi("kiv_pad_", InPath, OutPath, {99}, 89);
}

} // namespace kiv
