/*
 * Checks the values that family-based processing works from: the profile a MIDI program number
 * gets, tick and millisecond conversion, pitch bend encoding and the bend range. The timing tests
 * pass a TContestoTempo, made by Context from a division and two parallel tempo lists, to the
 * conversion functions. The bend range tests instead carry state in a TRangeBend through a
 * sequence of controller messages, whose order matters. The shared tracks live outside any test
 * object, so the last test releases them before it ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "model/kiv_player_profilofamiglia.h"

namespace kiv {
namespace {

// Ticks[i] is the position of a tempo change and Values[i] its microseconds per quarter note.
// Leaving both out gives a song without tempo events.
TContestoTempo Context(int64_t Division, std::vector<int64_t> Ticks = {}, std::vector<int32_t> Values = {})
{
    return TContestoTempo{Division, std::move(Ticks), std::move(Values)};
}

TEST(FamiglieProfile, EveryFamilyIsEnabled)
{
    EXPECT_EQ(MascheraFamiglie, "FAVMBCPRG");
    // The string_view leaves out the literal's terminating zero. A loop over the bare array would
    // visit it too, and that character must count as disabled.
    for (char L : std::string_view("FAVMBCPRG")) EXPECT_TRUE(FamigliaAbilitata(L)) << L;
    EXPECT_FALSE(FamigliaAbilitata('X'));
    EXPECT_FALSE(FamigliaAbilitata('\0'));
}

TEST(FamiglieProfile, ProgramsGetTheirFamilysProfile)
{
    const TProfiloFamiglia Cleared{};
    TProfiloFamiglia Accordion = Cleared;
    Accordion.Vibrato = Accordion.Espressione = true;
    TProfiloFamiglia Guitar = Cleared;
    Guitar.DurataMinima = 30;
    Guitar.Chitarra = true;
    TProfiloFamiglia Bass = Cleared;
    Bass.DurataMinima = 40;
    TProfiloFamiglia Strings = Cleared;
    Strings.Legato = Strings.Vibrato = Strings.Espressione = true;
    Strings.PausaLegato = 60;
    Strings.BaseEspressione = 108;
    // Voices and winds start as copies of the strings profile, so a change to Strings above also
    // changes what is expected of them.
    TProfiloFamiglia Voices = Strings;
    Voices.BaseEspressione = 40;
    TProfiloFamiglia Winds = Strings;
    Winds.PausaLegato = 90;
    Winds.DurataMinimaFiati = 80;
    Winds.BaseEspressione = 50;
    TProfiloFamiglia Pad = Cleared;
    Pad.RilascioPad = 40;

    struct Case { int32_t Program; const TProfiloFamiglia* Expected; };
    // Programs are taken from both sides of the family boundaries: 20 is still cleared and 21 is
    // the first accordion. Programs 45 to 47 and 55 are gaps that get no family settings, and -1
    // and 128 lie outside the MIDI range of 0 to 127.
    const Case Cases[] = {
        {0, &Cleared},    {8, &Cleared},    {20, &Cleared},   {21, &Accordion}, {23, &Accordion},
        {24, &Guitar},    {31, &Guitar},    {32, &Bass},      {39, &Bass},      {40, &Strings},
        {44, &Strings},   {45, &Cleared},   {46, &Cleared},   {47, &Cleared},   {48, &Strings},
        {51, &Strings},   {52, &Voices},    {54, &Voices},    {55, &Cleared},   {56, &Winds},
        {87, &Winds},     {88, &Pad},       {95, &Pad},       {96, &Cleared},   {127, &Cleared},
        {-1, &Cleared},   {128, &Cleared},
    };
    for (const Case& C : Cases) {
        // The profile starts out dirty, so a setting left over from an earlier program would show
        // up in the comparison.
        TProfiloFamiglia P;
        P.Legato = P.Chitarra = true;  // must be cleared first
        P.DurataMinima = 999;
        ProfiloFamiglia(P, C.Program);
        EXPECT_EQ(P, *C.Expected) << "program " << C.Program;
    }
    // The default expression base is 50, not zero, so the cleared, accordion, guitar, bass and pad
    // profiles all expect 50 without setting it.
    EXPECT_EQ(Cleared.BaseEspressione, 50);
}

TEST(FamiglieTiming, TickScaleTruncatesAndKeepsPositiveAmountsAtLeastOne)
{
    const TContestoTempo D96 = Context(96);
    // Amounts are written for 480 ticks per quarter and scaled by Division / 480. Here 3 * 96 /
    // 480 is 0.6, which truncates to 0 and is then raised to 1 so that a positive amount does not
    // vanish.
    EXPECT_EQ(ScalaTickFamiglie(D96, 3), 1);
    EXPECT_EQ(ScalaTickFamiglie(D96, 40), 8);
    EXPECT_EQ(ScalaTickFamiglie(D96, 360), 72);
    EXPECT_EQ(ScalaTickFamiglie(D96, 0), 0);
    EXPECT_EQ(ScalaTickFamiglie(D96, -3), 0);  // truncated toward zero, not raised
    EXPECT_EQ(ScalaTickFamiglie(D96, -10), -2);
    EXPECT_EQ(ScalaTickFamiglie(Context(960), 45), 90);
    EXPECT_EQ(ScalaTickFamiglie(Context(30000), 360), 22500);
}

TEST(FamiglieTiming, DivisionZeroOrSmpteCountsAs480)
{
    // 30000 is scaled as a normal division in the test above, so 30001 is the first value past the
    // limit. 0x8000 is the lowest value with the SMPTE bit set.
    for (int64_t Division : {0, -5, 30001, 0x8000, 0xE728}) {
        const TContestoTempo Ctx = Context(Division);
        EXPECT_EQ(ScalaTickFamiglie(Ctx, 360), 360) << Division;
        EXPECT_EQ(ScalaTickFamiglie(Ctx, 3), 3);
        EXPECT_DOUBLE_EQ(MillisecondiTra(Ctx, 0, 480), 500.0);
        // At 480 ticks per 500 ms, 50 ms make 50 * 480 / 500 = 48 ticks.
        EXPECT_EQ(TickDaMs(Ctx, 0, 50), 48);
        EXPECT_EQ(DivisionFamiglie(Division), 480);
    }
    EXPECT_EQ(DivisionFamiglie(96), 96);
}

TEST(FamiglieTiming, SongWithoutTempoEventsRunsAt500000)
{
    const TContestoTempo Ctx = Context(480);
    EXPECT_EQ(TempoAlTick(Ctx, 0), 500000);
    EXPECT_EQ(TempoAlTick(Ctx, 1'000'000), 500000);
    EXPECT_DOUBLE_EQ(MillisecondiTra(Ctx, 0, 480), 500.0);
    EXPECT_DOUBLE_EQ(MillisecondiTra(Ctx, 480, 0), -500.0);
    EXPECT_EQ(TickDaMs(Ctx, 0, 50), 48);
}

TEST(FamiglieTiming, TempoInForceIsTheLastChangeAtOrBeforeTheTick)
{
    const TContestoTempo Ctx = Context(480, {100, 960, 960, 2000, 3000}, {400000, 300000, 250000, 0, -1});
    EXPECT_EQ(TempoAlTick(Ctx, 99), 500000);  // before the first change
    EXPECT_EQ(TempoAlTick(Ctx, 100), 400000);
    EXPECT_EQ(TempoAlTick(Ctx, 959), 400000);
    EXPECT_EQ(TempoAlTick(Ctx, 960), 250000);  // of two changes at one tick, the later
    EXPECT_EQ(TempoAlTick(Ctx, 1999), 250000);
    EXPECT_EQ(TempoAlTick(Ctx, 2000), 500000);  // a zero value counts as the default
    // The change in force here is the -1 at tick 3000. It gives the default, as the zero does, and
    // does not keep the earlier 250000.
    EXPECT_EQ(TempoAlTick(Ctx, 5000), 500000);

    // The span is timed at the tempo of its start only.
    EXPECT_DOUBLE_EQ(MillisecondiTra(Ctx, 960, 1920), 500.0);
    // The 960 ticks are two quarters at 400000, so 800 ms, although the tempo changes to 250000
    // halfway through.
    EXPECT_DOUBLE_EQ(MillisecondiTra(Ctx, 480, 1440), 800.0);
    EXPECT_EQ(TickDaMs(Ctx, 960, 500), 960);
    EXPECT_EQ(TickDaMs(Ctx, 0, 500), 480);

    // Arrays of different lengths are read up to the shorter one.
    const TContestoTempo Uneven = Context(480, {0, 960}, {250000});
    EXPECT_EQ(TempoAlTick(Uneven, 2000), 250000);
}

TEST(FamiglieTiming, TickDaMsRoundsHalvesToEven)
{
    const TContestoTempo Ctx = Context(1, {0}, {1000000});  // one tick per second
    EXPECT_EQ(TickDaMs(Ctx, 0, 2500), 2);
    EXPECT_EQ(TickDaMs(Ctx, 0, 3500), 4);
    EXPECT_EQ(TickDaMs(Ctx, 0, 3600), 4);
    EXPECT_EQ(TickDaMs(Ctx, 0, -2500), -2);
}

TEST(FamigliePitchBend, OffsetFromTheCentreAndFourteenBitEncoding)
{
    TEventoMidi E;
    E.Stato = 0xE0;
    struct Case { int32_t Value; uint8_t Lsb, Msb; int32_t Offset; };
    const Case Cases[] = {
        {8192, 0x00, 0x40, 0},
        {0, 0x00, 0x00, -8192},
        {16383, 0x7F, 0x7F, 8191},
        {8192 + 273, 0x11, 0x42, 273},
        {-50, 0x00, 0x00, -8192},      // held to the 14-bit range
        {20000, 0x7F, 0x7F, 8191},
    };
    for (const Case& C : Cases) {
        CodificaBend(E, C.Value);
        EXPECT_EQ(E.Dato1, C.Lsb) << C.Value;
        EXPECT_EQ(E.Dato2, C.Msb) << C.Value;
        EXPECT_EQ(OffsetBend(E), C.Offset) << C.Value;
    }
}

TEST(FamiglieBendRange, DataEntrySetsTheRangeOnlyForRpnZero)
{
    struct Step { int Controller, Value; };
    struct Case { std::vector<Step> Steps; int32_t Range; };
    const Case Cases[] = {
        {{}, 2},
        {{{101, 0}, {100, 0}, {6, 12}}, 12},
        {{{100, 0}, {101, 0}, {6, 7}}, 7},
        {{{101, 0}, {100, 1}, {6, 12}}, 2},           // fine tuning, not the range
        {{{6, 12}}, 2},                              // nothing selected yet
        {{{101, 0}, {100, 0}, {6, 0}}, 2},           // zero is not a range
        {{{101, 0}, {100, 0}, {38, 50}, {6, 5}}, 5},  // data entry LSB ignored
        {{{101, 0}, {100, 0}, {6, 12}, {101, 127}, {100, 127}, {6, 3}}, 12},  // deselected
        {{{101, 0}, {100, 0}, {6, 12}, {6, 4}}, 4},
    };
    for (const Case& C : Cases) {
        // Each case needs a fresh state, because both the range and the selected parameter persist
        // from one controller to the next.
        TRangeBend R;
        for (const Step& S : C.Steps) AggiornaRangeBend(R, S.Controller, S.Value);
        EXPECT_EQ(R.Semitoni, C.Range) << C.Steps.size() << " steps";
    }

    // Events: only controllers count.
    TRangeBend R;
    TEventoMidi Cc;
    Cc.Stato = 0xB0;
    for (auto [Num, Val] : {std::pair{101, 0}, std::pair{100, 0}}) {
        Cc.Dato1 = uint8_t(Num);
        Cc.Dato2 = uint8_t(Val);
        AggiornaRangeBend(R, Cc);
    }
    // This note carries the same data bytes as a data entry of 24 while RPN zero is selected, so
    // only the status byte can keep the range at 2.
    TEventoMidi NotCc;
    NotCc.Stato = 0x90;
    NotCc.Dato1 = 6;
    NotCc.Dato2 = 24;
    AggiornaRangeBend(R, NotCc);
    EXPECT_EQ(R.Semitoni, 2);
    Cc.Dato1 = 6;
    Cc.Dato2 = 24;
    AggiornaRangeBend(R, Cc);
    EXPECT_EQ(R.Semitoni, 24);
}

TEST(FamiglieSharedTracks, RefersToTheDriversTracksAndKeepsThemAlive)
{
    auto Tracks = std::make_shared<TTracceMidi>(2);
    ImpostaTracceGlobali(Tracks);
    (*Tracks)[1].push_back(TEventoMidi{});  // a change made by the driver is seen
    ASSERT_EQ(TracceGlobali(), Tracks);
    EXPECT_EQ((*TracceGlobali())[1].size(), 1u);

    // A weak pointer watches the tracks without owning them, so it shows whether the global holder
    // alone keeps them alive.
    std::weak_ptr<TTracceMidi> Old = Tracks;
    Tracks.reset();
    EXPECT_FALSE(Old.expired());  // still held after the pass

    ImpostaTracceGlobali(std::make_shared<TTracceMidi>(1));
    EXPECT_TRUE(Old.expired());   // the next pass replaces it
    EXPECT_EQ(TracceGlobali()->size(), 1u);

    RilasciaTracceGlobali();
    EXPECT_EQ(TracceGlobali(), nullptr);
}

} // namespace
} // namespace kiv
