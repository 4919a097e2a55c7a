// Instrument doubling: melodic channels played a second time on the doubling
// synthesizer, chosen per channel by its General MIDI program. Ensemble
// doubling plays the same program detuned on the other stereo side;
// reinforcement plays a complementary program, quieter, at the same pan.
//
// TDoubling runs on the player thread inside the playback callback and
// plays through TDoublingSynths; Report is read from the user-interface
// thread through per-channel snapshot words, without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace kiv {

// How one channel is doubled on the doubling synthesizer.
struct TDoublingRule {
    int32_t Detune = 0;     // cents
    int32_t Level = 0;      // percent of the channel volume for the doubling part
    int32_t Family = 0;     // 1..15
    int32_t Partner = -1;   // program of the doubling part; -1 = the channel's own
    bool Reinforce = false; // reinforcement; else ensemble
};

// The rule of a 0-based General MIDI program; false when it has none.
bool DoublingRule(int Program, TDoublingRule& Rule);
// The instrument's name in the report (translated), "programma N" for
// programs without a rule.
std::string InstrumentFamilyName(int Program);

// A channel event as the player hands it over (types without channel bits).
struct TEventoCanale {
    int Type = 0;       // 0x80 .. 0xE0
    int Channel = 0;    // 0-based
    int Key = 0;
    int Velocity = 0;
    int Control = 0;
    int Value = 0;
    int Program = 0;    // also the channel-pressure amount
    int Pitch = 8192;   // 14-bit bend
};

// The two synthesizers the doubling plays on.
class TDoublingSynths {
public:
    enum TSint { Main, Shadow };
    virtual ~TDoublingSynths() = default;
    // The event itself to the main synthesizer; its result.
    virtual int Evento(const TEventoCanale& E) = 0;
    virtual int Cc(TSint S, int Ch, int Control, int Value) = 0;
    virtual int Program(TSint S, int Ch, int Program) = 0;
    // The doubling synthesizer's own mirror.
    virtual void NoteOn(int Ch, int Key, int Velocity) = 0;
    virtual void NoteOff(int Ch, int Key) = 0;
    virtual void KeyPressure(int Ch, int Key, int Value) = 0;
    virtual void ChannelPressure(int Ch, int Value) = 0;
    virtual void PitchBend(int Ch, int Pitch) = 0;
    virtual void AllNotesOff(int Ch) = 0;
};

class TDoubling {
public:
    TDoubling() { ResetDoubling(); }

    // Every channel back to its reset values, nothing doubled.
    void ResetDoubling();
    // The doubling path of one event of a channel 0..15 but 9: plays it on
    // the main synthesizer and mirrors it when the channel is doubled.
    // Returns the main synthesizer's result, or 0 when a volume or pan
    // controller was absorbed into the doubling mix.
    int Path(const TEventoCanale& E, TDoublingSynths& S);
    // A choir program that plays as strings: program 48 on the main
    // synthesizer in place of the song's, and the decision taken for 48.
    int AsStrings(int Ch, TDoublingSynths& S);
    // The text shown to the user ('' when nothing is doubled).
    std::string Report() const;

    // Per-channel state (player thread).
    std::array<int32_t, 16> ChanProgram{}, ChanBankMsb{}, ChanBankLsb{}, ChanVolume{}, ChanPan{},
        ChanExpression{}, ChanRpnMsb{}, ChanRpnLsb{}, ChanBendRange{};
    std::array<bool, 16> Doubled{};
    std::array<TDoublingRule, 16> DoublingRules{};

private:
    void Decide(int C, int P, TDoublingSynths& S);
    void StartDoubling(int C, int P, const TDoublingRule& Rule, TDoublingSynths& S);
    void StopDoubling(int C, TDoublingSynths& S);
    void ApplyDoublingTuning(int C, TDoublingSynths& S);
    void ApplyDoublingMix(int C, TDoublingSynths& S);
    void SetRpn(int C, int Msb, int Lsb, int DataMsb, int DataLsb, TDoublingSynths& S);
    void ForwardCcToShadow(int C, int Control, int Value, TDoublingSynths& S);
    int CountReinforcements(int C) const;
    void Pubblica(int C);

    // What Report shows of each channel, written by the player thread:
    // bit 16 doubled with a program, bit 17 reinforcement, bits 0-7 the
    // program, bits 8-15 the partner.
    std::array<std::atomic<uint32_t>, 16> Mostrato_{};
};

} // namespace kiv
