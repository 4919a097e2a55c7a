/*
 * Turns list positions into styles and names, and decides which parts of a song a re-arrangement
 * replaces. ClassificaCanali takes a census of the note-ons, derives the active bars and a role
 * for each channel, relaxes some roles for three styles, and then marks events with Cancellato.
 * The order matters: roles and active bars must be final before marking, and only after marking is
 * it known which channels have lost all their notes and can give up their other events too. Events
 * are marked, not removed.
 */
#include "arrange/kiv_player_stili.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;
constexpr const char* FineRiga = "\r\n";

using S = TStileRiarrangiamento;

// The main window's list after "Originale", in its order.
constexpr S DaLista[14] = {S::Rock,  S::Funk,  S::PopVeloce, S::Jazz,    S::Ballad, S::Elettronica, S::BluesShuffle,
                           S::Disco, S::Latin, S::Country,   S::Reggae, S::House,  S::HipHop,      S::RnB};

// Programs count from 0, and a channel with no program, -1, is not a guitar.
bool Chitarra(int32_t Program) { return Program >= 24 && Program <= 31; }

// What the census gathers of one channel.
struct TCanale {
    int32_t Note = 0;
    // Counts changes of bar between successive onsets, not distinct bars: a channel whose notes
    // lie in two tracks can count the same bar twice.
    int32_t CambiBattuta = 0;
    int32_t UltimaBattuta = -1;
    int32_t Programma = -1;
    std::array<int32_t, 128> Istogramma{};
    // Filled track by track, so the ticks must be sorted before neighbours are compared.
    TI64Arr Attacchi;
};

// The bar of Tick, held to the map's first and last bar.
int32_t BattutaDi(const TMappaBattute& Bars, int64_t Tick)
{
    // The map must hold at least one bar, as the upper limit would otherwise be -1, below the
    // lower one. ClassificaCanali returns early on an empty map for this reason.
    return std::clamp<int32_t>(CercaTick(Bars.Inizi, Tick), 0, static_cast<int32_t>(Bars.Inizi.size()) - 1);
}

// Ch is set only when the result is true.
bool CanaleDi(const TEvR& E, int& Ch)
{
    if (E.Canale < 0 || E.Canale > 15) return false;
    Ch = E.Canale;
    return true;
}

// Visits track after track, passing the track index so that a visitor can notice a new track. The
// event count is read once per track, so a visitor may change events but not add or remove them.
template <class TVisita>
void PerOgniEvento(TTracceR& Tracks, TVisita&& Visita)
{
    for (size_t T = 0; T < Tracks.size(); ++T) {
        TTracciaR& Tr = Tracks[T];
        const size_t N = EventiInUso(Tr);
        for (size_t I = 0; I < N; ++I) Visita(T, Tr.Eventi[I]);
    }
}

int32_t Somma(const std::array<int32_t, 128>& H, int Da, int A)
{
    int32_t N = 0;
    for (int K = Da; K <= A; ++K) N += H[K];
    return N;
}

// Ride and latin percussion instead of a rock kit: such drums stay.
bool BatteriaJazzLatin(const TCanale& C)
{
    const auto& H = C.Istogramma;
    const int64_t N = C.Note;
    const int64_t Ride = H[51] + H[53] + H[59];
    const int64_t Percussioni = H[56] + Somma(H, 60, 70) + Somma(H, 73, 82);
    int32_t Tasti = 0;
    for (int K = 0; K < 128; ++K)
        if (int64_t(H[K]) * 100 >= N * 3) ++Tasti;
    // Shares are compared as products to avoid rounding. Of 200 hits, 40 on ride and percussion
    // suffice, or 70 with key 44 counted in. Key 42 must stay under 30, and at least 4 keys need 6
    // hits each.
    return ((Ride + Percussioni) * 100 >= N * 20 || (H[44] + Ride + Percussioni) * 100 >= N * 35) &&
           int64_t(H[42]) * 100 < N * 15 && Tasti >= 4;
}

// A guitar that repeats one figure bar after bar: bars whose 24-slot onset
// masks differ in at most 3 slots count as alike.
bool Arpeggio(const TCanale& C, const TMappaBattute& Bars)
{
    std::vector<uint32_t> Maschere(Bars.Inizi.size(), 0);
    for (int64_t Tick : C.Attacchi) {
        const int32_t B = CercaTick(Bars.Inizi, Tick);
        // Onsets before the first bar and bars without length are left out, the latter also to
        // avoid dividing by zero.
        if (B < 0 || Bars.Lunghezze[B] <= 0) continue;
        // Slots scale with the bar, so figures compare across metres: in a bar of 1920 ticks a
        // slot is 80, and an onset 250 ticks in falls in slot 3.
        const int64_t Slot = (Tick - Bars.Inizi[B]) * 24 / Bars.Lunghezze[B];
        if (Slot >= 0 && Slot < 24) Maschere[B] |= 1u << Slot;
    }
    // Alike bars counted over the distinct masks: a regular part has few.
    std::unordered_map<uint32_t, int32_t> Conta;
    int32_t Piene = 0;
    for (uint32_t M : Maschere)
        if (M != 0) {
            ++Conta[M];
            ++Piene;
        }
    std::vector<std::pair<uint32_t, int32_t>> Distinte(Conta.begin(), Conta.end());
    int32_t Migliore = 0;
    // Each distinct mask is tried as the model figure, and it counts its own bars as well, since
    // it differs from itself in 0 slots.
    for (const auto& [M, _] : Distinte) {
        int32_t Simili = 0;
        for (const auto& [Altra, Quante] : Distinte)
            if (ContaBit(M ^ Altra) <= 3) Simili += Quante;
        Migliore = std::max(Migliore, Simili);
    }
    // Empty bars do not count against the figure. With 20 filled bars, 11 alike are exactly 55 %
    // and pass.
    return Piene >= 8 && int64_t(Migliore) * 100 >= int64_t(Piene) * 55;
}

} // namespace

bool StileDaCombo(int32_t Index, TStileRiarrangiamento& Style)
{
    // A position outside the list still leaves a usable style behind, and the false result tells
    // the caller that it was not chosen.
    if (Index < 0 || Index > 13) {
        Style = S::PopVeloce;
        return false;
    }
    Style = DaLista[Index];
    return true;
}

std::string NomeStile(TStileRiarrangiamento Style)
{
    switch (Style) {
    case S::PopVeloce: return "Pop veloce";
    case S::BluesShuffle: return "Blues shuffle";
    case S::Ballad: return "Ballad";
    case S::Disco: return "Disco";
    case S::House: return "House";
    case S::Rock: return "Rock";
    case S::Funk: return "Funk";
    case S::Jazz: return "Jazz";
    case S::Elettronica: return Traduci("Elettronica");
    case S::Latin: return "Latin";
    case S::Country: return "Country";
    case S::Reggae: return "Reggae";
    case S::HipHop: return "Hip Hop";
    case S::RnB: return "R&B";
    case S::BossaNova: return "Bossa nova";
    }
    // Reached only by a value that has no case above.
    return "";
}

void OrdinaTick(TI64Arr& List, int32_t Count)
{
    // A Count above the size is cut to it, and a negative one sorts nothing.
    const size_t N = std::min<size_t>(List.size(), size_t(std::max(Count, 0)));
    std::sort(List.begin(), List.begin() + static_cast<ptrdiff_t>(N));
}

int32_t ContaBit(uint32_t Value) { return std::popcount(Value); }

// R is rebuilt from its defaults, so nothing carries over from an earlier call. With no bars, or
// lengths that do not match the starts, it returns with those defaults and no event touched.
void ClassificaCanali(TTracceR& Tracks, const TMappaBattute& Bars, int32_t Division, uint16_t MelodyMask,
                      TStileRiarrangiamento Style, TClassificazione& R)
{
    R = TClassificazione{};
    const size_t NumBattute = Bars.Inizi.size();
    if (NumBattute == 0 || Bars.Lunghezze.size() != NumBattute) return;
    const auto Melodia = [&](int Ch) { return (MelodyMask >> Ch) & 1; };

    // Census of the note-ons, channel by channel.
    std::array<TCanale, 16> C;
    std::vector<int32_t> Colpi(NumBattute, 0);
    PerOgniEvento(Tracks, [&](size_t, TEvR& E) {
        int Ch;
        if (!CanaleDi(E, Ch)) return;
        TCanale& K = C[Ch];
        // Stands before the note-on test because a program change is not a note. Only the first
        // one on the channel is kept.
        if (K.Programma < 0 && E.Dati.size() == 2 && E.Dati[0] == 0xC0 + Ch) K.Programma = E.Dati[1];
        if (E.Tipo != 1) return;
        const int32_t B = BattutaDi(Bars, E.Tick);
        ++K.Note;
        ++K.Istogramma[E.Nota & 0x7F];
        if (B != K.UltimaBattuta) ++K.CambiBattuta;
        K.UltimaBattuta = B;
        if (Ch == CanaleBatteria) ++Colpi[B];
        K.Attacchi.push_back(E.Tick);
    });

    // Replacement happens where the drums play; a song without them is all replaced.
    R.BattuteAttive.assign(NumBattute, false);
    bool Qualcuna = false;
    // A bar with fewer than four drum hits stays inactive, and the marking pass then leaves the
    // notes that start in it alone.
    for (size_t B = 0; B < NumBattute; ++B)
        if (Colpi[B] >= 4) R.BattuteAttive[B] = Qualcuna = true;
    if (!Qualcuna) R.BattuteAttive.assign(NumBattute, true);

    // Onsets this close count as struck together: 10 ticks at Division 480, and never less than 1.
    const int64_t Accordo = std::max<int32_t>(Division / 48, 1);
    for (int Ch = 0; Ch < 16; ++Ch) {
        TCanale& K = C[Ch];
        R.CanaliLiberi[Ch] = K.Note == 0;
        if (K.Note == 0 || Ch == CanaleBatteria || Melodia(Ch)) continue;
        int32_t Mediana = 0;
        // Finds the lowest key at which the running count reaches half the notes: with 10 notes, 5
        // of them on key 40 or below, the search stops at 40 or lower.
        for (int32_t Somma = 0; Mediana < 128; ++Mediana) {
            Somma += K.Istogramma[Mediana];
            if (int64_t(Somma) * 2 >= K.Note) break;
        }
        OrdinaTick(K.Attacchi, static_cast<int32_t>(K.Attacchi.size()));
        int64_t Insieme = 0;
        for (size_t I = 1; I < K.Attacchi.size(); ++I)
            if (K.Attacchi[I] - K.Attacchi[I - 1] <= Accordo) ++Insieme;
        // Counts the notes that follow another within the tolerance, so clean three-note chords
        // give 66 and a single line gives 0.
        const int64_t QuotaAccordi = Insieme * 100 / K.Note;
        const double NotePerBattuta = K.CambiBattuta > 0 ? double(K.Note) / double(K.CambiBattuta) : 0.0;

        // Bass is tested first, so a low channel that also plays chords is still a bass. Guitars
        // are excluded because their median can be low too. Otherwise 60 notes over 10 bars, 30 of
        // them close to the one before, give 6.0 and 50 and become rhythmic chords.
        if (K.Note >= 8 && Mediana < 52 && !Chitarra(K.Programma)) {
            R.Ruoli[Ch] = TRuoloCanale::Basso;
        } else if (NotePerBattuta >= 5.0 && QuotaAccordi >= 40) {
            R.Ruoli[Ch] = TRuoloCanale::AccordiRitmici;
        } else {
            R.Ruoli[Ch] = TRuoloCanale::Mantenuto;
        }
        const char* Testo = R.Ruoli[Ch] == TRuoloCanale::Basso           ? ": basso -> sostituito"
                            : R.Ruoli[Ch] == TRuoloCanale::AccordiRitmici ? ": accordi ritmici -> sostituito"
                                                                          : ": mantenuto";
        R.Rapporto += "  canale " + std::to_string(Ch + 1) + Testo + FineRiga;
    }

    // Pop, ballad and country keep what would sound wrong replaced.
    if (Style == S::PopVeloce || Style == S::Ballad || Style == S::Country) {
        // The shares are judged only from 100 hits up, as a few hits could meet them by chance.
        if (C[CanaleBatteria].Note >= 100 && BatteriaJazzLatin(C[CanaleBatteria])) {
            R.BatteriaMantenuta = true;
            R.Rapporto += std::string("  batteria 10: originale mantenuta (ride/percussioni: carattere jazz-latin)") +
                          FineRiga;
        }
        for (int Ch = 0; Ch < 16; ++Ch) {
            // Only guitars already marked for replacement are looked at. The report then has two
            // lines for such a channel, and the later one holds.
            if (R.Ruoli[Ch] != TRuoloCanale::AccordiRitmici || Melodia(Ch) || !Chitarra(C[Ch].Programma)) continue;
            if (!Arpeggio(C[Ch], Bars)) continue;
            R.Ruoli[Ch] = TRuoloCanale::Mantenuto;
            R.ArpeggioMantenuto = true;
            R.Rapporto += "  canale " + std::to_string(Ch + 1) +
                          ": chitarra con disegno regolare (arpeggio) -> mantenuta" + FineRiga;
        }
    }

    // Marking: a note-off follows the note-on it closes within its track.
    std::array<int32_t, 16> Rimaste{};
    // Per channel and key: whether the last note-on in this track was cancelled.
    std::array<std::array<bool, 128>, 16> Tolta{};
    size_t TracciaCorrente = SIZE_MAX;
    PerOgniEvento(Tracks, [&](size_t T, TEvR& E) {
        if (T != TracciaCorrente) {
            // Without this, a note left open at the end of one track would cancel a note-off in
            // the next.
            for (auto& Riga : Tolta) Riga.fill(false);
            TracciaCorrente = T;
        }
        int Ch;
        if (!CanaleDi(E, Ch) || E.Tipo == 0) return;
        bool& Flag = Tolta[Ch][E.Nota & 0x7F];
        if (E.Tipo == 1) {
            // The bar of the note-on decides alone. Its note-off follows the flag even when it
            // falls in a bar of the other kind, so no kept note loses its release.
            const bool Sostituisci = R.BattuteAttive[BattutaDi(Bars, E.Tick)] && !Melodia(Ch) &&
                                     ((Ch == CanaleBatteria && !R.BatteriaMantenuta) ||
                                      R.Ruoli[Ch] == TRuoloCanale::Basso ||
                                      R.Ruoli[Ch] == TRuoloCanale::AccordiRitmici);
            // This assigns rather than only sets, so a mark the note already carried is
            // overwritten.
            E.Cancellato = Flag = Sostituisci;
            if (Sostituisci)
                ++R.Sostituite;
            else
                ++Rimaste[Ch];
        } else {
            E.Cancellato = Flag;
            Flag = false;
        }
    });

    // A channel left without notes gives up its controllers and programs too.
    std::array<bool, 16> Svuotato{};
    for (int Ch = 0; Ch < 16; ++Ch) {
        // The drum channel is passed over and keeps its controllers even when all its hits are
        // replaced.
        if (Ch == CanaleBatteria || C[Ch].Note == 0 || Melodia(Ch) || Rimaste[Ch] > 0) continue;
        Svuotato[Ch] = R.CanaliLiberi[Ch] = true;
    }
    // Needs a pass of its own, because a channel's remaining notes are known only once every track
    // has been marked.
    PerOgniEvento(Tracks, [&](size_t, TEvR& E) {
        int Ch;
        if (CanaleDi(E, Ch) && E.Tipo == 0 && Svuotato[Ch]) E.Cancellato = true;
    });
}

} // namespace kiv
