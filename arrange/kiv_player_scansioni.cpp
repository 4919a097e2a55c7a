/*
 * Reads and edits a song's tracks in memory, judging whole channels by how they play. The scans
 * pair note-ons with note-offs inside one track, lay the closed notes on a grid of sixteenth
 * cells, and choose channels by note count, mean key and the share of cells with a single note.
 * The swing and guitar edits gather their figures over all tracks first and change events in a
 * second pass, while the piano edit decides note by note in one pass. Events are marked or moved
 * in place, never erased, so indices into a track stay valid throughout.
 */
#include "arrange/kiv_player_scansioni.h"

#include <algorithm>
#include <bitset>

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;
// Sixteenth cells per channel; a longer song is not analysed.
constexpr int64_t MaxCelle = 400000;

// The events of a track in use.

// A channel the scans look at: a channel message off the drum channel.
bool CanaleMelodico(const TEvR& E) { return E.Canale >= 0 && E.Canale <= 15 && E.Canale != CanaleBatteria; }

// The mask holds the key to 0..127, so it can index the 128-wide tables below directly.
int Tasto(const TEvR& E) { return E.Nota & 0x7F; }

// A note-on as written: status, key and a velocity (above 0, as Tipo 1 says).
bool AttaccoPieno(const TEvR& E) { return E.Tipo == 1 && E.Dati.size() == 3; }

// Looks at every event in use rather than the last of each track, so the result does not depend on
// the order of events. A song without events gives 0.
int64_t TickMassimo(const TTracceR& Tracks)
{
    int64_t M = 0;
    for (const TTracciaR& T : Tracks)
        for (size_t I = 0; I < EventiInUso(T); ++I) M = std::max(M, T.Eventi[I].Tick);
    return M;
}

// How many notes of each channel sound in each sixteenth (up to 255).
class TGrigliaCelle {
public:
    // Only sizes are worked out here. With Division 480 a cell is 120 ticks, and a song ending at
    // tick 9600 gets 80 + 8 = 88 cells. The lower limit of 1 avoids a division by zero when
    // Division is under 4.
    TGrigliaCelle(const TTracceR& Tracks, uint16_t Division)
    {
        Cella_ = std::max<int64_t>(Division / 4, 1);
        Celle_ = TickMassimo(Tracks) / Cella_ + 8;
    }
    // Ask this before the first Chiudi, because that is where a channel's cells are allocated, one
    // byte each.
    bool Valida() const { return Celle_ <= MaxCelle; }

    // Adds one note, sounding from Inizio up to but not including Fine. Fine - 1 keeps a note that
    // ends on a cell edge out of the next cell: with 120-tick cells, a note from 0 to 240 fills
    // cells 0 and 1 only.
    void Chiudi(int Ch, int64_t Inizio, int64_t Fine)
    {
        auto& C = Conta_[size_t(Ch)];
        if (C.empty()) C.assign(size_t(Celle_), 0);
        const int64_t Prima = std::max<int64_t>(Inizio / Cella_, 0);
        const int64_t Ultima = std::min((Fine - 1) / Cella_, Celle_ - 1);
        // The count stops at 255, since a byte that wrapped round to 0 would make a crowded cell
        // look silent.
        for (int64_t I = Prima; I <= Ultima; ++I)
            if (C[size_t(I)] < 255) ++C[size_t(I)];
    }

    // Cells with at least one note, and with exactly one.
    void Occupazione(int Ch, int64_t& Occupate, int64_t& Singole) const
    {
        // A channel that never closed a note has no cells and leaves both at 0, so callers must
        // test Occupate before dividing by it.
        Occupate = Singole = 0;
        for (uint8_t V : Conta_[size_t(Ch)]) {
            Occupate += V >= 1;
            Singole += V == 1;
        }
    }

private:
    int64_t Cella_ = 1;
    int64_t Celle_ = 0;
    std::array<std::vector<uint8_t>, 16> Conta_;
};

// Open note starts per channel and key, cleared at every track.
struct TAperte {
    // Holds no usable values until Svuota has run. The mark for "not open" is -1 because 0 is a
    // valid start tick.
    std::array<std::array<int64_t, 128>, 16> Inizio;
    void Svuota()
    {
        for (auto& R : Inizio) R.fill(-1);
    }
};

// A channel past the end of the span counts as having no program, so a span shorter than 16 is
// accepted.
int32_t ProgrammaPiuUno(std::span<const int32_t> FirstProgramPlusOne, int Ch)
{
    return size_t(Ch) < FirstProgramPlusOne.size() ? FirstProgramPlusOne[size_t(Ch)] : 0;
}

} // namespace

std::array<int32_t, 16> PrimiProgrammi(const TTracceR& Tracks)
{
    std::array<int32_t, 16> P;
    P.fill(-1);
    for (const TTracciaR& T : Tracks)
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            const TByteArr& D = T.Eventi[I].Dati;
            // The channel comes from the status byte itself, and the test for a negative entry
            // keeps a later program change from replacing the first.
            if (D.size() == 2 && (D[0] & 0xF0) == 0xC0 && P[D[0] & 0x0F] < 0) P[D[0] & 0x0F] = D[1];
        }
    return P;
}

// Onsets feed the count and the mean key at once, but cells are filled only when a note-off
// arrives. A note still open at the end of its track therefore weighs on the mean and not on the
// grid. The figures add up over all tracks, so a channel spread over several is judged as a whole.
int32_t CanaleMelodiaRiserva(const TTracceR& Tracks, uint16_t Division)
{
    const auto Programmi = PrimiProgrammi(Tracks);
    TGrigliaCelle G(Tracks, Division);
    if (!G.Valida()) return -1;
    std::array<int64_t, 16> Conta{}, Somma{};
    TAperte A;
    for (const TTracciaR& T : Tracks) {
        A.Svuota();
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            const TEvR& E = T.Eventi[I];
            if (!CanaleMelodico(E)) continue;
            int64_t& Aperta = A.Inizio[size_t(E.Canale)][size_t(Tasto(E))];
            if (E.Tipo == 1) {
                ++Conta[size_t(E.Canale)];
                Somma[size_t(E.Canale)] += Tasto(E);
                Aperta = E.Tick;
            } else if (E.Tipo == 2 && Aperta >= 0) {
                G.Chiudi(E.Canale, Aperta, E.Tick);
                Aperta = -1;
            }
        }
    }
    int32_t Scelto = -1;
    double MediaScelta = 0;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (Ch == CanaleBatteria || Conta[size_t(Ch)] < 32) continue;
        // Programs count from 0 here, and a channel without a program change holds -1, so it is
        // not excluded.
        if (Programmi[size_t(Ch)] >= 24 && Programmi[size_t(Ch)] <= 39) continue;  // guitars and basses
        const double Media = double(Somma[size_t(Ch)]) / double(Conta[size_t(Ch)]);
        int64_t Occupate, Singole;
        G.Occupazione(Ch, Occupate, Singole);
        // Occupate is tested before the division. Of 100 sounding cells, 86 single ones pass and
        // 84 do not.
        if (Media < 55 || Occupate == 0 || double(Singole) / double(Occupate) < 0.85) continue;
        // The strict comparison lets the lower channel win when two means are equal.
        if (Scelto < 0 || Media > MediaScelta) {
            Scelto = Ch;
            MediaScelta = Media;
        }
    }
    return Scelto;
}

// Collects the same grid as the melody search, plus two figures of its own: how often a key
// repeats the one before it on the channel, and in how many four-beat windows the channel plays.
// Precedente is not cleared between tracks, so a repeat can span two of them.
uint16_t MascheraRiff(const TTracceR& Tracks, uint16_t Division)
{
    TGrigliaCelle G(Tracks, Division);
    if (!G.Valida()) return 0;
    // The window is four beats whatever the metre, 1920 ticks at Division 480.
    const int64_t Finestra = 4 * std::max<int64_t>(Division, 1);
    const size_t Finestre = size_t(TickMassimo(Tracks) / Finestra + 4);
    std::array<std::vector<bool>, 16> Usata;
    std::array<int64_t, 16> Conta{}, Somma{}, Ripetute{};
    std::array<int, 16> Precedente;
    Precedente.fill(-1);
    TAperte A;
    for (const TTracciaR& T : Tracks) {
        A.Svuota();
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            const TEvR& E = T.Eventi[I];
            if (!CanaleMelodico(E) || E.Tipo == 0) continue;
            const size_t Ch = size_t(E.Canale);
            int64_t& Aperta = A.Inizio[Ch][size_t(Tasto(E))];
            if (AttaccoPieno(E)) {
                Aperta = E.Tick;
                ++Conta[Ch];
                Somma[Ch] += Tasto(E);
                if (Tasto(E) == Precedente[Ch]) ++Ripetute[Ch];
                Precedente[Ch] = Tasto(E);
                if (Usata[Ch].empty()) Usata[Ch].assign(Finestre, false);
                // The index stays inside the vector, because Finestre was sized from the highest
                // tick of the same tracks.
                Usata[Ch][size_t(E.Tick / Finestra)] = true;
            } else if (Aperta >= 0) {
                G.Chiudi(E.Canale, Aperta, E.Tick);
                Aperta = -1;
            }
        }
    }
    uint16_t Maschera = 0;
    for (int Ch = 0; Ch < 16; ++Ch) {
        const size_t C = size_t(Ch);
        if (Ch == CanaleBatteria || Conta[C] < 32) continue;
        const double N = double(Conta[C]);
        int64_t Occupate, Singole;
        G.Occupazione(Ch, Occupate, Singole);
        const int64_t Usate = std::count(Usata[C].begin(), Usata[C].end(), true);
        // Density is measured over windows that hold an onset, so long rests do not dilute it. For
        // example, 40 notes in 4 such windows give exactly 10 and pass, while 41 give 10.25 and
        // fail. With 40 notes, 10 repeats are the least that reach 0.25.
        if (double(Somma[C]) / N >= 62 && double(Ripetute[C]) / N >= 0.25 && Occupate > 0 &&
            double(Singole) / double(Occupate) >= 0.6 && Usate > 0 && N / double(Usate) <= 10)
            Maschera = uint16_t(Maschera | (1u << Ch));
    }
    return Maschera;
}

// Goes by track order and then event order, not by tick: a tempo in an earlier track wins over one
// at a lower tick in a later track.
double PrimoTempoBpm(const TTracceR& Tracks)
{
    for (const TTracciaR& T : Tracks) {
        const size_t N = EventiInUso(T);
        for (size_t I = 0; I < N; ++I) {
            const TByteArr& D = T.Eventi[I].Dati;
            if (D.size() < 6 || D[0] != 0xFF || D[1] != 0x51 || D[2] != 0x03) continue;
            // Three bytes, highest first, give microseconds per beat: 07 A1 20 is 500000, hence
            // 120 beats per minute. A zero would divide by zero, so the search goes on past it.
            const uint32_t Tempo = (uint32_t(D[3]) << 16) | (uint32_t(D[4]) << 8) | D[5];
            if (Tempo != 0) return double(60000000.0f / float(Tempo));
        }
    }
    return 0.0;
}

void IstogrammaAttacchi(TTracceR& Tracks, const TMappaBattute& Bars, int32_t BarCount, int32_t Division)
{
    // The smallest of the four sizes keeps every bar index valid in all the arrays. Two bars are
    // needed because the last one is left alone.
    const size_t NumBattute = std::min({size_t(std::max(BarCount, 0)), Bars.Inizi.size(), Bars.Numeratori.size(),
                                        Bars.EspDenominatori.size()});
    if (NumBattute < 2 || Division < 1) return;
    const TI64Arr& Inizi = Bars.Inizi;
    // The bar of a tick, walked from the bar of the previous event; false in
    // the last bar (its end is unknown) and before the first.
    const auto Battuta = [&](size_t& B, int64_t Tick) {
        while (B > 0 && Tick < Inizi[B]) --B;
        while (B + 1 < NumBattute && Inizi[B + 1] <= Tick) ++B;
        return B + 1 < NumBattute && Tick >= Inizi[B];
    };

    // Where in the beat each channel strikes, in twelfths of a beat.
    std::array<std::array<int64_t, 12>, 16> Slot{};
    for (const TTracciaR& T : Tracks) {
        size_t B = 0;
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            const TEvR& E = T.Eventi[I];
            if (!Battuta(B, E.Tick) || E.Cancellato || E.Tipo != 1 || !CanaleMelodico(E)) continue;
            const int64_t D = (E.Tick - Inizi[B]) % Division;
            // Rounds to the nearest twelfth. At Division 480, offset 160 falls in slot 4 and 240
            // in slot 6, while 470 rounds up to 12 and wraps to slot 0, as an early hit on the
            // next beat.
            ++Slot[size_t(E.Canale)][size_t(((D * 12 + Division / 2) / Division) % 12)];
        }
    }
    // Straight: no more onsets on the triplet positions than on the
    // sixteenths and the straight eighth.
    std::array<bool, 16> Dritto{};
    for (size_t Ch = 0; Ch < 16; ++Ch) {
        const auto& S = Slot[Ch];
        // Onsets on the beat, slot 0, say nothing either way. A channel with only those compares 0
        // with 0 and counts as straight.
        Dritto[Ch] = S[4] + S[8] + S[10] <= S[3] + S[6] + S[9];
    }

    const int64_t Meta = Division / 2;
    for (TTracciaR& T : Tracks) {
        size_t B = 0;
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            TEvR& E = T.Eventi[I];
            // Event type is not tested, so note-offs and controllers of a straight channel move
            // along with its note-ons.
            if (!Battuta(B, E.Tick) || E.Cancellato || !CanaleMelodico(E) || !Dritto[size_t(E.Canale)]) continue;
            const int32_t Num = Bars.Numeratori[B];
            // The denominator is stored as a power of two, so 2 stands for quarters.
            if (Bars.EspDenominatori[B] != 2 || (Num != 4 && Num != 3)) continue;
            const int64_t D = (E.Tick - Inizi[B]) % Division;
            // At Division 480, offset 120 moves to 160, 240 to 320 and 360 to 400. The mapping
            // never reverses two offsets within a beat, but channels left straight in the same
            // track can end up out of order with the moved ones.
            const int64_t Nuova = D < Meta ? 4 * D / 3 : 2 * (D - Meta) / 3 + 2 * int64_t(Division) / 3;
            const int64_t Tick = E.Tick - D + Nuova;
            // An event that would reach the next bar keeps its old tick.
            if (Tick < Inizi[B + 1]) E.Tick = Tick;
        }
    }
}

void SilenziaChitarreRitmiche(TTracceR& Tracks, uint16_t, std::span<const int32_t> FirstProgramPlusOne,
                              uint16_t Mask)
{
    std::array<int64_t, 16> Conta{}, StessoTick{};
    std::array<int64_t, 16> TickPrecedente;
    TickPrecedente.fill(-1);
    std::array<bool, 16> HaPrecedente{};
    std::array<std::bitset<128>, 16> Tasti;
    for (const TTracciaR& T : Tracks) {
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            const TEvR& E = T.Eventi[I];
            if (E.Cancellato || !AttaccoPieno(E) || !CanaleMelodico(E)) continue;
            const size_t Ch = size_t(E.Canale);
            ++Conta[Ch];
            Tasti[Ch].set(size_t(Tasto(E)));
            // The previous onset carries over from track to track.
            if (HaPrecedente[Ch] && E.Tick == TickPrecedente[Ch]) ++StessoTick[Ch];
            TickPrecedente[Ch] = E.Tick;
            HaPrecedente[Ch] = true;
        }
    }
    std::array<bool, 16> Muta{};
    for (int Ch = 0; Ch < 16; ++Ch) {
        const size_t C = size_t(Ch);
        const int32_t P = ProgrammaPiuUno(FirstProgramPlusOne, Ch);
        // Two signs of strumming, each needing 40 notes: few keys used often, such as 40 notes on
        // 2 keys, or at least 30 % of onsets sharing the tick of the one before, such as 12 of 40.
        // A three-note chord adds two to StessoTick.
        const bool Strimpellata = Conta[C] >= 40 && (Conta[C] >= 20 * int64_t(Tasti[C].count()) ||
                                                      StessoTick[C] * 10 >= Conta[C] * 3);
        // P is the program plus one, so 25..32 means programs 24..31, and 0 for "none" falls
        // outside.
        Muta[C] = Ch != CanaleBatteria && Strimpellata && !((Mask >> Ch) & 1) && P >= 25 && P <= 32;
    }
    for (TTracciaR& T : Tracks) {
        // Fresh for each track, so a note-off is deleted only if a deleted note-on of its key came
        // before it in the same track.
        std::array<std::bitset<128>, 16> Zittiti;
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            TEvR& E = T.Eventi[I];
            if (E.Cancellato || E.Tipo == 0 || E.Dati.size() != 3 || !CanaleMelodico(E) || !Muta[size_t(E.Canale)])
                continue;
            auto& Z = Zittiti[size_t(E.Canale)];
            if (AttaccoPieno(E)) {
                E.Cancellato = true;
                Z.set(size_t(Tasto(E)));
            } else if (Z.test(size_t(Tasto(E)))) {
                E.Cancellato = true;
                Z.reset(size_t(Tasto(E)));
            }
        }
    }
}

// Deletes the release and the new attack together, so the first note sounds on until its next
// release, at its own velocity. As that later release is remembered in turn, a chain of quick
// re-strikes becomes one long note.
void LegaRibattutePiano(TTracceR& Tracks, uint16_t Division, std::span<const int32_t> FirstProgramPlusOne,
                        uint16_t Mask)
{
    const int64_t Intervallo = int64_t(Division) * 6 / 10;
    for (TTracciaR& T : Tracks) {
        // Per channel and key: the event that last released it, -1 none.
        std::array<std::array<int64_t, 128>, 16> Rilascio;
        for (auto& R : Rilascio) R.fill(-1);
        for (size_t I = 0; I < EventiInUso(T); ++I) {
            TEvR& E = T.Eventi[I];
            if (E.Cancellato || E.Tipo == 0 || E.Dati.size() != 3 || !CanaleMelodico(E)) continue;
            const int32_t P = ProgrammaPiuUno(FirstProgramPlusOne, E.Canale);
            // With the program stored plus one, 1..8 covers programs 0..7, and 0 for "none" is
            // left out.
            if (((Mask >> E.Canale) & 1) || P < 1 || P > 8) continue;
            int64_t& R = Rilascio[size_t(E.Canale)][size_t(Tasto(E))];
            if (AttaccoPieno(E)) {
                if (R >= 0) {
                    TEvR& Spento = T.Eventi[size_t(R)];
                    // The window excludes its end: at Division 480 it is 288 ticks, so a release
                    // at 1000 joins an attack at 1287 but not one at 1288.
                    if (E.Tick >= Spento.Tick && E.Tick < Spento.Tick + Intervallo) {
                        Spento.Cancellato = true;
                        E.Cancellato = true;
                    }
                }
                // A release is compared with the next attack only. Kept longer, it could be
                // matched with a later attack while the key is already sounding.
                R = -1;
            } else {
                R = int64_t(I);
            }
        }
    }
}

} // namespace kiv
