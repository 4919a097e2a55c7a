// The expression controller of sustained families: floors, fall limits,
// dips, string brightness and string fades.
#include <gtest/gtest.h>

#include "passes/famiglie/kiv_player_espressione.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Holds the result of one run. Cancella flags events of Track by index and nothing is erased, so
// the two have to be read together; events the controller adds stay apart in Aggiunte.
struct Esito {
    TArrayEventi Track;
    std::vector<uint8_t> Cancella;
    TArrayEventi Aggiunte;
};

// Channel 0 plays Program; the others piano.
Esito Modella(const Traccia& T, int Program, int64_t Division = 480)
{
    Esito R{T, {}, {}};
    // One flag per event, sized before the call. Controlli walks both arrays with one index, so
    // their lengths have to match.
    R.Cancella.assign(R.Track.size(), 0);
    std::array<int32_t, 16> Programmi{};
    std::array<TProfiloFamiglia, 16> Profili{};
    Programmi[0] = Program;
    Programmi[9] = Program;  // the drum channel never takes part
    for (int C = 0; C < 16; ++C) ProfiloFamiglia(Profili[C], Programmi[C]);
    // New states for each run, so the last value reached in one row cannot limit the first fall of
    // the next.
    TStatiEspressione Stati{};
    ModellaEspressione(R.Track, Programmi, Profili, TContestoTempo{Division, {}, {}}, Stati, R.Cancella, R.Aggiunte);
    return R;
}

struct CcLetto {
    int64_t Tick;
    int Controller, Value;
    bool operator==(const CcLetto&) const = default;
};
// gtest prints failed comparisons through this operator. It has to stay in the namespace of
// CcLetto for lookup to find it; without it the values appear as raw bytes.
std::ostream& operator<<(std::ostream& Os, const CcLetto& C)
{
    return Os << "cc" << C.Controller << "=" << C.Value << "@" << C.Tick;
}
// The controllers of channel Ch that survive the delete flags.
std::vector<CcLetto> Controlli(const Esito& R, int Ch = 0)
{
    // Aggiunte is not read here, so fill steps and resets need checks of their own. The channel is
    // held in Canale, which is why Stato is compared with a bare 0xB0.
    std::vector<CcLetto> V;
    for (size_t I = 0; I < R.Track.size(); ++I)
        if (R.Track[I].Stato == 0xB0 && R.Track[I].Canale == Ch && !R.Cancella[I])
            V.push_back({R.Track[I].Tick, R.Track[I].Dato1, R.Track[I].Dato2});
    return V;
}

// Ch defaults to 0, the channel to which Modella gives the program under test.
Traccia Espr(std::initializer_list<std::pair<int64_t, int>> Eventi, int Ch = 0)
{
    Traccia T;
    for (auto [Tick, V] : Eventi) T.Cc(Tick, Ch, 11, V);
    return T;
}

} // namespace

// The fall limit acts on the value before the floor is applied. For a wind at division 480, 120
// ticks allow a fall of 25: 127 then 0 is held at 102 and written as 50 + 77 * 102 / 127 = 111.
// The next 0 is measured from 102, not from 111, so it is held at 77 and written as 96.
TEST(Expression, FloorsAndFallLimits)
{
    // At division 960 the same 120 ticks allow only 12: 0 is held at 115 and written as 50 + 69 =
    // 119. An event at tick 0 is measured from 127 and may fall by 1, to 126.
    struct Case {
        const char* What;
        int Program;
        Traccia Song;
        // Strings answer on controller 13 in place of 11 and with the scale reversed: 0 is full
        // brightness and larger values are darker.
        std::vector<CcLetto> Out;
    } Cases[] = {
        {"voice: 64 above a floor of 40", 53, Espr({{0, 127}, {960, 64}}), {{0, 11, 127}, {960, 11, 83}}},
        {"wind: 100 written as 110", 56, Espr({{0, 127}, {960, 100}}), {{0, 11, 127}, {960, 11, 110}}},
        {"accordion: 0 becomes 50 once the fall allows it", 21, Espr({{0, 127}, {9600, 0}}),
         {{0, 11, 127}, {9600, 11, 50}}},
        {"first event 0 at tick 0: a fall of 1 at most", 56, Espr({{0, 0}}), {{0, 11, 126}}},
        {"127 then 0 an eighth later: a fall of 25", 56, Espr({{0, 127}, {120, 0}}), {{0, 11, 127}, {120, 11, 111}}},
        {"at division 960 an eighth is 240", 56, Espr({{0, 127}, {120, 0}}), {{0, 11, 127}, {120, 11, 119}}},
        {"falls add up", 56, Espr({{0, 127}, {120, 0}, {240, 0}}), {{0, 11, 127}, {120, 11, 111}, {240, 11, 96}}},
        {"rises are never limited", 56, Espr({{0, 127}, {120, 0}, {300, 127}}),
         {{0, 11, 127}, {120, 11, 111}, {300, 11, 127}}},
        {"strings: 127 is full brightness, 100 a little darker", 48, Espr({{0, 127}, {480, 100}}),
         {{0, 13, 0}, {480, 13, 34}}},
        {"strings: a first 100 is held to 126", 40, Espr({{0, 100}}), {{0, 13, 1}}},
        {"guitar: untouched", 27, Espr({{0, 127}, {120, 0}}), {{0, 11, 127}, {120, 11, 0}}},
        {"pad: untouched", 88, Espr({{0, 10}}), {{0, 11, 10}}},
    };
    for (const Case& C : Cases) {
        // The row's label selects the division. A label that gains or loses the text "960" changes
        // what its row tests.
        const Esito R = Modella(C.Song, C.Program, std::string(C.What).find("960") != std::string::npos ? 960 : 480);
        EXPECT_EQ(Controlli(R), C.Out) << C.What;
        // None of these songs is a fade, so floors and limits may rewrite events but not add them.
        EXPECT_TRUE(R.Aggiunte.empty()) << C.What;
    }
}

// The dropped dip falls by 67 and is back at 120 within 30 ticks. Each other row misses one
// condition: the time, the height of the recovery, the depth of the fall or the channel.
TEST(Expression, AShortDipIsDropped)
{
    struct Case {
        const char* What;
        Traccia Song;
        bool Dropped;
    } Cases[] = {
        {"recovers to 120 after 30 ticks", Espr({{0, 127}, {1000, 60}, {1030, 120}}), true},
        {"recovers after 61 ticks", Espr({{0, 127}, {1000, 60}, {1061, 120}}), false},
        {"recovers only to 116", Espr({{0, 127}, {1000, 60}, {1030, 116}}), false},
        {"a fall of 40 is no dip", Espr({{0, 127}, {1000, 87}, {1030, 127}}), false},
        {"the recovery is on another channel", Traccia(Espr({{0, 127}, {1000, 60}})).Cc(1030, 1, 11, 127), false},
    };
    for (const Case& C : Cases) {
        const Esito R = Modella(C.Song, 56);
        const auto Cc = Controlli(R);
        // The fall sits at tick 1000 in every row, so finding that tick tells whether it survived.
        const bool Presente = std::find_if(Cc.begin(), Cc.end(), [](const CcLetto& X) { return X.Tick == 1000; }) != Cc.end();
        EXPECT_EQ(!Presente, C.Dropped) << C.What;
    }
    // Left in place, the dip is within the fall limit (208 after 1000 ticks):
    // 60 is written as 50 + 77 * 60 / 127 = 86.
    EXPECT_EQ(Controlli(Modella(Espr({{0, 127}, {1000, 60}, {1061, 120}}), 56))[1], (CcLetto{1000, 11, 86}));
    // The dropped event does not move Prev: the recovery is mapped as a rise.
    EXPECT_EQ(Controlli(Modella(Espr({{0, 127}, {1000, 60}, {1030, 120}}), 56)).back(), (CcLetto{1030, 11, 122}));
}

TEST(Expression, ALongStringFadeStaysAndIsFilledIn)
{
    // Eight falling events over 980 ticks, just past the 960 that make two quarter notes at
    // division 480.
    Traccia T = Espr({{0, 120}, {140, 110}, {280, 100}, {420, 90}, {560, 80}, {700, 70}, {840, 60}, {980, 40}});
    T.Nota(0, 60, 90, 0, 900).Nota(0, 64, 90, 1500, 1900);
    const Esito R = Modella(T, 48);
    // The fade's own events stay volume events with their values.
    const std::vector<CcLetto> Fade = {{0, 11, 120},   {140, 11, 110}, {280, 11, 100}, {420, 11, 90},
                                       {560, 11, 80},  {700, 11, 70},  {840, 11, 60},  {980, 11, 40}};
    EXPECT_EQ(Controlli(R), Fade);
    // One step per value between each pair, then full a tick before the next note.
    std::vector<CcLetto> Attese;
    // Ten values in 140 ticks are 14 ticks a value: 119 at 14, down to 111 at 126. 110 is left out
    // because the song's own event at 140 carries it.
    for (int V = 119; V >= 111; --V) Attese.push_back({int64_t(14) * (120 - V), 11, V});
    for (int V = 109; V >= 101; --V) Attese.push_back({140 + int64_t(14) * (110 - V), 11, V});
    // Stops the test on a short result; the range of 18 and the index size() - 2 below would
    // otherwise reach outside the vector.
    ASSERT_GE(R.Aggiunte.size(), 18u + 1);
    std::vector<CcLetto> Scritte;
    for (const TEventoMidi& E : R.Aggiunte) Scritte.push_back({E.Tick, E.Dato1, E.Dato2});
    EXPECT_EQ(std::vector<CcLetto>(Scritte.begin(), Scritte.begin() + 18), Attese);
    // The reset comes last, so the final step of the pair 60 to 40 stands just before it.
    EXPECT_EQ(Scritte[Scritte.size() - 2], (CcLetto{973, 11, 41}));  // 840 + 140 * 19 / 20
    EXPECT_EQ(Scritte.back(), (CcLetto{1499, 11, 127}));
    // Six pairs fall by 10 and take 9 steps each, the pair 60 to 40 takes 19, and the reset brings
    // the total to 74.
    EXPECT_EQ(Scritte.size(), 9u * 6 + 19 + 1);
    // The copies keep the order key of the event they follow.
    EXPECT_EQ(R.Aggiunte[0].Ordine, R.Track[0].Ordine);
}

TEST(Expression, FadeEdges)
{
    struct Case {
        const char* What;
        Traccia Song;
        int64_t Division;
        // Steps land on whole ticks. From 120 to 100 over 5 ticks, step n lands on n * 5 / 20:
        // steps 1 to 3 stay on tick 0, beside the 120, and are left out, so steps 4 to 19 give the
        // 16. A held value adds nothing, hence the 0 for 110 to 110.
        size_t Added;         // fill and reset
        // Normally one tick before the next note. With a note at 980 that would be 979, ahead of
        // the fade's closing 40, so the 127 comes at 981.
        int64_t Reset;        // tick of the added 127
    } Cases[] = {
        {"a held value inside the fade",
         Traccia(Espr({{0, 120}, {140, 110}, {280, 110}, {420, 100}, {560, 90}, {700, 80}, {840, 60}, {980, 40}}))
             .Nota(0, 60, 90, 1500, 1600),
         480, 9 + 0 + 9 + 9 + 9 + 19 + 19 + 1, 1499},
        {"at division 960, over two quarter notes",
         Traccia(Espr({{0, 120}, {280, 110}, {560, 100}, {840, 90}, {1120, 80}, {1400, 70}, {1680, 60}, {1960, 40}}))
             .Nota(0, 60, 90, 3000, 3100),
         960, 9 * 6 + 19 + 1, 2999},
        {"steps closer than one tick a value",
         Traccia(Espr({{0, 120}, {5, 100}, {200, 90}, {400, 80}, {600, 70}, {800, 60}, {900, 50}, {1000, 40}}))
             .Nota(0, 60, 90, 1500, 1600),
         480, 16 + 9 * 6 + 1, 1499},
        {"the next note at the fade's last tick: the reset comes a tick after",
         Traccia(Espr({{0, 120}, {140, 110}, {280, 100}, {420, 90}, {560, 80}, {700, 70}, {840, 60}, {980, 40}}))
             .Nota(0, 60, 90, 980, 1600),
         480, 9 * 6 + 19 + 1, 981},
    };
    for (const Case& C : Cases) {
        const Esito R = Modella(C.Song, 48, C.Division);
        EXPECT_EQ(R.Aggiunte.size(), C.Added) << C.What;
        // A controller 13 here would mean the events were taken for string brightness and not for
        // a fade.
        for (const CcLetto& X : Controlli(R)) EXPECT_EQ(X.Controller, 11) << C.What << X;
        ASSERT_FALSE(R.Aggiunte.empty()) << C.What;
        EXPECT_EQ(R.Aggiunte.back().Tick, C.Reset) << C.What;
        EXPECT_EQ(R.Aggiunte.back().Dato2, 127) << C.What;
        for (const TEventoMidi& E : R.Aggiunte) EXPECT_GT(E.Tick, 0) << C.What;
    }
    // Not a fade at division 960 when it spans less than 1920 ticks.
    const Esito R = Modella(Espr({{0, 120}, {140, 110}, {280, 100}, {420, 90}, {560, 80}, {700, 70}, {840, 60}, {980, 40}}),
                            48, 960);
    EXPECT_TRUE(R.Aggiunte.empty());
}

// Each row spoils one condition and keeps the others. For example, 60 to 23 ends at 38 % of its
// start over eight events and 980 ticks, but falls by only 37.
TEST(Expression, WhatIsNotAFade)
{
    struct Case {
        const char* What;
        Traccia Song;
        int Program;
    } Cases[] = {
        {"less than two quarter notes", Espr({{0, 120}, {128, 110}, {257, 100}, {385, 90}, {514, 80}, {642, 70},
                                              {771, 60}, {900, 40}}), 48},
        {"seven events", Espr({{0, 120}, {160, 100}, {320, 90}, {480, 80}, {640, 70}, {800, 60}, {980, 40}}), 48},
        {"ending at 40 % of the start", Espr({{0, 100}, {140, 90}, {280, 80}, {420, 70}, {560, 60}, {700, 50},
                                               {840, 45}, {980, 40}}), 48},
        {"a rise inside", Espr({{0, 120}, {140, 110}, {280, 100}, {420, 101}, {560, 80}, {700, 70}, {840, 60},
                                {980, 40}}), 48},
        {"falling by less than 40", Espr({{0, 60}, {140, 56}, {280, 52}, {420, 48}, {560, 40}, {700, 35}, {840, 30},
                                          {980, 23}}), 48},
        {"a voice fades out with the fall limit instead", Espr({{0, 120}, {140, 110}, {280, 100}, {420, 90},
                                                                {560, 80}, {700, 70}, {840, 60}, {980, 40}}), 53},
    };
    for (const Case& C : Cases) {
        const Esito R = Modella(C.Song, C.Program);
        EXPECT_TRUE(R.Aggiunte.empty()) << C.What;
        // Strings without a fade go back to brightness on controller 13, while the voice stays on
        // 11.
        for (const CcLetto& X : Controlli(R)) EXPECT_EQ(X.Controller, C.Program == 48 ? 13 : 11) << C.What << X;
    }
}

TEST(Expression, TheDrumChannelAndOtherChannelsKeepTheirEvents)
{
    // Modella gives channel 9 the wind program too, so the 0 would come out as 111 if the program
    // alone decided.
    Traccia T = Espr({{0, 127}, {120, 0}}, 9);
    // Channel 1 plays the piano, so its 0 stays; a wind's first 0 would be written as 126.
    T.Cc(0, 1, 11, 0);
    const Esito R = Modella(T, 56);
    EXPECT_EQ(Controlli(R, 9), (std::vector<CcLetto>{{0, 11, 127}, {120, 11, 0}}));
    EXPECT_EQ(Controlli(R, 1), (std::vector<CcLetto>{{0, 11, 0}}));
}
