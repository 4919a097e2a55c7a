// Preparation options with every switch off, for tests that turn on one,
// and with every switch on.
#pragma once

#include "prepare/kiv_player_midifix.h"
#include "prepare/kiv_player_playeroptions.h"

namespace kiv::test {

inline TOpzioniMidiFix TuttoSpento()
{
    TOpzioniMidiFix O;
    O.MidiCleanup = O.DrumStereo = O.Groove = O.InstrumentCorrections = O.Humanization = false;
    O.PianoDynamics = O.ChannelBalance = O.ReduceDoublings = O.ChoirToStrings = false;
    O.WindBreath = O.MidiRearrange = O.MidiKeepInstr = O.MidiRitocco = O.LiveMute = false;
    O.MuteMask = 0;
    O.MidiStyle = 0;
    O.Transpose = 0;
    return O;
}

// Every switch on, as the window would build them: a style kept on the song's
// own instruments, the touch-up, channel 5 as the muted guide, and a
// downward transposition.
inline TOpzioniMidiFix TuttoAcceso()
{
    TPlayerOptions P = DefaultPlayerOptions();
    P.MidiCleanup = P.InstrumentCorrections = P.Humanization = P.Groove = P.ChannelBalance = true;
    P.ReduceDoublings = P.ChoirToStrings = P.PianoDynamics = P.DrumStereo = P.WindBreath = true;
    P.MidiStyle = 3;
    P.MidiKeepInstr = true;
    P.MidiRitocco = true;
    P.GuitarLevel = 8;
    P.MidiOutDevice.clear();
    TOpzioniMidiFix O = OpzioniMidiFix(P, 5, 0);
    O.Transpose = -2;
    return O;
}

} // namespace kiv::test
