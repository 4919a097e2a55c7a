// Preparation options with every switch off, for tests that turn on one.
#pragma once

#include "prepare/kiv_player_midifix.h"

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

} // namespace kiv::test
