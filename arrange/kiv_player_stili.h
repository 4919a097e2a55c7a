// The re-arranger's own styles, and the channel roles that decide what a song
// keeps and what the new parts replace.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_tracciar.h"

namespace kiv {

// The re-arranger's style codes. A type of its own: the main window's
// MidiStyle (its style list position, 0 = the song's own) is another
// numbering, converted only by StileDaCombo.
enum class TStileRiarrangiamento : int32_t {
    PopVeloce = 0,
    BluesShuffle = 1,
    Ballad = 2,
    Disco = 3,
    House = 4,
    Rock = 5,
    Funk = 6,
    Jazz = 7,
    Elettronica = 8,
    Latin = 9,
    Country = 10,
    Reggae = 11,
    HipHop = 12,
    RnB = 13,
    BossaNova = 14,  // never from the list: the driver turns a slow Latin into it
};

// Index is MidiStyle - 1. 0..13 give their style and True; anything else
// gives PopVeloce and False.
bool StileDaCombo(int32_t Index, TStileRiarrangiamento& Style);
// The style's display name ("Elettronica" through Traduci); "" for a value
// outside the codes.
std::string NomeStile(TStileRiarrangiamento Style);

// Role of a channel in the classification.
enum class TRuoloCanale : int32_t {
    Nessuno = 0,       // no notes, the drum channel, or a melody channel
    Mantenuto = 1,
    Basso = 2,         // replaced
    AccordiRitmici = 3,  // replaced
};

struct TClassificazione {
    std::vector<bool> BattuteAttive;    // one per bar: replacement happens there
    int32_t Sostituite = 0;             // note-ons marked deleted
    std::string Rapporto;               // one line per channel and exception, each ending CR LF
    std::array<bool, 16> CanaliLiberi{};  // channels left without notes, free for new parts
    std::array<TRuoloCanale, 16> Ruoli{};
    bool BatteriaMantenuta = false;     // the song's drums stay (jazz or latin character)
    bool ArpeggioMantenuto = false;     // a regular guitar figure stays
};

// Decides channel by channel what Tracks (read with LeggiSmf) keeps, marks the
// replaced notes deleted (with their controllers and programs when a channel
// is left without notes), and reports. The channels of MelodyMask (bit n =
// channel n) are never classified nor touched. Division is the bar map's. A
// map without bars replaces nothing and frees no channel.
void ClassificaCanali(TTracceR& Tracks, const TMappaBattute& Bars, int32_t Division, uint16_t MelodyMask,
                      TStileRiarrangiamento Style, TClassificazione& Result);

// Sorts the first Count ticks ascending.
void OrdinaTick(TI64Arr& List, int32_t Count);
int32_t ContaBit(uint32_t Value);

} // namespace kiv
