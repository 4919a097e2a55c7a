// Key and chord recognition: the key of a song and its chord track, one
// chord per bar, per half bar or, where the bass contradicts the bar's
// chord, per beat, from the notes of chosen accompaniment channels. Pure
// analysis: the file is read, nothing is written, no message is shown.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kiv {

// One recognised chord over the half-open tick range [Inizio, Fine).
struct TAccordoV2 {
    int64_t Inizio = 0;
    int64_t Fine = 0;
    int32_t Battuta = 0;      // index into the bar map
    int32_t Parte = 0;        // 0 first half (or whole bar), 1 second half
    uint8_t Radice = 0;       // root pitch class 0..11, 0 = C
    int32_t Tipo = 0;         // 0 maj, 1 min, 2 dom7, 3 maj7, 4 min7, 5 dim, 6 half-dim,
                              // 7 sus4, 8 sus2, 9 sixth, 10 minor sixth, 11 aug
    uint8_t Basso = 0;        // bass pitch class 0..11
    bool Rivolto = false;     // the bass is a chord tone other than the root
    double Confidenza = 0.0;  // score; -1 marks a beat with no chord
};

// The chord track, sorted by Inizio (looked up by halving).
using TAccordiV2 = std::vector<TAccordoV2>;

// The recognised key.
struct TTonalita {
    uint8_t Tonica = 0;       // pitch class 0..11
    bool Minore = false;
    double Correlazione = 0.0;
    bool Trovata = false;
};

// A value per pitch class (0 = C): durations, bass votes, key profiles.
using TIst12 = std::array<double, 12>;

// The song's key and chords from the notes of Channels (channel 9 never
// counts). False, with Chords empty and Key cleared, when the file cannot be
// read or the channels give no note. Bars whose strong beats carry a bass
// outside their chord are recomputed beat by beat; RefinedBars counts them.
bool RiconosciAccordiBattute(const std::string& MidiPath, const std::vector<int32_t>& Channels, TAccordiV2& Chords,
                             TTonalita& Key, int32_t& RefinedBars);
// The bar and half-bar chords alone; True when at least one was found.
bool RiconosciAccordi(const std::string& MidiPath, const std::vector<int32_t>& Channels, TAccordiV2& Chords,
                      TTonalita& Key);

// "La minore", "Do maggiore"...; "(non rilevata)" when no key was found.
std::string NomeTonalita(const TTonalita& Key);

// The scoring underneath, on pitch-class profiles.
// The best Krumhansl-Kessler key for a duration profile (ties: lower tonic,
// major before minor).
void RilevaTonalita(const TIst12& Profile, TTonalita& Key);
// The best chord of a duration profile and its bass votes, with a small
// bonus for roots in ScaleMask (12 entries, or empty for none). -1 when the
// profile is empty; Bass is -1 when no bass was voted.
double RiconosciAccordo(const TIst12& Profile, const TIst12& BassVotes, std::span<const bool> ScaleMask,
                        int32_t& Root, int32_t& Type, int32_t& Bass);
// Pc is a tone of the chord of root Root and type Type.
bool NotaDiAccordo(int32_t Pc, int32_t Root, int32_t Type);

} // namespace kiv
