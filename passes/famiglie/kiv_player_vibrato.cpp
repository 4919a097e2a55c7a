/*
 * Walks the sorted track once with a small state per channel, collecting the positions of bends
 * met while notes sound, and judges each collection when another note starts or the last sounding
 * one ends. A wobble is flattened and, in a long enough note, replaced by a computed vibrato; a
 * single large excursion is shrunk; other bends stay as they are. Existing events are changed or
 * flagged in place and new bends go to a separate list, so positions stay valid during the scan.
 */
#include "passes/famiglie/kiv_player_vibrato.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "model/kiv_player_comune.h"

namespace kiv {

namespace {

int32_t ValoreBend(const TEventoMidi& E) { return (int32_t(E.Dato2) << 7) | int32_t(E.Dato1); }

// Vibrato points of one note at most: some 25 minutes at 5.5 Hz. A damaged
// file can hold a note for millions of ticks, and its vibrato must not
// fill the memory.
constexpr int64_t MaxPuntiVibrato = 100000;

void AggiungiBendOrdine(TArrayEventi& Lista, uint8_t Channel, int64_t Tick, int32_t Value, int32_t Base)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = 0xE0;
    E.Canale = Channel;
    E.Dato1 = uint8_t(Value & 0x7F);
    E.Dato2 = uint8_t((Value >> 7) & 0x7F);
    // The list grows with each append, so bends with the same base and tick keep the order they
    // were added in.
    E.Ordine = Base + int32_t(Lista.size() + 1);
    Lista.push_back(std::move(E));
}

// One channel while the scan walks it.
struct TStatoVibrato {
    int32_t Attive = 0;        // notes sounding
    int64_t InizioNota = 0;    // tick of the last note-on
    int32_t BendCorrente = 8192;
    int32_t BendIniziale = 8192;  // the bend in force at the last note-on
    bool InZona = false;       // past the first eighth of the note
    std::vector<size_t> Bend;  // bends listed since then
    TRangeBend Range;
};

struct TScansione {
    TArrayEventi& Track;
    const TContestoTempo& Tempo;
    std::vector<uint8_t>& Cancella;
    TArrayEventi& BendAggiunti;
};

// The notes of the channel that began at InizioNota end at Fine: judge the
// bends listed since the first eighth.
void VibratoFiati(TScansione& Sc, TStatoVibrato& S, uint8_t Canale, int64_t Fine)
{
    const size_t K = S.Bend.size();
    if (K < 4) {
        S.Bend.clear();
        return;
    }
    int32_t Min = 16383, Max = 0, Giri = 0, Dir = 0, Ultimo = -1;
    for (size_t I : S.Bend) {
        const int32_t V = ValoreBend(Sc.Track[I]);
        Min = std::min(Min, V);
        Max = std::max(Max, V);
        // Only reversals count, and equal values leave the direction as it is: 8192 8500 8100 8500
        // 8100 8500 makes four turns and spans 400, enough for a wobble.
        if (Ultimo >= 0) {
            if (V > Ultimo && Dir <= 0) {
                if (Dir == -1) ++Giri;
                Dir = 1;
            } else if (V < Ultimo && Dir >= 0) {
                if (Dir == 1) ++Giri;
                Dir = -1;
            }
        }
        Ultimo = V;
    }

    const int32_t B0 = S.BendIniziale;
    if (Giri >= 4 && Max - Min > 300) {
        for (size_t I : S.Bend) CodificaBend(Sc.Track[I], B0);
        const int64_t Division = DivisionFamiglie(Sc.Tempo.Division);
        // With 480 ticks and 500000 microseconds to the quarter this gives 960 ticks a second: the
        // note must then exceed 432 ticks, the period is 174 and the step 14.
        const int64_t TickSecondo = std::max<int64_t>(1, Division * 1000000 / TempoAlTick(Sc.Tempo, S.InizioNota));
        const int64_t Durata = Fine - S.InizioNota;
        if (TickSecondo * 45 / 100 < Durata) {
            const int64_t Inizio = S.InizioNota + std::max(Durata / 3, ScalaTickFamiglie(Sc.Tempo, 120));
            const int64_t Periodo = std::max<int64_t>(8, TickSecondo * 10 / 55);
            // At least 1, or the loop over T would not advance.
            const int64_t Passo = std::max<int64_t>(1, Periodo / 12);
            for (size_t I : S.Bend)
                if (Sc.Track[I].Tick >= Inizio) Sc.Cancella[I] = 1;
            // The same depth in cents whatever the channel's bend range.
            const float Profondita = float(490.0 * 2.0 / double(std::max(1, S.Range.Semitoni)));
            constexpr double DuePi = 2.0 * std::numbers::pi;
            double Fase = 0.0;
            for (int64_t T = Inizio, N = 0; T < Fine - Passo && N < MaxPuntiVibrato; T += Passo, ++N) {
                const double Dt = double(T - Inizio);
                const double Inviluppo = 1.0 + 0.25 * std::sin(DuePi * Dt / (double(Periodo) * 3.7));
                // Depth rises from zero to full over two periods, so the vibrato grows out of B0
                // without a jump.
                const float Rampa = std::min(1.0f, float(Dt) / (float(Periodo) * 2.0f)) * Profondita;
                AggiungiBendVibrato(Sc.BendAggiunti, Canale, T,
                                    B0 + int32_t(Arrotonda(std::sin(Fase) * Inviluppo * double(Rampa))));
                // Summing the phase step by step keeps the wave continuous while its speed drifts
                // by up to 8 %.
                Fase += (1.0 + 0.08 * std::sin(DuePi * Dt / (double(Periodo) * 2.3))) * DuePi * double(Passo) /
                        double(Periodo);
            }
        }
        AggiungiBendFinale(Sc.BendAggiunti, Canale, Fine, B0);
    } else if (std::max(B0 - Min, Max - B0) > 3000 && std::abs(Ultimo - B0) <= 400) {
        for (size_t I : S.Bend) {
            const int32_t V = ValoreBend(Sc.Track[I]);
            // With B0 at 8192, a peak of 12192 becomes 10592.
            CodificaBend(Sc.Track[I], B0 + (V - B0) * 6 / 10);
        }
        // BendCorrente was read before the rewrite above, so the song's own last value is back in
        // force when the note ends.
        AggiungiBendFinale(Sc.BendAggiunti, Canale, Fine, S.BendCorrente);
    }
    S.Bend.clear();
}

} // namespace

void AggiungiBendVibrato(TArrayEventi& BendAggiunti, uint8_t Channel, int64_t Tick, int32_t Value)
{
    AggiungiBendOrdine(BendAggiunti, Channel, Tick, std::clamp(Value, 0, 16383), ordine::BendVibrato);
}

void AggiungiBendFinale(TArrayEventi& BendAggiunti, uint8_t Channel, int64_t Tick, int32_t Value)
{
    AggiungiBendOrdine(BendAggiunti, Channel, Tick, Value, ordine::BendFinale);
}

void RigeneraVibrato(TArrayEventi& Track, const TMascheraCanali& Mask, const TContestoTempo& Tempo,
                     std::vector<uint8_t>& Cancella, TArrayEventi& BendAggiunti)
{
    Cancella.resize(Track.size(), 0);
    TScansione Sc{Track, Tempo, Cancella, BendAggiunti};
    std::array<TStatoVibrato, 16> Stati;
    const int64_t Ottavo = ScalaTickFamiglie(Tempo, 120);
    for (size_t I = 0; I < Track.size(); ++I) {
        const TEventoMidi& E = Track[I];
        if (E.Stato < 0x80 || E.Stato >= 0xF0) continue;
        const uint8_t C = E.Canale & 0x0F;
        if (C == 9 || !Mask[C]) continue;
        TStatoVibrato& S = Stati[C];
        // Tested before the event is handled, and strictly: with a note at 1000 and Ottavo at 120,
        // a bend at 1120 is passed over and one at 1121 is listed.
        if (S.Attive >= 1 && !S.InZona && S.InizioNota + Ottavo < E.Tick) S.InZona = true;
        if (E.Stato == 0xE0) {
            if (S.Attive >= 1 && S.InZona) S.Bend.push_back(I);
            S.BendCorrente = ValoreBend(E);
        } else if (E.Stato == 0x90 && E.Dato2 > 0) {
            // A note-on over a sounding note closes the stretch before it, so in overlapping lines
            // the bends are judged against the bend at the latest start.
            if (S.Attive >= 1) VibratoFiati(Sc, S, C, E.Tick);
            S.InizioNota = E.Tick;
            S.BendIniziale = S.BendCorrente;
            S.InZona = false;
            S.Bend.clear();
            ++S.Attive;
        } else if (E.Stato == 0x80 || E.Stato == 0x90) {
            // A release with nothing sounding is ignored, and while several notes overlap only the
            // last release judges.
            if (S.Attive >= 1 && --S.Attive == 0) VibratoFiati(Sc, S, C, E.Tick);
        } else if (E.Stato == 0xB0) {
            AggiornaRangeBend(S.Range, E);
        }
    }
}

} // namespace kiv
