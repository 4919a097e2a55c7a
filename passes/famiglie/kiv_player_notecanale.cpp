/*
 * Splits a track into per-channel lists of event positions and derives from them the notes and
 * pitch bends that the family corrections work on. The lists, and the On and Off of each note,
 * hold only until the track is sorted or rebuilt. Bend lookups search by tick and so need the
 * events in time order. Two small tempo functions supply the bound at which a backward search in
 * time can stop.
 */
#include "passes/famiglie/kiv_player_notecanale.h"

#include <algorithm>
#include <iterator>

namespace kiv {

bool MascheraVuota(const TMascheraCanali& Mask)
{
    for (int Ch = 0; Ch < 16; ++Ch)
        if (CanaleInMaschera(Mask, Ch)) return false;
    return true;
}

TEventiPerCanale EventiPerCanale(const TArrayEventi& Track, const TMascheraCanali& Mask)
{
    TEventiPerCanale R;
    if (MascheraVuota(Mask)) return R;
    for (size_t I = 0; I < Track.size(); ++I) {
        const TEventoMidi& E = Track[I];
        if (EventoDiCanale(E) && CanaleInMaschera(Mask, E.Canale & 0x0F))
            R[E.Canale & 0x0F].push_back(static_cast<int32_t>(I));
    }
    return R;
}

// Both pairings use Aperta, which holds a position in Note, or -1, for each key. With note-ons of
// one key at 0 and 240 and note-offs at 480 and 720, Coda gives 0 to 480 and 240 to 720; Ultima
// gives 240 to 480, leaves the first note with Off at -1 and ignores the second note-off.
std::vector<TNotaCanale> NoteCanale(const TArrayEventi& Track, const std::vector<int32_t>& Indici,
                                    TAbbinamento Abbinamento)
{
    std::vector<TNotaCanale> Note;
    // Ultima: the open note of each key. Coda: each key's open notes as a
    // queue linked through Seguente.
    std::array<int32_t, 128> Aperta, Ultima;
    Aperta.fill(-1);
    Ultima.fill(-1);
    std::vector<int32_t> Seguente;
    for (int32_t I : Indici) {
        const TEventoMidi& E = Track[size_t(I)];
        if (!NotaQualsiasi(E)) continue;
        const int K = TastoNota(E);
        if (NotaAccesa(E)) {
            TNotaCanale N;
            N.On = I;
            N.Inizio = N.Fine = E.Tick;
            N.Tasto = K;
            N.Velocita = E.Dato2;
            const int32_t Nuova = static_cast<int32_t>(Note.size());
            Note.push_back(N);
            if (Abbinamento == TAbbinamento::Ultima) {
                Aperta[size_t(K)] = Nuova;
            } else {
                // Seguente grows in step with Note in this mode, so one index serves both; in the
                // other mode it stays empty and is not read.
                Seguente.push_back(-1);
                if (Aperta[size_t(K)] < 0)
                    Aperta[size_t(K)] = Nuova;
                else
                    Seguente[size_t(Ultima[size_t(K)])] = Nuova;
                // This entry goes stale once the key's queue has emptied, but it is read only
                // while Aperta holds an open note.
                Ultima[size_t(K)] = Nuova;
            }
            continue;
        }
        const int32_t Chiusa = Aperta[size_t(K)];
        if (Chiusa < 0) continue;
        Aperta[size_t(K)] = Abbinamento == TAbbinamento::Ultima ? -1 : Seguente[size_t(Chiusa)];
        Note[size_t(Chiusa)].Off = I;
        Note[size_t(Chiusa)].Fine = E.Tick;
    }
    return Note;
}

void AggiornaRangeBendNrpn(TRangeBend& Range, const TEventoMidi& E)
{
    if (E.Stato != 0xB0) return;
    if (E.Dato1 == 98 || E.Dato1 == 99) {
        Range.RpnMsb = 127;
        Range.RpnLsb = 127;
        return;
    }
    AggiornaRangeBend(Range, E);
}

double TCampioniBend::SemitoniA(int64_t T) const
{
    const size_t P = PrimoDopo(T);
    return P == 0 ? 0.0 : Semitoni[P - 1];
}

int32_t TCampioniBend::RangeA(int64_t T) const
{
    const size_t P = PrimoDopo(T);
    // ValoreVibrato divides by this result, so a zero must not get out.
    if (P == 0 || Range[P - 1] <= 0) return 2;
    return Range[P - 1];
}

// Needs Tick ascending. With bends at 0, 100, 100 and 200, T = 100 gives 3, so the lookups above
// read entry 2, the later of the two at that tick.
size_t TCampioniBend::PrimoDopo(int64_t T) const
{
    return size_t(std::upper_bound(Tick.begin(), Tick.end(), T) - Tick.begin());
}

TCampioniBend CampioniBend(const TArrayEventi& Track, const std::vector<int32_t>& Indici)
{
    TCampioniBend C;
    TRangeBend Range;
    for (int32_t I : Indici) {
        const TEventoMidi& E = Track[size_t(I)];
        AggiornaRangeBendNrpn(Range, E);
        if (!Bend(E)) continue;
        C.Tick.push_back(E.Tick);
        // With range 2, an offset of 4096 gives 1.0 semitone. A range change that comes later
        // counts only from the next bend on.
        C.Semitoni.push_back(double(float(Range.Semitoni) * float(OffsetBend(E)) / 8192.0f));
        C.Range.push_back(Range.Semitoni);
    }
    return C;
}

void RinumeraPerQuattro(TArrayEventi& Track)
{
    for (size_t I = 0; I < Track.size(); ++I) Track[I].Ordine = static_cast<int32_t>(4 * I);
}

void RicostruisciTraccia(TArrayEventi& Track, const std::vector<uint8_t>& Cancella, TArrayEventi& Aggiunti,
                         bool Ordina)
{
    TArrayEventi Nuova;
    Nuova.reserve(Track.size() + Aggiunti.size());
    // Events beyond the end of a shorter Cancella have no flag and are kept.
    for (size_t I = 0; I < Track.size(); ++I)
        if (I >= Cancella.size() || Cancella[I] == 0) Nuova.push_back(std::move(Track[I]));
    if (Ordina) {
        AggiungiOrdinando(Nuova, Aggiunti);
    } else {
        Nuova.insert(Nuova.end(), std::make_move_iterator(Aggiunti.begin()), std::make_move_iterator(Aggiunti.end()));
        Aggiunti.clear();
    }
    Track.swap(Nuova);
}

int32_t TempoMinimo(const TContestoTempo& Ctx)
{
    // Ticks before the first entry, and entries that are not positive, run at 500000.
    int32_t Min = 500000;
    for (int32_t V : Ctx.ValoriTempi)
        if (V > 0) Min = std::min(Min, V);
    return Min;
}

bool OltreLimite(const TContestoTempo& Ctx, int32_t Tempo, int64_t Da, int64_t A, double Ms)
{
    // 480 ticks at tempo 500000 and division 480 come to 500 ms.
    return double(A - Da) * double(Tempo) / double(DivisionFamiglie(Ctx.Division)) / 1000.0 > Ms;
}

} // namespace kiv
