/*
 * Balances the parts an arrangement keeps around its melody: note velocities, volumes, pans,
 * octave and how long notes ring, all edited in place in S.Tracks. BilanciaPartiMantenute runs the
 * main chain: a census of note counts, mean velocities and volumes feeds the pan and style
 * changes, a fresh census then sets levels against the melody, and octave moves and longer
 * releases follow. The parts found to play mostly before the singer are marked in an array that
 * the last of these steps reads again. BilanciaSottoIlCanto and RifinisciPartiMantenute are
 * separate passes over the same state, the first following where the melody is active and the
 * second the style. Steps that move or append events put their tracks back in time order before
 * they return.
 */
#include "arrange/kiv_player_bilanciamento.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "arrange/kiv_player_emissione.h"
#include "arrange/kiv_player_scansioni.h"
#include "model/kiv_player_comune.h"

namespace kiv {

namespace {

using S_ = TStileRiarrangiamento;
// Channels are counted from 0 here, so 9 is MIDI channel 10, the General MIDI drum channel.
constexpr int CanaleBatteria = 9;


// Every event in use that is not deleted, track by track.
template <class F>
void PerOgniEvento(TTracceR& Tracks, F&& Fn)
{
    for (TTracciaR& Tr : Tracks) {
        // The count is taken once per track, so Fn may change an event in place but must not
        // append to the tracks: it holds a reference into the array, and new events would not be
        // visited.
        const size_t N = EventiInUso(Tr);
        for (size_t I = 0; I < N; ++I)
            if (!Tr.Eventi[I].Cancellato) Fn(Tr.Eventi[I]);
    }
}

// Canale indexes the 16-entry arrays and shifts the channel masks below, so it is checked first.
// The event tests that follow include this check, which lets their callers index by channel
// directly.
bool CanaleValido(const TEvR& E) { return E.Canale >= 0 && E.Canale <= 15; }
bool Attacco(const TEvR& E) { return E.Tipo == 1 && E.Dati.size() >= 3 && CanaleValido(E); }
bool Rilascio(const TEvR& E) { return E.Tipo == 2 && E.Dati.size() >= 3 && CanaleValido(E); }
// Goes by the status byte rather than Tipo: 0xB0 in the high four bits is a control change, and
// Numero is compared with the controller number in the second byte.
bool Controllo(const TEvR& E, uint8_t Numero)
{
    return E.Dati.size() == 3 && (E.Dati[0] & 0xF0) == 0xB0 && E.Dati[1] == Numero && CanaleValido(E);
}
bool CambioProgramma(const TEvR& E) { return E.Dati.size() == 2 && (E.Dati[0] & 0xF0) == 0xC0 && CanaleValido(E); }

int Tasto(const TEvR& E) { return E.Dati[1] & 0x7F; }
int Velocita(const TEvR& E) { return E.Dati[2] & 0x7F; }
// The floor is 1 because a MIDI note-on with velocity 0 counts as a note-off, so scaling a quiet
// note down must not reach 0.
void PonVelocita(TEvR& E, int64_t V) { E.Dati[2] = uint8_t(std::clamp<int64_t>(V, 1, 127)); }
// A velocity times a real factor, rounded, within 1..127.
void Moltiplica(TEvR& E, double F) { PonVelocita(E, Arrotonda(Velocita(E) * F)); }
// A controller value computed in integers, within 0..127.
void PonValore(TEvR& E, int64_t V) { E.Dati[2] = uint8_t(std::clamp<int64_t>(V, 0, 127)); }

// A track back in time order, when an edit moved something out of it.
void Riordina(TTracciaR& Tr)
{
    // Only the events in use are checked, and a track still in order is left alone.
    const auto Inizio = Tr.Eventi.begin(), Fine = Inizio + ptrdiff_t(EventiInUso(Tr));
    if (!std::is_sorted(Inizio, Fine, EventoPrecede)) OrdinaTraccia(Tr.Eventi, Tr.Conteggio);
}


// Channel tests on the first program (+1, 0 for none).
bool FraDa(int32_t P1, int32_t Da, int32_t A) { return P1 >= Da && P1 <= A; }
// P1 is the MIDI program plus one, so 25 to 32 are the General MIDI guitars. The 0 of a channel
// without a program fails this range and the three below.
bool ProgChitarra(int32_t P1) { return FraDa(P1, 25, 32); }
bool ProgPiano(int32_t P1) { return FraDa(P1, 1, 8); }
bool ProgOrgano(int32_t P1) { return FraDa(P1, 17, 24); }
bool ProgBasso(int32_t P1) { return FraDa(P1, 33, 40); }

bool Melodia(const TStatoRiarrangiamento& S, int Ch) { return (S.MelodyMask >> Ch) & 1; }
bool Riff(const TStatoRiarrangiamento& S, int Ch) { return (S.RiffMask >> Ch) & 1; }
// A part the song keeps: neither the drums nor the melody.
bool Mantenuto(const TStatoRiarrangiamento& S, int Ch) { return Ch != CanaleBatteria && !Melodia(S, Ch); }

// Note-ons, their velocities and the first volume of each channel.
struct TCensimento {
    std::array<int64_t, 16> Conta{};
    std::array<int64_t, 16> SommaVel{};
    std::array<int32_t, 16> Volume{};

    double Media(int Ch) const { return Conta[Ch] > 0 ? double(SommaVel[Ch]) / double(Conta[Ch]) : 0.0; }
    // Loudness is taken as mean velocity times volume: a mean of 80 at volume 100 gives 8000. A
    // channel without counted notes gives 0, so callers test for that before dividing by it.
    double Livello(int Ch) const { return Media(Ch) * Volume[Ch]; }
};

TCensimento Censisci(TTracceR& Tracks)
{
    TCensimento C;
    // A channel that has no CC 7 in any track counts as volume 100.
    C.Volume.fill(100);
    for (TTracciaR& Tr : Tracks) {
        // The first CC 7 of a track; a later track that has one wins.
        std::array<bool, 16> Visto{};
        const size_t N = EventiInUso(Tr);
        for (size_t I = 0; I < N; ++I) {
            const TEvR& E = Tr.Eventi[I];
            if (E.Cancellato) continue;
            // Drum notes stay out of the census, so Conta and SommaVel remain 0 for channel 9.
            if (Attacco(E) && E.Canale != CanaleBatteria) {
                ++C.Conta[E.Canale];
                C.SommaVel[E.Canale] += Velocita(E);
            } else if (Controllo(E, 7) && !Visto[E.Canale]) {
                Visto[E.Canale] = true;
                C.Volume[E.Canale] = E.Dati[2];
            }
        }
    }
    return C;
}

// Step 2: pianos take the level of the busiest kept guitar.
std::array<double, 16> GuadagniPiano(const TStatoRiarrangiamento& S, const TCensimento& C)
{
    // A gain of 1.0 leaves a channel as it is, which is also the result for all channels when no
    // kept guitar has notes.
    std::array<double, 16> Gain;
    Gain.fill(1.0);
    int Rif = -1;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!Mantenuto(S, Ch) || !ProgChitarra(S.FirstProgram[Ch]) || C.Conta[Ch] < 1) continue;
        // The strict comparison keeps the lower channel when two guitars have the same number of
        // notes.
        if (Rif < 0 || C.Conta[Ch] > C.Conta[Rif]) Rif = Ch;
    }
    if (Rif < 0) return Gain;
    const double L = C.Livello(Rif);
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (Ch == CanaleBatteria || C.Conta[Ch] < 1 || !ProgPiano(S.FirstProgram[Ch])) continue;
        // With the guitar at 8000, a piano at 5000 gets 1.6, while one at 20000 would need 0.4 and
        // is held at 0.5. A piano at level 0 keeps 1.0, which avoids a division by zero.
        if (C.Livello(Ch) > 0.0) Gain[Ch] = std::clamp(L / C.Livello(Ch), 0.5, 2.0);
    }
    return Gain;
}

// Steps 3 to 7: pans, piano levels and the style colours, on controller and
// note values only.
void ColoriEPan(TStatoRiarrangiamento& S, const TCensimento& C)
{
    const std::array<double, 16> Gain = GuadagniPiano(S, C);
    const auto& P = S.FirstProgram;

    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (!CanaleValido(E) || !Mantenuto(S, E.Canale)) return;
        // Guitar pans keep 40 % of their distance from the centre, 64: 127 becomes 89 and 0
        // becomes 38.
        if (Controllo(E, 10) && ProgChitarra(P[E.Canale]))
            PonValore(E, Arrotonda((E.Dati[2] - 64) * 0.4) + 64);
        else if (Attacco(E) && ProgPiano(P[E.Canale]))
            Moltiplica(E, Gain[E.Canale]);
    });

    if (StileLatinoRun(S.Style)) {
        PerOgniEvento(S.Tracks, [&](TEvR& E) {
            if (!CanaleValido(E)) return;
            const int Ch = E.Canale;
            if (Ch == CanaleBatteria) {
                // Lighter kick and cymbals under the Latin groove.
                if (!Attacco(E)) return;
                const int K = Tasto(E), V = Velocita(E);
                // These are ceilings, not scalings: kicks (35 and 36) stop at 78, every other drum
                // key at 95, and softer hits keep their velocity.
                if ((K == 35 || K == 36) && V >= 79)
                    E.Dati[2] = 78;
                else if (K != 35 && K != 36 && V >= 96)
                    E.Dati[2] = 95;
                return;
            }
            if (Melodia(S, Ch)) return;
            // Volumes are scaled by integer percentages that round down: a piano at 100 goes to
            // 72, an organ at 100 to 115 and one at 120 to the limit of 127. The instrument is the
            // channel's first program, even if it changes later. Bass notes are capped at velocity
            // 85.
            if (Controllo(E, 7) && ProgPiano(P[Ch]))
                PonValore(E, E.Dati[2] * 72 / 100);
            else if (Controllo(E, 7) && ProgOrgano(P[Ch]))
                PonValore(E, std::min(127, E.Dati[2] * 115 / 100));
            else if (Attacco(E) && ProgBasso(P[Ch]) && Velocita(E) >= 86)
                E.Dati[2] = 85;
        });
    }

    if (S.Style == S_::PopVeloce || S.Style == S_::Ballad || S.Style == S_::Country) {
        // Quiet accompaniments come up, never down.
        std::array<bool, 16> Scelto{};
        int64_t N = 0, Somma = 0;
        for (int Ch = 0; Ch < 16; ++Ch) {
            // Channels with fewer than 20 notes neither count in the average nor get the boost, so
            // a brief part cannot sway the decision.
            if (!Mantenuto(S, Ch) || C.Conta[Ch] < 20) continue;
            Scelto[Ch] = true;
            ++N;
            Somma += C.Volume[Ch];
        }
        if (N >= 1 && Somma / N < 86) {
            PerOgniEvento(S.Tracks, [&](TEvR& E) {
                if (!Controllo(E, 7) || !Scelto[E.Canale]) return;
                const int V = E.Dati[2];
                // Up by 40 % but no further than 105, and never below the old value: 60 becomes
                // 84, 80 would be 112 and stops at 105, and 110 stays 110.
                PonValore(E, std::min(127, std::max(V, std::min(105, V * 140 / 100))));
            });
        }
    }

    if (StileLatinoRun(S.Style)) {
        PerOgniEvento(S.Tracks, [&](TEvR& E) {
            if (!CanaleValido(E) || E.Canale == CanaleBatteria) return;
            const int Ch = E.Canale;
            // The flute steps back, the melody's included.
            if (Controllo(E, 7) && P[Ch] == 74) {
                PonValore(E, E.Dati[2] * 86 / 100);
                return;
            }
            if (Melodia(S, Ch)) return;
            // Dati[1] is the program as sent, counted from 0, while P is one higher. FirstProgram
            // is not updated here, so later steps still test the channel by its old number.
            if (CambioProgramma(E) && E.Dati[1] >= 25 && E.Dati[1] <= 27)
                E.Dati[1] = 24;  // nylon strings
            else if (Controllo(E, 7) && FraDa(P[Ch], 25, 27) && C.Conta[Ch] < 60)
                PonValore(E, std::min(127, E.Dati[2] * 102 / 100));
        });
    }
}

// The first tick the melody sings in the source, -1 when it never does.
int64_t IngressoMelodia(const TStatoRiarrangiamento& S, const TTracceR* Source)
{
    // Without a source there is no entry tick, and the caller then falls back on the riffs alone.
    if (!Source) return -1;
    int64_t E = -1;
    for (const TTracciaR& Tr : *Source) {
        const size_t N = EventiInUso(Tr);
        for (size_t I = 0; I < N; ++I) {
            const TEvR& Ev = Tr.Eventi[I];
            if (Ev.Cancellato || !Attacco(Ev) || !Melodia(S, Ev.Canale)) continue;
            // Tracks are scanned one after the other, so the earliest tick is only known once all
            // of them have been read.
            if (E < 0 || Ev.Tick < E) E = Ev.Tick;
        }
    }
    return E;
}

// Step 8c: the chords of an intro part move by at most 8 from one to the next.
void LisciaAccordiIntro(TStatoRiarrangiamento& S, const std::array<bool, 16>& Intro)
{
    std::vector<size_t> Gruppo;
    for (TTracciaR& Tr : S.Tracks) {
        const size_t N = EventiInUso(Tr);
        std::array<double, 16> Prec;
        // -1 marks a channel with no chord yet in this track; its first chord is taken at its own
        // mean and sets the starting level.
        Prec.fill(-1.0);
        std::array<size_t, 16> Dopo{};  // events before this index are in a group already
        for (size_t I = 0; I < N; ++I) {
            const TEvR& E = Tr.Eventi[I];
            if (E.Cancellato || !Attacco(E) || !Intro[E.Canale] || I < Dopo[E.Canale]) continue;
            const int Ch = E.Canale;
            Gruppo.clear();
            size_t J = I;
            // A chord is the channel's note-ons on one tick of one track. The scan stops at the
            // first other tick, so it relies on the track being in time order. Events of other
            // channels may lie in between and are passed over, which is why Dopo is kept per
            // channel.
            for (; J < N && Tr.Eventi[J].Tick == E.Tick; ++J) {
                const TEvR& G = Tr.Eventi[J];
                if (!G.Cancellato && Attacco(G) && G.Canale == Ch) Gruppo.push_back(J);
            }
            Dopo[Ch] = J;
            double Somma = 0.0;
            for (size_t K : Gruppo) Somma += Velocita(Tr.Eventi[K]);
            const double A = Somma / double(Gruppo.size());
            // If the last chord aimed at 70 and this one averages 90, the target is 78 and its
            // notes are multiplied by 78/90, which keeps their proportions. The next chord is then
            // held to 70..86. A is at least 1, since the caller has already passed every intro
            // note through PonVelocita.
            const double Obiettivo = Prec[Ch] < 0.0 ? A : std::clamp(A, Prec[Ch] - 8.0, Prec[Ch] + 8.0);
            if (std::abs(Obiettivo - A) > 0.5)
                for (size_t K : Gruppo) Moltiplica(Tr.Eventi[K], Obiettivo / A);
            Prec[Ch] = Obiettivo;
        }
    }
}

// Step 8: riffs and intro parts against the melody's level, and the parts
// that are louder than the singer before the song really starts.
void LivelliControMelodia(TStatoRiarrangiamento& S, const TTracceR* Source, std::array<bool, 16>& Intro)
{
    // Counted anew because ColoriEPan has just changed velocities and volumes. Parts a and b both
    // work from this one census.
    const TCensimento C = Censisci(S.Tracks);
    double M = 0.0;
    for (int Ch = 0; Ch < 16; ++Ch)
        if (Ch != CanaleBatteria && Melodia(S, Ch) && C.Conta[Ch] >= 1) M = std::max(M, C.Livello(Ch));
    // M is the level of the loudest melody channel. Without one there is nothing to compare with,
    // and Intro stays all false for step 10.
    if (!(M > 0.0)) return;

    // a. Riffs at 88 % of the melody.
    std::array<double, 16> FattoreRiff{};
    bool Riffs = false;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!Mantenuto(S, Ch) || !Riff(S, Ch) || C.Conta[Ch] < 1 || !(C.Livello(Ch) > 0.0)) continue;
        // With the melody at 8000 the aim is 7040: a riff at 5000 gets 1.408, while one at 10000
        // would need 0.704 and is held at 0.8. Channels left at 0 are not riffs and are skipped in
        // the pass below.
        FattoreRiff[Ch] = std::clamp(M * 0.88 / C.Livello(Ch), 0.8, 2.0);
        Riffs = true;
    }
    if (Riffs)
        PerOgniEvento(S.Tracks, [&](TEvR& E) {
            if (Attacco(E) && FattoreRiff[E.Canale] > 0.0) Moltiplica(E, FattoreRiff[E.Canale]);
        });

    // b. Parts that play mostly before the singer enters.
    const int64_t Ingresso = IngressoMelodia(S, Source);
    // An entry at tick 0 leaves no room for an intro, and -1 means no entry was found.
    if (Ingresso >= 1) {
        std::array<int64_t, 16> Tutte{}, Prima{};
        PerOgniEvento(S.Tracks, [&](TEvR& E) {
            if (!Attacco(E)) return;
            ++Tutte[E.Canale];
            if (E.Tick < Ingresso) ++Prima[E.Canale];
        });
        std::array<double, 16> G{}, Centro{};
        bool Qualcuno = false;
        for (int Ch = 0; Ch < 16; ++Ch) {
            if (!Mantenuto(S, Ch) || Riff(S, Ch) || Tutte[Ch] < 8) continue;
            // At least 80 % of the notes must come before the entry, compared in integers: 8 of 10
            // qualify, 7 of 10 do not. Once chosen, the part is changed over its whole length, not
            // just before the singer.
            if (Prima[Ch] * 10 < Tutte[Ch] * 8 || !(C.Livello(Ch) > 0.0)) continue;
            Intro[Ch] = Qualcuno = true;
            G[Ch] = std::clamp(M * 0.8 / C.Livello(Ch), 0.8, 1.8);
            Centro[Ch] = C.Media(Ch) * G[Ch];
        }
        if (Qualcuno) {
            PerOgniEvento(S.Tracks, [&](TEvR& E) {
                if (!Attacco(E) || !Intro[E.Canale]) return;
                const int Ch = E.Canale;
                // With a mean of 80 and a gain of 1.25 the new centre is 100; a note at 96 first
                // becomes 120, then 110 as its distance from the centre is halved.
                Moltiplica(E, G[Ch]);
                // Half the dynamic range around the new mean.
                PonVelocita(E, Arrotonda((Velocita(E) - Centro[Ch]) * 0.5 + Centro[Ch]));
            });
            LisciaAccordiIntro(S, Intro);
        }
    }

    // d. Before the riff (or the singer) enters, nothing louder than 80 % of
    // the melody.
    int64_t R = -1;
    // R is the first riff note, or the singer's entry when no riff plays. If it is below 1,
    // nothing comes before it and the step ends.
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (Attacco(E) && Riff(S, E.Canale) && (R < 0 || E.Tick < R)) R = E.Tick;
    });
    if (R < 0 && Ingresso >= 1) R = Ingresso;
    if (R < 1) return;
    std::array<int64_t, 16> N{}, Somma{};
    // The census volume is only the starting value; any higher CC 7 before R replaces it, so a
    // part is judged at its loudest setting.
    std::array<int32_t, 16> Vol = C.Volume;
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        // Velocities are summed again here, because parts a and b may have changed them and only
        // notes before R count.
        if (!CanaleValido(E) || E.Tick >= R) return;
        if (Attacco(E)) {
            ++N[E.Canale];
            Somma[E.Canale] += Velocita(E);
        } else if (Controllo(E, 7)) {
            Vol[E.Canale] = std::max<int32_t>(Vol[E.Canale], E.Dati[2]);
        }
    });
    std::array<double, 16> F{};
    bool Qualcuno = false;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!Mantenuto(S, Ch) || Riff(S, Ch) || N[Ch] < 3) continue;
        const double L = double(Somma[Ch]) / double(N[Ch]) * Vol[Ch];
        if (L <= M * 0.8) continue;
        // With the melody at 8000 the limit is 6400; a part at 9000 gets about 0.71. The cut never
        // goes below half, and a factor of 0 marks a channel that stays as it is.
        F[Ch] = std::max(0.5, M * 0.8 / L);
        Qualcuno = true;
    }
    if (Qualcuno)
        PerOgniEvento(S.Tracks, [&](TEvR& E) {
            if (Attacco(E) && E.Tick < R && F[E.Canale] > 0.0) Moltiplica(E, F[E.Canale]);
        });
}

// Step 9: two kept parts of one instrument in one register: the lower goes
// down an octave.
void GemelliAllOttava(TStatoRiarrangiamento& S)
{
    std::array<int64_t, 16> N{}, Somma{};
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (!Attacco(E) || E.Canale == CanaleBatteria) return;
        ++N[E.Canale];
        Somma[E.Canale] += Tasto(E);
    });
    std::array<double, 16> Media{};
    for (int Ch = 0; Ch < 16; ++Ch) Media[Ch] = N[Ch] > 0 ? double(Somma[Ch]) / double(N[Ch]) : 0.0;
    const auto Candidato = [&](int Ch) {
        return Mantenuto(S, Ch) && !Riff(S, Ch) && N[Ch] >= 20 && S.FirstProgram[Ch] >= 1;
    };
    // How many times each channel goes down; each time moves the keys of 36
    // and up, so the moves are made one after the other in a single pass.
    std::array<int, 16> Volte{};
    bool Qualcuno = false;
    for (int A = 0; A < 16; ++A) {
        if (!Candidato(A)) continue;
        for (int B = A + 1; B < 16; ++B) {
            if (!Candidato(B) || S.FirstProgram[A] != S.FirstProgram[B]) continue;
            if (!(std::abs(Media[A] - Media[B]) < 6.0)) continue;
            const int T = Media[A] < Media[B] ? A : B;
            // A lower part whose mean key is already under 52 is not taken down further.
            if (Media[T] < 52.0) continue;
            ++Volte[T];
            Qualcuno = true;
            // The mean follows the move, so later pairs are compared with where the part will be.
            // Means of 60 and 62 become 48 and 62, 14 apart and no longer twins.
            Media[T] -= 12.0;
        }
    }
    if (!Qualcuno) return;
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        // Note-offs move along with note-ons. The new key depends only on the old key and the
        // channel, so both ends of a note still match.
        if ((!Attacco(E) && !Rilascio(E)) || E.Canale == CanaleBatteria) return;
        int K = Tasto(E);
        // Each drop is tested separately: with two drops, 50 goes to 38 and then 26, while 40 goes
        // to 28 and stops there.
        for (int V = 0; V < Volte[E.Canale] && K >= 36; ++V) K -= 12;
        E.Dati[1] = uint8_t(K);
        E.Nota = E.Dati[1];
    });
}

// Step 10: guitar and intro notes that end before a rest ring on, with a
// fading swell of expression where the rest is long.
void CodeERigonfiamenti(TStatoRiarrangiamento& S, const std::array<bool, 16>& Intro)
{
    const int64_t D = S.Division;
    std::array<bool, 16> Scelto{};
    bool Qualcuno = false;
    for (int Ch = 0; Ch < 16; ++Ch) {
        Scelto[Ch] = Mantenuto(S, Ch) && (ProgChitarra(S.FirstProgram[Ch]) || Intro[Ch]);
        Qualcuno = Qualcuno || Scelto[Ch];
    }
    if (!Qualcuno) return;

    // A channel's notes can be spread over several tracks, so its attacks are gathered from all of
    // them and sorted for the binary search below.
    std::array<TI64Arr, 16> Attacchi;
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (Attacco(E) && Scelto[E.Canale]) Attacchi[E.Canale].push_back(E.Tick);
    });
    for (TI64Arr& A : Attacchi) std::sort(A.begin(), A.end());

    std::array<int64_t, 16> UltimoRigonfiamento;
    UltimoRigonfiamento.fill(-1);
    for (TTracciaR& Tr : S.Tracks) {
        // N is fixed before anything is appended, so the new expression events are not visited.
        // Events are reached by index because AggiungiEvento may move the array.
        const size_t N = EventiInUso(Tr);
        for (size_t I = 0; I < N; ++I) {
            if (Tr.Eventi[I].Cancellato || !Rilascio(Tr.Eventi[I]) || !Scelto[Tr.Eventi[I].Canale]) continue;
            const int Ch = Tr.Eventi[I].Canale;
            const int64_t T = Tr.Eventi[I].Tick;
            const TI64Arr& A = Attacchi[Ch];
            const auto Prossimo = std::upper_bound(A.begin(), A.end(), T);
            const bool HaProssimo = Prossimo != A.end();
            const int64_t Pausa = HaProssimo ? *Prossimo - T : 0;
            if (HaProssimo && Pausa < D + D / 2) continue;
            // With D at 480, a rest of 960 extends the note by 720 and leaves 240 before the next
            // attack, while a rest of 2400 gives the full 960. With no later attack the extension
            // is always 2 * D.
            const int64_t Estensione = HaProssimo ? std::min(2 * D, Pausa - D / 2) : 2 * D;
            if (Estensione < D / 4) continue;
            Tr.Eventi[I].Tick = T + Estensione;
            // The fade needs a rest of at least 4 * D or no further attack. Releases within D of
            // the channel's last fade add none, so a chord's several note-offs give one fade
            // instead of one each.
            if ((HaProssimo && Pausa < 4 * D) || (UltimoRigonfiamento[Ch] >= 0 && UltimoRigonfiamento[Ch] + D >= T))
                continue;
            UltimoRigonfiamento[Ch] = T;
            const uint8_t Stato = uint8_t(0xB0 | Ch);
            const uint8_t Valori[4] = {127, 105, 83, 61};
            for (int K = 0; K < 5; ++K) {
                // An extension of 960 puts the four falling values of CC 11 at T, T + 240, T + 480
                // and T + 720. The fifth, one tick after the moved release, returns to 127 so that
                // the next notes do not start faded.
                const int64_t At = K < 4 ? T + K * Estensione / 4 : T + Estensione + 1;
                AggiungiEvento(Tr, At, 1, {Stato, 11, K < 4 ? Valori[K] : uint8_t(127)});
                // The event just added is the last one in use. Its Canale is set here because the
                // channel tests read that field, not the status byte.
                Tr.Eventi[size_t(Tr.Conteggio) - 1].Canale = Ch;
            }
        }
    }
    for (TTracciaR& Tr : S.Tracks) Riordina(Tr);
}

} // namespace

// The order matters: LivelliControMelodia fills Intro, which CodeERigonfiamenti needs to choose
// its channels. Source may be null. The steps scale the values they find, so a second call would
// apply many of the changes again.
void BilanciaPartiMantenute(TStatoRiarrangiamento& S, const TTracceR* Source)
{
    const TCensimento C = Censisci(S.Tracks);
    ColoriEPan(S, C);
    std::array<bool, 16> Intro{};
    LivelliControMelodia(S, Source, Intro);
    GemelliAllOttava(S);
    CodeERigonfiamenti(S, Intro);
}

void BilanciaSottoIlCanto(TStatoRiarrangiamento& S)
{
    // Without a valid grid the notes stay as they are.
    if (!S.GridValid) return;
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (!Attacco(E) || !Mantenuto(S, E.Canale)) return;
        // Under the singing, kept parts drop to 93 %, so 100 becomes 93. The second pass has the
        // opposite condition: where the melody is silent, piano notes from key 66 up rise by a
        // quarter, 100 to 125.
        if (MelodiaAttiva(S, E.Tick)) PonVelocita(E, std::max(1, Velocita(E) * 93 / 100));
    });
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (!Attacco(E) || !Mantenuto(S, E.Canale) || !ProgPiano(S.FirstProgram[E.Canale])) return;
        if (Tasto(E) >= 66 && !MelodiaAttiva(S, E.Tick)) PonVelocita(E, std::min(127, Velocita(E) * 125 / 100));
    });
}

void RifinisciPartiMantenute(TStatoRiarrangiamento& S)
{
    PerOgniEvento(S.Tracks, [&](TEvR& E) {
        if (!Controllo(E, 10) || E.Canale == CanaleBatteria || !ProgChitarra(S.FirstProgram[E.Canale])) return;
        // Halves what is left of the pan's distance from 64: a guitar already pulled in from 127
        // to 89 ends at 76. Mantenuto is not asked here, so a guitar carrying the melody is moved
        // too.
        PonValore(E, (E.Dati[2] - 64) / 2 + 64);
    });

    // One bit per channel, set for melody and riffs alike. LegaRibattutePiano below is given the
    // melody bits only.
    const uint16_t Protetti = uint16_t(S.MelodyMask | S.RiffMask);
    switch (S.Style) {
    case S_::Jazz:
        IstogrammaAttacchi(S.Tracks, S.Bars, S.BarCount, S.Division);
        break;
    case S_::Rock:
        SilenziaChitarreRitmiche(S.Tracks, S.Division, S.FirstProgram, Protetti);
        break;
    case S_::BluesShuffle:
        IstogrammaAttacchi(S.Tracks, S.Bars, S.BarCount, S.Division);
        SilenziaChitarreRitmiche(S.Tracks, S.Division, S.FirstProgram, Protetti);
        LegaRibattutePiano(S.Tracks, S.Division, S.FirstProgram, S.MelodyMask);
        PerOgniEvento(S.Tracks, [&](TEvR& E) {
            // Programs are counted from 0 here, so 2 to 7 are the General MIDI pianos after the
            // first two; they become 0, the acoustic grand, and program 1 stays.
            if (CambioProgramma(E) && Mantenuto(S, E.Canale) && E.Dati[1] >= 2 && E.Dati[1] <= 7) E.Dati[1] = 0;
        });
        break;
    default:
        break;
    }
    // The edits move ticks inside the tracks; the writer takes the events in
    // array order, so they go back in time order first.
    for (TTracciaR& Tr : S.Tracks) Riordina(Tr);
}

} // namespace kiv
