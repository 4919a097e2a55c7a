// The working state of one re-arrangement run: everything the phases of the
// driver share, from the song read in to the new track being written. The
// driver owns one record per call and hands it by reference to every phase;
// a record built fresh has the values a run starts from.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "arrange/kiv_player_accordi.h"
#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_stili.h"
#include "arrange/kiv_player_tracciar.h"

namespace kiv {

// Seed of the run's random sequence: every run starts from it, so the same
// song and options always give the same bytes.
constexpr int64_t SemeRiarrangiamento = 12345;

// Cells of the melody grid at most; a longer song gets wider cells.
constexpr int64_t MaxCelleMelodia = 400000;

// One note of the motif taken from the introduction.
struct TNotaMotivo {
    int64_t Offset = 0;   // from the start of the bar it was taken from
    int32_t Key = 0;
    int32_t Velocity = 0;
};

struct TStatoRiarrangiamento {
    // The call.
    TStileRiarrangiamento Style = TStileRiarrangiamento::PopVeloce;  // Latin may become BossaNova
    uint16_t MelodyMask = 0;   // bit n: channel n carries the melody (never bit 9)

    // The song.
    TMappaBattute Bars;        // bar map of the source file
    int32_t BarCount = 0;
    TAccordiV2 Chords;         // sorted by Inizio
    TTonalita Key;
    int32_t RefinedBars = 0;
    TTracceR Tracks;           // the work file; kept parts are edited here
    uint16_t Division = 480;   // the work file's, equal to the bar map's
    uint16_t RiffMask = 0;
    // What ClassificaCanali decided: active bars, free channels, replaced
    // notes, its report, kept drums and kept arpeggio.
    TClassificazione Classificazione;
    std::array<int32_t, 16> FirstProgram{};  // first program + 1, 0 for none

    // The new parts.
    int32_t BassChannel = -1;
    int32_t PianoChannel = -1;
    int32_t GuitarChannel = -1;   // -1 when the style adds none
    int32_t StringsChannel = -1;
    int32_t BrassChannel = -1;
    TTracciaR NewTrack;
    int64_t RandomState = SemeRiarrangiamento;
    double CompScale = 1.0;       // velocity scale of the piano part in this bar
    double BaseCompScale = 1.0;   // its value before per-bar changes
    int32_t NotesAdded = 0;       // note pairs in NewTrack
    int64_t LastTick = 0;         // latest note-off tick in NewTrack
    int32_t BarsWithNotes = 0;

    // Start tick of the bar being rendered: grid steps count from it.
    int64_t BarStart = 0;

    // The melody grid: cells of a sixteenth (wider in a very long song).
    int64_t Cell = 1;
    bool GridValid = false;       // False switches off every melody test
    std::vector<uint8_t> Sung;    // per cell: 1 while the melody sounds
    std::vector<int32_t> TopLine; // per cell: highest melody (or high piano) key, -1 none

    // Answer phrases written into rests of the melody, [start, end). Append
    // them with AggiungiFraseRisposta, which keeps the lookup fast.
    TI64Arr PhraseStarts;
    TI64Arr PhraseEnds;
    TI64Arr PhraseEndMax;         // running maximum of PhraseEnds; empty when out of order

    // Song form.
    std::vector<double> BarAccompaniment;  // per bar: velocities of the song's own accompaniment
    std::vector<double> BarTotal;          // per bar: velocities of all kept non-drum notes
    double MeanBarTotal = 0.0;
    std::vector<uint8_t> LoudSection;      // per 8 bars
    int32_t FirstSungBar = -1;
    std::vector<uint8_t> HighBar;          // per bar: the accompaniment reaches key 84
    int32_t MotifBar = -1;
    std::vector<TNotaMotivo> Motif;        // at most 8 notes

    // Carried from bar to bar by the bar phase.
    bool PreviousBusy = false;
    int32_t PreviousFigure = -1;
    int32_t FigureBefore = -1;
};

} // namespace kiv
