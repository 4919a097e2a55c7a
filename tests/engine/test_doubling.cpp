/*
 * Checks how TDoubling turns the song's channel events into messages for a main and a doubling
 * synthesizer. TBanco builds an event and sends it through Path; TRegistro stands in for both
 * synthesizers and records what arrives. A program change decides whether a channel is doubled,
 * and from then on notes go to both parts while volume and pan are mixed separately for each. The
 * log holds the doubling part's messages in order, so tests clear it after the setup and compare
 * what follows.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/kiv_player_doubling.h"
#include "model/kiv_player_i18n.h"

namespace kiv {
namespace {

// The two synthesizers as a record of what they were told.
class TRegistro final : public TDoublingSynths {
public:
    int Evento(const TEventoCanale& E) override
    {
        MainEvents.push_back(E);
        // Controllers passed on as events are stored where Cc stores its own, so Ultimo finds the
        // last value whichever way it came.
        if (E.Type == 0xB0) Cc_[{TDoublingSynths::Main, E.Channel, E.Control}] = E.Value;
        return 7;  // a result only the main synthesizer gives
    }
    int Cc(TSint S, int Ch, int Control, int Value) override
    {
        Cc_[{S, Ch, Control}] = Value;
        // Main controllers stay out of the log, so exact comparisons see the doubling part alone.
        if (S == TDoublingSynths::Shadow) Log.push_back("cc " + std::to_string(Ch) + " " + std::to_string(Control) + " " +
                                       std::to_string(Value));
        return 0;
    }
    // Program changes are kept in the maps and leave no log line.
    int Program(TSint S, int Ch, int Program) override
    {
        (S == TDoublingSynths::Main ? MainProgram : ShadowProgram)[Ch] = Program;
        return 0;
    }
    // The note and pressure calls name no synthesizer: they go to the doubling part, as the main
    // one gets its notes through Evento.
    void NoteOn(int Ch, int Key, int Vel) override { Log.push_back(Nota("on", Ch, Key, Vel)); }
    void NoteOff(int Ch, int Key) override { Log.push_back(Nota("off", Ch, Key, 0)); }
    void KeyPressure(int Ch, int Key, int V) override { Log.push_back(Nota("kp", Ch, Key, V)); }
    void ChannelPressure(int Ch, int V) override { Log.push_back(Nota("cp", Ch, V, 0)); }
    void PitchBend(int Ch, int P) override { Log.push_back(Nota("bend", Ch, P, 0)); }
    void AllNotesOff(int Ch) override { Log.push_back("alloff " + std::to_string(Ch)); }

    // Last value of a controller; -1 when never sent.
    int Ultimo(TSint S, int Ch, int Control) const
    {
        auto It = Cc_.find({S, Ch, Control});
        return It == Cc_.end() ? -1 : It->second;
    }
    // The shadow's fine tuning as the last RPN 0,1 data pair sent for Ch.
    int FineTuning(int Ch) const
    {
        int Value = -1;
        // Looks for the selection 101 0, 100 1 and reads the two data lines after it. The offsets
        // skip "6 " and "38 ", so 69 and 15 give 69 * 128 + 15 = 8847. A later match replaces an
        // earlier one.
        for (size_t I = 0; I + 3 < Log.size(); ++I) {
            const std::string P = "cc " + std::to_string(Ch) + " ";
            if (Log[I] == P + "101 0" && Log[I + 1] == P + "100 1") {
                const int Msb = std::stoi(Log[I + 2].substr(P.size() + 2));
                const int Lsb = std::stoi(Log[I + 3].substr(P.size() + 3));
                Value = Msb * 128 + Lsb;
            }
        }
        return Value;
    }

    std::vector<TEventoCanale> MainEvents;
    std::vector<std::string> Log;  // the doubling synthesizer
    std::map<int, int> MainProgram, ShadowProgram;

private:
    static std::string Nota(const char* K, int Ch, int A, int B)
    {
        return std::string(K) + " " + std::to_string(Ch) + " " + std::to_string(A) + " " + std::to_string(B);
    }
    std::map<std::tuple<int, int, int>, int> Cc_;
};

struct TBanco {
    TDoubling D;
    TRegistro S;
    int Prog(int Ch, int P)
    {
        TEventoCanale E;
        E.Type = 0xC0;
        E.Channel = Ch;
        E.Program = P;
        return D.Path(E, S);
    }
    int Cc(int Ch, int Control, int Value)
    {
        TEventoCanale E;
        E.Type = 0xB0;
        E.Channel = Ch;
        E.Control = Control;
        E.Value = Value;
        return D.Path(E, S);
    }
    int NoteOn(int Ch, int Key, int Vel)
    {
        TEventoCanale E;
        E.Type = 0x90;
        E.Channel = Ch;
        E.Key = Key;
        E.Velocity = Vel;
        return D.Path(E, S);
    }
};

constexpr auto M = TDoublingSynths::Main;
constexpr auto Sh = TDoublingSynths::Shadow;

TEST(Doubling, RulesByGeneralMidiProgram)
{
    // Programs count from 0. Many cases sit at the edges of a range, such as 15 and 16 or 95 and
    // 96. A Partner of -1 means that the doubling has no second program.
    struct Case {
        int Program;
        bool Has;
        int Detune, Level, Family, Partner;
        bool Reinforce;
    } Cases[] = {
        {15, false, 0, 0, 0, 0, false}, {16, true, 6, 50, 1, -1, false}, {20, true, 6, 50, 1, -1, false},
        {21, true, 11, 56, 2, -1, false}, {22, false, 0, 0, 0, 0, false}, {24, true, 2, 45, 3, 25, true},
        {26, true, 2, 45, 3, 24, true},  {28, false, 0, 0, 0, 0, false}, {30, true, 2, 40, 4, 29, true},
        {40, true, 4, 40, 5, -1, false}, {51, true, 8, 56, 6, -1, false}, {52, false, 0, 0, 0, 0, false},
        {57, true, 2, 45, 14, 60, true}, {63, true, 2, 50, 8, 61, true},  {66, true, 2, 45, 9, 65, true},
        {67, true, 2, 45, 9, 66, true},  {70, true, 2, 45, 11, 69, true}, {71, true, 2, 45, 11, 68, true},
        {72, true, 2, 40, 12, 73, true}, {75, true, 2, 45, 12, 73, true}, {76, false, 0, 0, 0, 0, false},
        {88, true, 10, 63, 10, -1, false}, {95, true, 10, 63, 10, -1, false}, {96, false, 0, 0, 0, 0, false},
    };
    for (const Case& C : Cases) {
        TDoublingRule R;
        ASSERT_EQ(DoublingRule(C.Program, R), C.Has) << C.Program;
        // Without a rule the remaining fields are not compared; the zeros in the table only fill
        // the row.
        if (!C.Has) continue;
        EXPECT_EQ(std::make_tuple(R.Detune, R.Level, R.Family, R.Partner, R.Reinforce),
                  std::make_tuple(C.Detune, C.Level, C.Family, C.Partner, C.Reinforce))
            << C.Program;
    }
    EXPECT_EQ(InstrumentFamilyName(65), "sax contralto");
    EXPECT_EQ(InstrumentFamilyName(62), "synth brass");
    // A program without a family gets its number, counted from 1 for the reader.
    EXPECT_EQ(InstrumentFamilyName(0), "programma 1");
}

TEST(Doubling, OnlyAProgramChangeStartsIt)
{
    TBanco B;
    // The 7 shows that the event went to the main synthesizer and its result came back.
    EXPECT_EQ(B.NoteOn(0, 60, 100), 7);
    EXPECT_FALSE(B.D.Doubled[0]);
    EXPECT_TRUE(B.S.Log.empty());
    EXPECT_EQ(B.D.Report(), "");
    B.Prog(0, 48);
    ASSERT_TRUE(B.D.Doubled[0]);
    B.S.Log.clear();
    B.NoteOn(0, 62, 90);
    EXPECT_EQ(B.S.Log, std::vector<std::string>{"on 0 62 90"});
    EXPECT_EQ(B.S.MainEvents.back().Key, 62) << "the main part plays the note too";
}

TEST(Doubling, AFamilyIsDoubledOnceAndReinforcementsStopAtSix)
{
    TBanco B;
    B.Prog(2, 48);
    B.Prog(3, 49);
    EXPECT_TRUE(B.D.Doubled[2]);
    EXPECT_FALSE(B.D.Doubled[3]) << "second string channel";
    EXPECT_EQ(B.S.ShadowProgram[2], 48);
    // Guitars and brass on seven more channels: six reinforced.
    const int Channels[] = {0, 1, 4, 5, 6, 7, 8};
    // Reinforcements are not held to one per family: guitars 24, 25 and 27 are all doubled. The
    // string ensemble on channel 2 does not use up one of the six places.
    const int Programs[] = {24, 25, 27, 56, 57, 61, 64};
    for (int I = 0; I < 7; ++I) B.Prog(Channels[I], Programs[I]);
    for (int I = 0; I < 6; ++I) EXPECT_TRUE(B.D.Doubled[Channels[I]]) << Channels[I];
    EXPECT_FALSE(B.D.Doubled[8]) << "the seventh is played once";
    EXPECT_EQ(B.S.ShadowProgram[0], 25) << "the partner program";
    // Bank select is set to 0 on the doubling part, so that the partner program is not looked up
    // in another bank.
    EXPECT_EQ(B.S.Ultimo(Sh, 0, 0), 0);

    const std::string R = B.D.Report();
    // The report counts channels from 1, so channel 2 appears as Canale 3.
    EXPECT_NE(R.find("  Canale 3: archi\r\n"), std::string::npos) << R;
    EXPECT_EQ(R.find("Canale 4:"), std::string::npos) << R;
    EXPECT_NE(R.find("  Canale 1: chitarra nylon + chitarra acciaio\r\n"), std::string::npos) << R;
    EXPECT_EQ(R.find("Canale 9:"), std::string::npos) << R;
    // Reinforcement block first, the ensemble block next, the note last.
    const size_t Rei = R.find("Rinforzo timbrico"), Ens = R.find("Raddoppio d'insieme");
    EXPECT_LT(Rei, Ens);
    EXPECT_TRUE(R.ends_with("\r\n\r\nSi disattiva con l'opzione Raddoppio nelle Opzioni MIDI.")) << R;
}

TEST(Doubling, DetuneAndMixFollowTheRule)
{
    // Channel, program, pan before the program change, then a volume:
    // the main and doubling volume and pan, and the doubling's fine tuning.
    struct Case {
        // With program 48, volume 100 becomes 84 and 56. A pan near the centre spreads to 36 and
        // 92, with sides and detune sign swapped on odd channels; a pan of 20 stays and the
        // doubling takes the mirror, 127 - 20. Fine tuning has 8192 steps for 100 cents, so 8
        // cents are 655. A reinforcement such as 65 keeps the main volume and shares its pan.
        int Ch, Program, Pan, Volume;
        int MainVol, ShadowVol, MainPan, ShadowPan, Tuning;
    } Cases[] = {
        {2, 48, 70, 100, 84, 56, 36, 92, 8192 + 655},
        {3, 48, 70, 100, 84, 56, 92, 36, 8192 - 655},
        {2, 48, 20, 100, 84, 56, 20, 107, 8192 + 655},
        {0, 48, 64, 100, 84, 56, 36, 92, 8192 + 655},
        {1, 16, 64, 80, 67, 40, 92, 36, 8192 - 492},
        {2, 65, 20, 100, 100, 45, 20, 20, 8192 + 164},
    };
    for (const Case& C : Cases) {
        TBanco B;
        B.Cc(C.Ch, 10, C.Pan);
        B.Prog(C.Ch, C.Program);
        ASSERT_TRUE(B.D.Doubled[C.Ch]);
        // The mixed volume reaches the main part through Cc, so the number of events must not
        // grow.
        const size_t MainEvents = B.S.MainEvents.size();
        EXPECT_EQ(B.Cc(C.Ch, 7, C.Volume), 0) << "absorbed";
        EXPECT_EQ(B.S.MainEvents.size(), MainEvents) << "the song's volume is not played as it is";
        EXPECT_EQ(B.S.Ultimo(M, C.Ch, 7), C.MainVol) << C.Ch << " " << C.Program;
        EXPECT_EQ(B.S.Ultimo(Sh, C.Ch, 7), C.ShadowVol) << C.Ch << " " << C.Program;
        EXPECT_EQ(B.S.Ultimo(M, C.Ch, 10), C.MainPan) << C.Ch << " " << C.Program;
        EXPECT_EQ(B.S.Ultimo(Sh, C.Ch, 10), C.ShadowPan) << C.Ch << " " << C.Program;
        EXPECT_EQ(B.S.FineTuning(C.Ch), C.Tuning) << C.Ch << " " << C.Program;
    }
}

TEST(Doubling, ResetControllersRestoresTheDoublingPart)
{
    TBanco B;
    B.Cc(0, 11, 90);
    B.Cc(0, 101, 0);
    B.Cc(0, 100, 0);
    B.Cc(0, 6, 12);  // bend range 12
    B.Prog(0, 48);
    B.S.Log.clear();
    B.Cc(0, 121, 0);
    // The reset goes first, because it would undo what is restored after it. Tuning 69, 15 is 8192
    // + 655. Selecting 127, 127 closes a parameter, so stray data entry cannot change it. Volume
    // 56 comes from the default of 100, as the song has sent none.
    const std::vector<std::string> Tail = {
        "cc 0 121 0",
        "cc 0 101 0", "cc 0 100 1", "cc 0 6 69", "cc 0 38 15", "cc 0 101 127", "cc 0 100 127",
        "cc 0 101 0", "cc 0 100 0", "cc 0 6 12", "cc 0 38 0", "cc 0 101 127", "cc 0 100 127",
        "cc 0 11 90", "cc 0 7 56", "cc 0 10 92",
    };
    EXPECT_EQ(B.S.Log, Tail);
    // Parameter selection and data entry of other parameters stay with the doubling.
    B.S.Log.clear();
    B.Cc(0, 99, 1);
    B.Cc(0, 6, 40);
    // An ordinary controller still gets through, which shows that the two before it were held back
    // on purpose.
    B.Cc(0, 1, 30);
    EXPECT_EQ(B.S.Log, std::vector<std::string>{"cc 0 1 30"});
}

TEST(Doubling, AProgramWithoutARuleEndsIt)
{
    TBanco B;
    B.Cc(4, 7, 90);
    B.Cc(4, 10, 30);
    B.Prog(4, 50);
    ASSERT_TRUE(B.D.Doubled[4]);
    B.S.Log.clear();
    // Program 0 has no rule, so the event goes on to the main part and returns its 7.
    EXPECT_EQ(B.Prog(4, 0), 7);
    EXPECT_FALSE(B.D.Doubled[4]);
    EXPECT_EQ(B.S.Log, std::vector<std::string>{"alloff 4"});
    // The main part gets the song's own volume and pan back; otherwise it would stay quieter and
    // off to one side.
    EXPECT_EQ(B.S.Ultimo(M, 4, 7), 90);
    EXPECT_EQ(B.S.Ultimo(M, 4, 10), 30);
    EXPECT_EQ(B.D.Report(), "");
    // Now another string channel may be doubled.
    B.Prog(5, 48);
    // Ending the doubling on channel 4 has freed the string family.
    EXPECT_TRUE(B.D.Doubled[5]);
    B.D.ResetDoubling();
    EXPECT_FALSE(B.D.Doubled[5]);
    EXPECT_EQ(B.D.Report(), "");
}

TEST(Doubling, AChoirPlaysAsDoubledStrings)
{
    TBanco B;
    // Sets the program directly instead of through an event, and the channel is then doubled as
    // after a program change to 48.
    B.D.AsStrings(3, B.S);
    EXPECT_EQ(B.S.MainProgram[3], 48);
    EXPECT_EQ(B.D.ChanProgram[3], 48);
    EXPECT_TRUE(B.D.Doubled[3]);
    EXPECT_TRUE(B.S.MainEvents.empty()) << "the song's choir program is not played";
}

} // namespace
} // namespace kiv
