#include "model/kiv_player_midi_ConfiniPedale.h"

namespace kiv {

void AggiungiConfine(TConfiniPedale& C, int Channel, int Controller, int64_t Tick)
{
    if (Channel < 0 || Channel > 15) return;
    switch (Controller) {
    case 64:   // sustain
    case 66:   // sostenuto
    case 120:  // all sound off
    case 121:  // reset all controllers
    case 123:  // all notes off
        C[Channel].push_back(Tick);
        break;
    default:
        break;
    }
}

int64_t LimitaFineNota(const TConfiniPedale& C, int Channel, int64_t Start, int64_t Stop)
{
    int64_t Fine = Stop < Start ? Start : Stop;
    if (Channel < 0 || Channel > 15) return Fine;
    // Fine only shrinks, so the earliest boundary inside the note wins
    // whatever the order the boundaries were added in.
    for (int64_t B : C[Channel])
        if (Start <= B && B <= Fine) Fine = B > Start ? B - 1 : Start;
    return Fine;
}

bool MisuraBilanciamentoContestuale(const void* /*Library*/, const std::string& /*MidiPath*/,
                                    const std::string& /*SoundFontPath*/, int /*GuideChannel*/,
                                    int /*DrumKit*/, TGuadagniCanali& Gains, std::string& Message,
                                    uint16_t /*MuteMask*/, const std::string& /*SongPath*/,
                                    const std::string& /*Key*/,
                                    const std::function<void(int)>& /*Progress*/,
                                    bool /*Background*/, const std::atomic<bool>* /*Cancel*/)
{
    // The preparation already levelled the channels; cutting them again by
    // context would undo it, so the song plays as prepared.
    Gains.fill(0.0);
    Message = " mix originale rispettato (nessun taglio per contesto)";
    return true;
}

} // namespace kiv
