#include "arrange/kiv_player_ritocco.h"

#include <algorithm>
#include <array>
#include <vector>

#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_tracciar.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"

namespace kiv {

namespace {

constexpr int32_t CanaleBatteria = 9;

// Fill keys and velocities, a crescendo from the snare down the toms.
constexpr std::array<int32_t, 6> PercussioniRullata = {38, 38, 45, 45, 43, 41};
constexpr std::array<int32_t, 6> VelocitaRullata = {40, 46, 56, 62, 72, 84};
// Channels the answers may take, best first: the high ones are the least
// likely to be claimed by anything a karaoke file carries.
constexpr std::array<int32_t, 8> OrdineCanaliRisposta = {12, 13, 14, 15, 11, 10, 8, 7};

// The three answer figures, at 480 ticks per quarter. An onset of -1 ends a
// figure early.
constexpr std::array<std::array<int32_t, 6>, 3> AttacchiRisposta = {{
    {0, 320, 480, 800, 960, -1},
    {0, 320, 480, 800, 960, 1280},
    {0, 320, 480, 800, 960, 1280},
}};
constexpr std::array<std::array<int32_t, 6>, 3> IntervalliRisposta = {{
    {7, 10, 12, 10, 7, 0},
    {12, 10, 7, 5, 3, 0},
    {10, 12, 15, 12, 10, 7},
}};
constexpr std::array<std::array<int32_t, 6>, 3> DurateRisposta = {{
    {320, 160, 320, 160, 480, 0},
    {320, 160, 320, 160, 320, 480},
    {320, 160, 320, 160, 320, 480},
}};

struct TBattutaRitocco {
    bool Batteria = false;
    bool Crash = false;
    bool TomORullata = false;
    bool BassoTardo = false;           // a bass note in the bar's last eighth
    std::array<int32_t, 12> ClassiBasso{};  // bass notes of the first half, by pitch class
    int64_t TickUltimoBasso = -1;
    int32_t NotaUltimoBasso = 0;
    int64_t SommaVelBasso = 0;
    int32_t NumVelBasso = 0;
};

// Everything one call works on.
struct TStatoRitocco {
    TMappaBattute Mappa;
    std::vector<TBattutaRitocco> Battute;
    TI64Arr AttacchiTesto;
    TTracciaR Nuova;
    int64_t FineNuova = 0;
};

void AggiungiAttaccoTesto(TStatoRitocco& S, int64_t Tick)
{
    if (S.AttacchiTesto.size() == S.AttacchiTesto.capacity())
        S.AttacchiTesto.reserve(std::max<size_t>(256, S.AttacchiTesto.capacity() * 2));
    S.AttacchiTesto.push_back(Tick);
}

// The bar holding Tick; -1 before the first bar and from the end of the last.
int32_t BattutaDelTick(const TStatoRitocco& S, int64_t Tick)
{
    const TMappaBattute& M = S.Mappa;
    if (M.Inizi.empty() || M.Lunghezze.size() != M.Inizi.size()) return -1;
    if (Tick < M.Inizi.front() || Tick >= M.Inizi.back() + M.Lunghezze.back()) return -1;
    return CercaTick(M.Inizi, Tick);
}

// The pitch class struck most in the bar's first half, the lowest on a tie.
int32_t RadiceBassoBattuta(const TStatoRitocco& S, int32_t Bar)
{
    if (Bar < 0 || static_cast<size_t>(Bar) >= S.Battute.size()) return -1;
    const auto& C = S.Battute[static_cast<size_t>(Bar)].ClassiBasso;
    int32_t Migliore = -1;
    for (int32_t Pc = 0; Pc < 12; ++Pc)
        if (C[Pc] > 0 && (Migliore < 0 || C[Pc] > C[Migliore])) Migliore = Pc;
    return Migliore;
}

// Note-off before controllers and programs before note-on at one tick.
void AggiungiNotaRitocco(TStatoRitocco& S, int32_t Channel, int32_t Key, int32_t Velocity, int64_t Start,
                         int64_t End)
{
    if (End <= Start) End = Start + 1;
    if (Key < 0 || Key > 127) return;
    Velocity = std::clamp(Velocity, 1, 127);
    const uint8_t Ch = static_cast<uint8_t>(Channel & 0x0F);
    AggiungiEvento(S.Nuova, Start, 2, {uint8_t(0x90 | Ch), uint8_t(Key), uint8_t(Velocity)});
    AggiungiEvento(S.Nuova, End, 0, {uint8_t(0x80 | Ch), uint8_t(Key), 0});
    S.FineNuova = std::max(S.FineNuova, End);
}

bool Fallisci(std::string& Report, const char* Message)
{
    Report = Traduci(Message);
    return false;
}

// The text of a text or lyric meta (bytes 0xFF, type, length, payload)
// without line breaks and slashes, trimmed of spaces and control characters.
std::string TestoMeta(const TEvR& E)
{
    TLettoreByte L{E.Dati.data(), E.Dati.size(), 2};
    uint32_t Len;
    if (!LeggiVLQ(L, Len)) return {};
    // A meta cut short by a damaged file keeps its declared length.
    const size_t N = std::min<size_t>(Len, L.Rimasti());
    std::string T;
    T.reserve(N);
    for (size_t I = 0; I < N; ++I) {
        const char C = static_cast<char>(E.Dati[L.Posizione + I]);
        if (C != '\n' && C != '\r' && C != '/' && C != '\\') T.push_back(C);
    }
    const auto Vuoto = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
    const auto Inizio = std::find_if_not(T.begin(), T.end(), Vuoto);
    const auto Fine = std::find_if_not(T.rbegin(), T.rend(), Vuoto).base();
    return Inizio < Fine ? std::string(Inizio, Fine) : std::string();
}

bool ContieneWww(const std::string& T)
{
    for (size_t I = 0; I + 3 <= T.size(); ++I)
        if ((T[I] | 0x20) == 'w' && (T[I + 1] | 0x20) == 'w' && (T[I + 2] | 0x20) == 'w') return true;
    return false;
}

} // namespace

bool Ritocco(const std::string& InPath, const std::string& OutPath, bool Shuffle, bool Latin, uint16_t GuideMask,
             std::string& Report)
{
    Report.clear();
    TStatoRitocco S;

    // 1. Bars and tracks, from one reading of the file.
    std::vector<uint8_t> File;
    if (InPath.empty() || !LeggiFileBinario(InPath, File) ||
        !CostruisciMappaBattuteMemoria(File.data(), File.size(), S.Mappa, 0) || S.Mappa.Inizi.empty())
        return Fallisci(Report, "Ritocco: non riesco a leggere le battute del brano.");
    uint16_t Formato, Division;
    TTracceR Tracce;
    if (!LeggiSmfMemoria(File.data(), File.size(), Formato, Division, Tracce))
        return Fallisci(Report, "Ritocco: non riesco a leggere il MIDI.");
    if (Division != S.Mappa.Ppq) return Fallisci(Report, "Ritocco: risoluzione (PPQ) incoerente.");
    File.clear();
    File.shrink_to_fit();

    const size_t NumBattute = S.Mappa.Inizi.size();
    S.Battute.assign(NumBattute, TBattutaRitocco{});
    const int64_t Q = S.Mappa.Ppq;

    int64_t TickMassimo = 0;
    for (const TTracciaR& T : Tracce) {
        TickMassimo = std::max(TickMassimo, T.TickFine);
        const size_t N = EventiInUso(T);
        for (size_t I = 0; I < N; ++I) TickMassimo = std::max(TickMassimo, T.Eventi[I].Tick);
    }

    // 2. What the song has: drums per bar, channels in use, their mean keys,
    // the melody's onsets, the lyrics' onsets.
    std::array<bool, 16> Usato{};
    std::array<int64_t, 16> SommaNote{};
    std::array<int32_t, 16> NumNote{};
    TI64Arr AttacchiMelodia;
    int64_t SommaVelBatteria = 0;
    int32_t NumVelBatteria = 0;
    bool HaBatteria = false;
    int64_t FineIntestazione = 0;
    for (const TTracciaR& T : Tracce) {
        const size_t N = EventiInUso(T);
        for (size_t I = 0; I < N; ++I) {
            const TEvR& E = T.Eventi[I];
            if (E.Tipo == 1 && E.Canale >= 0 && E.Canale <= 15) {
                Usato[E.Canale] = true;
                if (E.Canale == CanaleBatteria) {
                    HaBatteria = true;
                    if (E.Dati.size() >= 3) {
                        SommaVelBatteria += E.Dati[2];
                        ++NumVelBatteria;
                    }
                    const int32_t B = BattutaDelTick(S, E.Tick);
                    if (B >= 0) {
                        TBattutaRitocco& X = S.Battute[size_t(B)];
                        X.Batteria = true;
                        if (E.Nota == 49 || E.Nota == 57) X.Crash = true;
                        switch (E.Nota) {
                        case 41: case 43: case 45: case 47: case 48: case 50: X.TomORullata = true; break;
                        default: break;
                        }
                    }
                } else {
                    SommaNote[E.Canale] += E.Nota;
                    ++NumNote[E.Canale];
                    if (GuideMask & (1u << E.Canale)) AttacchiMelodia.push_back(E.Tick);
                }
                continue;
            }
            if (E.Dati.size() > 3 && E.Dati[0] == 0xFF && (E.Dati[1] == 0x01 || E.Dati[1] == 0x05)) {
                const std::string Testo = TestoMeta(E);
                if (Testo.empty() || Testo[0] == '@') continue;
                AggiungiAttaccoTesto(S, E.Tick);
                // A web address near the start belongs to the title pages,
                // not to the singing.
                if (E.Tick * 5 < TickMassimo && ContieneWww(Testo) && E.Tick > FineIntestazione)
                    FineIntestazione = E.Tick;
            }
        }
    }

    // 3. The sung onsets after the header, once each.
    TI64Arr Attacchi;
    Attacchi.reserve(S.AttacchiTesto.size());
    for (int64_t T : S.AttacchiTesto)
        if (T > FineIntestazione) Attacchi.push_back(T);
    std::sort(Attacchi.begin(), Attacchi.end());
    Attacchi.erase(std::unique(Attacchi.begin(), Attacchi.end()), Attacchi.end());
    if (Attacchi.size() < 8)
        return Fallisci(Report, "Ritocco: nel brano non c'e' un testo sufficiente per capire le sezioni.");
    std::sort(AttacchiMelodia.begin(), AttacchiMelodia.end());

    // 4. A pause of the singing this long starts a section.
    int64_t G = S.Mappa.Lunghezze[NumBattute / 2];
    if (G < 1) G = 4 * Q;

    // 5. The bass: the lowest of the busy channels that are not sung.
    int32_t CanaleBasso = -1;
    int64_t MediaBasso = 0;
    for (int32_t C = 0; C < 16; ++C) {
        if (C == CanaleBatteria || NumNote[C] < 20 || (GuideMask & (1u << C))) continue;
        const int64_t Media = SommaNote[C] / NumNote[C];
        if (Media < 58 && (CanaleBasso < 0 || Media < MediaBasso)) {
            CanaleBasso = C;
            MediaBasso = Media;
        }
    }

    // 6. The bass, bar by bar.
    if (CanaleBasso >= 0) {
        for (const TTracciaR& T : Tracce) {
            const size_t N = EventiInUso(T);
            for (size_t I = 0; I < N; ++I) {
                const TEvR& E = T.Eventi[I];
                if (E.Tipo != 1 || E.Canale != CanaleBasso) continue;
                const int32_t B = BattutaDelTick(S, E.Tick);
                if (B < 0) continue;
                TBattutaRitocco& X = S.Battute[size_t(B)];
                const int64_t Lunghezza = S.Mappa.Lunghezze[size_t(B)];
                const int64_t Offset = E.Tick - S.Mappa.Inizi[size_t(B)];
                if (Offset < Lunghezza / 2) ++X.ClassiBasso[E.Nota % 12];
                if (Offset >= Lunghezza - Lunghezza / 8) X.BassoTardo = true;
                if (E.Tick >= X.TickUltimoBasso) {
                    X.TickUltimoBasso = E.Tick;
                    X.NotaUltimoBasso = E.Nota;
                }
                if (E.Dati.size() >= 3) {
                    X.SommaVelBasso += E.Dati[2];
                    ++X.NumVelBasso;
                }
            }
        }
    }

    // 7. Sections: the first sung onset, and every onset after a long pause,
    // starting the bar a beat later; never two within ten bars.
    std::vector<int32_t> Sezioni;
    int32_t UltimaSezione = -100;
    for (size_t I = 0; I < Attacchi.size(); ++I) {
        if (I > 0 && Attacchi[I] - Attacchi[I - 1] - Q < G) continue;
        const int32_t B = BattutaDelTick(S, Attacchi[I] + Q);
        if (B > 0 && B - UltimaSezione > 10) {
            Sezioni.push_back(B);
            UltimaSezione = B;
        }
    }
    const int32_t PrimaBattutaTesto = std::max(BattutaDelTick(S, Attacchi[0]), 2);

    int32_t Crash = 0, Rullate = 0, Passaggi = 0, Risposte = 0;

    // 8. A crash on each section's downbeat, a fill in the beat before.
    if (HaBatteria) {
        int32_t VelCrash = 38;
        if (NumVelBatteria >= 8)
            VelCrash = static_cast<int32_t>(std::clamp<int64_t>(
                Arrotonda(static_cast<double>(SommaVelBatteria) * 0.47 / NumVelBatteria), 20, 70));
        for (int32_t B : Sezioni) {
            TBattutaRitocco& X = S.Battute[size_t(B)];
            const int64_t Inizio = S.Mappa.Inizi[size_t(B)];
            if (!X.Crash) {
                AggiungiNotaRitocco(S, CanaleBatteria, 49, VelCrash, Inizio, Inizio + Q);
                X.Crash = true;
                ++Crash;
            }
            if (B == 0) continue;
            TBattutaRitocco& P = S.Battute[size_t(B - 1)];
            if (!P.Batteria || P.TomORullata || P.Crash) continue;
            const size_t Pb = size_t(B - 1);
            // In 12/8 the beat is a dotted quarter.
            const bool Composto = S.Mappa.Numeratori[Pb] == 12 && S.Mappa.EspDenominatori[Pb] == 3;
            const int64_t Battito = Composto ? Q + Q / 2 : Q;
            const int64_t Passo = std::max<int64_t>(Battito / 6, 1);
            const int64_t Inizio0 = S.Mappa.Inizi[Pb] + S.Mappa.Lunghezze[Pb] - Battito;
            for (size_t K = 0; K < PercussioniRullata.size(); ++K) {
                const int64_t T = Inizio0 + int64_t(K) * Passo;
                AggiungiNotaRitocco(S, CanaleBatteria, PercussioniRullata[K], VelocitaRullata[K], T,
                                    T + (3 * Passo) / 4);
            }
            P.TomORullata = true;
            ++Rullate;
        }
    }

    // 9. A passing note a semitone from the next root, where the bass
    // changes root and leaves the end of the bar free.
    if (CanaleBasso >= 0) {
        for (int64_t B = PrimaBattutaTesto; B + 2 <= int64_t(NumBattute); ++B) {
            const int32_t R1 = RadiceBassoBattuta(S, int32_t(B));
            const int32_t R2 = RadiceBassoBattuta(S, int32_t(B + 1));
            const TBattutaRitocco& X = S.Battute[size_t(B)];
            if (R1 < 0 || R2 < 0 || R1 == R2 || X.BassoTardo || X.NumVelBasso < 1) continue;
            int32_t Obiettivo = -1;
            for (int32_t K = 24; K <= 49; ++K) {
                if (K % 12 != R2) continue;
                // Strictly nearer: on equal distance the lower key stays.
                if (Obiettivo < 0 || std::abs(K - X.NotaUltimoBasso) < std::abs(Obiettivo - X.NotaUltimoBasso))
                    Obiettivo = K;
            }
            const int32_t Nota = Obiettivo == 24 ? Obiettivo + 1 : Obiettivo - 1;
            const int32_t Vel =
                std::max<int32_t>(static_cast<int32_t>(X.SommaVelBasso / X.NumVelBasso) * 85 / 100, 40);
            const int64_t FineBattuta = S.Mappa.Inizi[size_t(B)] + S.Mappa.Lunghezze[size_t(B)];
            const int64_t Inizio = FineBattuta - (Shuffle ? Q / 3 : Q / 2);
            AggiungiNotaRitocco(S, CanaleBasso, Nota, Vel, Inizio, Inizio + Q * 110 / 480);
            ++Passaggi;
        }
    }

    // 10. Answers to the vocal in every other long pause, on a free channel.
    int32_t CanaleRisposta = -1;
    for (int32_t C : OrdineCanaliRisposta)
        if (!Usato[C]) {
            CanaleRisposta = C;
            break;
        }
    if (CanaleBasso >= 0 && CanaleRisposta >= 0) {
        const uint8_t Ch = static_cast<uint8_t>(CanaleRisposta);
        const uint8_t Programma = Shuffle ? 27 : 0;
        int32_t Buchi = 0;
        for (size_t I = 0; I + 1 < Attacchi.size(); ++I) {
            const int64_t InizioBuco = Attacchi[I] + Q;
            const int64_t FineBuco = Attacchi[I + 1];
            if (FineBuco - InizioBuco < Q + G || Attacchi[I] < 2 * G) continue;
            if (++Buchi % 2 == 0) continue;

            const int64_t Inizio = (InizioBuco + Q - 1) / Q * Q;
            const auto M = std::lower_bound(AttacchiMelodia.begin(), AttacchiMelodia.end(), Inizio);
            if (M != AttacchiMelodia.end() && *M < FineBuco) continue;
            const int32_t B = BattutaDelTick(S, Inizio);
            if (B < 0) continue;
            int32_t Radice = RadiceBassoBattuta(S, B);
            if (Radice < 0) Radice = RadiceBassoBattuta(S, B - 1);
            if (Radice < 0) continue;
            const int32_t Pc = (Radice + 8) % 12;
            const int32_t Base = 64 + Pc > 70 ? 52 + Pc : 64 + Pc;

            if (Risposte == 0) {
                AggiungiEvento(S.Nuova, 0, 1, {uint8_t(0xC0 | Ch), Programma});
                AggiungiEvento(S.Nuova, 0, 1, {uint8_t(0xB0 | Ch), 7, uint8_t(Latin ? 92 : 127)});
                AggiungiEvento(S.Nuova, 0, 1, {uint8_t(0xB0 | Ch), 10, 40});
            }
            const size_t F = size_t(Risposte % 3);
            for (size_t J = 0; J < AttacchiRisposta[F].size(); ++J) {
                if (AttacchiRisposta[F][J] < 0) break;
                const int64_t InizioNota = Inizio + AttacchiRisposta[F][J] * Q / 480;
                const int64_t Durata = DurateRisposta[F][J] * Q / 480;
                if (InizioNota + Durata > FineBuco - Q / 2) break;
                int32_t Vel = J == 0 ? 116 : 108;
                if (Latin) Vel = Vel * 72 / 100;
                AggiungiNotaRitocco(S, CanaleRisposta, Base + IntervalliRisposta[F][J], Vel, InizioNota,
                                    InizioNota + Durata - 20 * Q / 480);
            }
            ++Risposte;
        }
    }

    // 11. The song as it was, and the new track after it.
    if (Crash + Rullate + Passaggi + Risposte == 0)
        return Fallisci(Report, "Ritocco: nessun punto adatto trovato in questo brano.");
    OrdinaTraccia(S.Nuova.Eventi, S.Nuova.Conteggio);
    S.Nuova.TickFine = S.FineNuova;
    if (!ScriviSmf(OutPath, Division, Tracce, S.Nuova))
        return Fallisci(Report, "Ritocco: non riesco a scrivere il MIDI.");

    Report = Traduci("Ritocco: ") + std::to_string(Crash) + Traduci(" crash, ") + std::to_string(Rullate) +
             Traduci(" rullate, ") + std::to_string(Passaggi) + Traduci(" note di passaggio del basso, ") +
             std::to_string(Risposte) + Traduci(" risposte al canto.");
    return true;
}

} // namespace kiv
