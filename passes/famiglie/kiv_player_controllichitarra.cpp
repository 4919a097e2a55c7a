/*
 * Tames guitar controllers: modulation is reduced, the sustain pedal is zeroed, and bends go
 * through two scans per channel. The first replaces a quick run-up before a note with its final
 * value; the second skips what the first flagged, carries bends made in silence to the next note
 * and centres strong ones over chords. Values change in place, while a move flags the original and
 * queues a copy for a single rebuild at the end.
 */
#include "passes/famiglie/kiv_player_controllichitarra.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "model/kiv_player_comune.h"
#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

TEventoMidi CopiaA(const TEventoMidi& E, int64_t Tick, int32_t Ordine)
{
    TEventoMidi C = E;
    C.Tick = Tick;
    C.Ordine = Ordine;
    return C;
}

} // namespace

void SanificaControlliChitarra(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Ctx,
                               int32_t& Count)
{
    OrdinaEventi(Track);
    // With orders four apart, a note at 4k has 4k-1 and 4k-2 free for the two copies that may
    // precede it.
    RinumeraPerQuattro(Track);
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Eventi = EventiPerCanale(Track, Mask);
    std::vector<uint8_t> Cancella(Track.size(), 0);
    TArrayEventi Aggiunti;

    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;

        // First scan. A backward walk from the last bend stops at the latest
        // bend near the centre or the latest flagged one, whichever is later:
        // both are kept as positions in the bend list, so no walk is needed.
        std::vector<int32_t> Bends;
        // Positions in Bends, not track indices; -1 means none so far.
        int64_t UltimoBasso = -1, UltimoTolto = -1;
        for (int32_t I : Eventi[size_t(Ch)]) {
            TEventoMidi& E = Track[size_t(I)];
            if (E.Stato == 0xB0 && E.Dato1 == 1) {
                // Keeps 35 %: a value of 100 becomes 35.
                E.Dato2 = uint8_t(std::clamp<int64_t>(Arrotonda(E.Dato2 * 0.35), 0, 127));
            } else if (E.Stato == 0xB0 && E.Dato1 == 64) {
                E.Dato2 = 0;
            } else if (Bend(E)) {
                // Taken before the push, so the size is this bend's own position.
                if (std::abs(OffsetBend(E)) <= 250) UltimoBasso = int64_t(Bends.size());
                Bends.push_back(I);
            } else if (NotaAccesa(E) && !Bends.empty()) {
                const int64_t Ultimo = int64_t(Bends.size()) - 1;
                const TEventoMidi& Ub = Track[size_t(Bends.back())];
                if (Cancella[size_t(Bends.back())] || std::abs(OffsetBend(Ub)) <= 1000) continue;
                // A run needs a near-centre bend to start from, and one flagged since then means
                // it was already handled.
                if (UltimoBasso < 0 || UltimoTolto > UltimoBasso) continue;
                const int64_t Primo = UltimoBasso + 1;
                // A single bend is no run-up and stays.
                if (Ultimo - Primo + 1 < 2) continue;
                if (MillisecondiTra(Ctx, Track[size_t(Bends[size_t(Primo)])].Tick, E.Tick) > 300) continue;
                for (int64_t B = Primo; B <= Ultimo; ++B) Cancella[size_t(Bends[size_t(B)])] = 1;
                UltimoTolto = Ultimo;
                // Offsets 0, 800, 1500, 2000 before a note: the last three go and 2000 is set just
                // before the note-on.
                Aggiunti.push_back(CopiaA(Ub, E.Tick, E.Ordine - 1));
                ++Count;
            }
        }

        // Second scan: what sounds when each bend comes.
        std::array<int, 128> Suonano{};
        std::array<int64_t, 128> UltimoAttacco{};
        int Totale = 0;
        int32_t Sospeso = -1;
        for (int32_t I : Eventi[size_t(Ch)]) {
            TEventoMidi& E = Track[size_t(I)];
            const int K = TastoNota(E);
            if (NotaAccesa(E)) {
                if (Sospeso >= 0) {
                    // Order -2 puts it before a run-up copy for the same note at -1, so the
                    // run-up's final value is the one in force.
                    Aggiunti.push_back(CopiaA(Track[size_t(Sospeso)], E.Tick, E.Ordine - 2));
                    Sospeso = -1;
                }
                // A count, since a key struck twice needs two note-offs.
                ++Suonano[size_t(K)];
                ++Totale;
                UltimoAttacco[size_t(K)] = E.Tick;
            } else if (NotaSpenta(E)) {
                // A stray note-off is ignored, which keeps the total from going below zero.
                if (Suonano[size_t(K)] > 0) {
                    --Suonano[size_t(K)];
                    --Totale;
                }
            } else if (Bend(E) && !Cancella[size_t(I)]) {
                if (Totale == 0) {
                    // A later bend in the same silence takes over Sospeso while this one stays
                    // flagged, so only the last value reaches the note.
                    Cancella[size_t(I)] = 1;
                    Sospeso = I;
                } else if (Totale >= 2 && std::abs(OffsetBend(E)) > 250) {
                    std::vector<int64_t> Attacchi;
                    // Gathers at most 16 held keys, which bounds the pair comparison below.
                    for (int T = 0; T < 128 && Attacchi.size() < 16; ++T)
                        if (Suonano[size_t(T)] > 0) Attacchi.push_back(UltimoAttacco[size_t(T)]);
                    bool Accordo = false;
                    for (size_t A = 0; A < Attacchi.size() && !Accordo; ++A)
                        for (size_t B = A + 1; B < Attacchi.size() && !Accordo; ++B) {
                            const int64_t Da = std::min(Attacchi[A], Attacchi[B]);
                            const int64_t Fino = std::max(Attacchi[A], Attacchi[B]);
                            // One pair of held notes struck within 30 ms is enough to make a
                            // chord.
                            Accordo = MillisecondiTra(Ctx, Da, Fino) <= 30;
                        }
                    if (Accordo) {
                        // Centred rather than removed, so the bend in force before it does not
                        // carry on.
                        CodificaBend(E, 8192);
                        ++Count;
                    }
                }
            }
        }
        // A bend with no note after it stays where it is.
        if (Sospeso >= 0) Cancella[size_t(Sospeso)] = 0;
    }
    if (Aggiunti.empty()) return;
    RicostruisciTraccia(Track, Cancella, Aggiunti, true);
}

} // namespace kiv
