// Where the bars of a song begin: start, length and meter of every bar from
// tick 0 to the end of the song, following the file's time signatures, with
// a short pickup bar first when the low notes show the song starts off the
// downbeat.
#pragma once

#include <cstdint>
#include <string>

#include "arrange/kiv_player_tracciar.h"

namespace kiv {

struct TMappaBattute {
    int32_t Ppq = 480;         // the file's division; 480 for 0 or SMPTE
    TI64Arr Inizi;             // bar starts, ascending, the first at 0
    TI64Arr Lunghezze;         // bar lengths in ticks; each bar starts where the one before ends
    TIntArr Numeratori;        // meter of each bar
    TIntArr EspDenominatori;   // its denominator as a power of two (2 = quarter, 3 = eighth)
    int64_t Anacrusi = 0;      // length of the pickup bar, 0 when there is none
    bool Uniforme = true;      // no pickup and every bar like the first
};

constexpr int32_t MaxBattute = 20000;

// The bars of Path up to the later of its last event + 1 and MinEnd, at most
// MaxBattute. False (and an empty map) only for a missing file, a header that
// is not "MThd", or an error; a damaged track ends that track and the map is
// built from what was read. A song without bars gets one 4/4 bar.
bool CostruisciMappaBattute(const std::string& Path, TMappaBattute& Map, int64_t MinEnd);
bool CostruisciMappaBattuteMemoria(const uint8_t* Data, size_t Size, TMappaBattute& Map, int64_t MinEnd);

// Index of the last start not after Tick (binary search); -1 when Starts is
// empty or Tick lies before the first.
int32_t CercaTick(const TI64Arr& Starts, int64_t Tick);

// The song's first valid time signature (earliest tick, the first read on a
// tie; 2/2 and 4/2 read as 4/4). False, with 4/4, when there is none.
bool LeggiPrimaFirma(const std::string& Path, int32_t& Num, int32_t& DenExp);

// Ppq * 4 * Num / 2^DenExp; 0 for Ppq < 1, Num < 1 or DenExp outside 0..6.
int64_t TickPerBattuta(int32_t Ppq, int32_t Num, int32_t DenExp);
// The meter of a bar of Length ticks, as near as it gets to Num/2^DenExp: the
// meter itself when it fits, else the first denominator from DenExp up that
// divides the length, else Num rounded to the length.
void AdattaFirma(int32_t Ppq, int64_t Length, int32_t Num, int32_t DenExp, int32_t& NumOut, int32_t& DenExpOut);

} // namespace kiv
