// The re-arranger's styles and the channel roles: what a song keeps, what is
// replaced, where, and what the report says.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "arrange/kiv_player_stili.h"
#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// The offsets in the figures below are counted in these ticks, so 480 is one beat and 240 an
// eighth note.
constexpr int Bar = 1920;  // 4/4 at 480

// Both members are read from the same bytes, so a tick in Tracks and a bar start in Bars share one
// time scale.
struct Song {
    TTracceR Tracks;
    TMappaBattute Bars;
};

// The checks are EXPECT because ASSERT needs a function that returns void. The format and division
// are dropped, since Classify takes the ticks per beat from the bar map.
Song Read(const SmfBuilder& B)
{
    const Bytes File = B.Build();
    Song S;
    uint16_t F, D;
    EXPECT_TRUE(LeggiSmfMemoria(File.data(), File.size(), F, D, S.Tracks));
    EXPECT_TRUE(CostruisciMappaBattuteMemoria(File.data(), File.size(), S.Bars, 0));
    return S;
}

// A track on one channel: an optional program, then for each bar in
// [From, To) the notes Figure gives as (offset in the bar, key), each 100
// ticks long.
using Figure = std::vector<std::pair<int, int>>;
// Collects every note as an on and an off at absolute ticks, sorts them, then writes each as the
// distance from the event before. Note-offs go out as note-ons with velocity 0, so the reader has
// to recognise that form too.
TrackBuilder Part(int Ch, int Program, int From, int To, const std::function<Figure(int)>& Fig)
{
    struct N {
        int64_t At;
        bool On;
        int Key;
    };
    std::vector<N> Ev;
    for (int B = From; B < To; ++B)
        for (auto [Off, Key] : Fig(B)) {
            Ev.push_back({int64_t(B) * Bar + Off, true, Key});
            Ev.push_back({int64_t(B) * Bar + Off + 100, false, Key});
        }
    // Figures list a note's off right after its on, so a chord comes in as 0, 100, 0, 100, 0, 100.
    // Left unsorted, E.At - At would turn negative and wrap to a huge uint32_t. The stable sort
    // keeps events of one tick in the order they were collected.
    std::stable_sort(Ev.begin(), Ev.end(), [](const N& A, const N& B) { return A.At < B.At; });
    TrackBuilder T;
    // Drum tracks pass -1 and so carry no program change.
    if (Program >= 0) T.Program(0, Ch, Program);
    int64_t At = 0;
    for (const N& E : Ev) {
        if (E.On)
            T.NoteOn(uint32_t(E.At - At), Ch, E.Key, 90);
        else
            T.NoteOn(uint32_t(E.At - At), Ch, E.Key, 0);
        At = E.At;
    }
    return T.End();
}

// Played with bit 0 set in Mask, this line is left out of the roles altogether.
const Figure Melody = {{0, 72}, {480, 74}, {960, 76}, {1440, 77}};
// All four keys lie below 52, which is what makes a channel a bass in the role tests further down.
const Figure Bass = {{0, 36}, {480, 40}, {960, 43}, {1440, 40}};
// Six notes a bar in two chords, enough in both number and share for rhythm chords.
const Figure Chords = {{0, 60}, {0, 64}, {0, 67}, {960, 60}, {960, 64}, {960, 67}};
// These keys are as low as a bass line. On a guitar program the channel must still come out as
// rhythm chords.
const Figure LowChords = {{0, 40}, {0, 44}, {0, 47}, {960, 40}, {960, 44}, {960, 47}};
// One note a bar is too sparse for chords and too high for a bass, so the channel is kept.
const Figure Pad = {{0, 72}};
// Eight hits a bar, which over the eight bars of Band gives the 64 drum notes counted below.
const Figure Kit = {{0, 36}, {240, 42}, {480, 38}, {720, 42}, {960, 36}, {1200, 42}, {1440, 38}, {1680, 42}};

// Melody on 1, bass on 2, piano chords on 3, a pad on 4, low guitar chords
// on 5 (channels as the user counts them), drums from bar DrumsFrom, and
// three hits a bar before.
SmfBuilder Band(int Bars = 8, int DrumsFrom = 0)
{
    TrackBuilder Meta;
    Meta.TimeSig(0, 4, 2).End();
    SmfBuilder B;
    B.Track(Meta);
    B.Track(Part(0, 73, 0, Bars, [](int) { return Melody; }));
    B.Track(Part(1, 33, 0, Bars, [](int) { return Bass; }));
    B.Track(Part(2, 0, 0, Bars, [](int) { return Chords; }));
    B.Track(Part(3, 89, 0, Bars, [](int) { return Pad; }));
    B.Track(Part(4, 25, 0, Bars, [](int) { return LowChords; }));
    // With DrumsFrom equal to Bars the song has no drum track at all, which differs from a drum
    // track with too few hits.
    if (DrumsFrom < Bars)
        B.Track(Part(9, -1, 0, Bars, [=](int Bar) {
            return Bar >= DrumsFrom ? Kit : Figure{{0, 42}, {480, 42}, {960, 42}};
        }));
    return B;
}

// Deleted and kept note-ons of a channel, and its other events deleted.
struct Conta {
    int Tolte = 0, Tenute = 0, AltreTolte = 0, OffTolti = 0;
};
// Deletion is a mark on the event and leaves it in the array, so both kinds can be counted after
// an edit. The loop stops at Conteggio because Eventi can hold unused slots beyond it.
Conta Count(const TTracceR& Tracks, int Ch)
{
    Conta C;
    for (const TTracciaR& T : Tracks)
        for (int I = 0; I < T.Conteggio; ++I) {
            const TEvR& E = T.Eventi[I];
            if (E.Canale != Ch) continue;
            if (E.Tipo == 1) (E.Cancellato ? C.Tolte : C.Tenute)++;
            if (E.Tipo == 2 && E.Cancellato) ++C.OffTolti;
            if (E.Tipo == 0 && E.Cancellato) ++C.AltreTolte;
        }
    return C;
}

// Bit n of Mask stands for channel n counted from 0. The call marks deletions in S.Tracks itself,
// so a test that wants a second classification must read the song again.
TClassificazione Classify(Song& S, uint16_t Mask, TStileRiarrangiamento Style = TStileRiarrangiamento::Rock)
{
    TClassificazione R;
    ClassificaCanali(S.Tracks, S.Bars, S.Bars.Ppq, Mask, Style, R);
    return R;
}

} // namespace

TEST(Styles, TheStyleListMapsToTheRearrangerStylesAndTheirNames)
{
    using S = TStileRiarrangiamento;
    const std::vector<std::pair<S, const char*>> Attesi = {
        {S::Rock, "Rock"},     {S::Funk, "Funk"},       {S::PopVeloce, "Pop veloce"}, {S::Jazz, "Jazz"},
        {S::Ballad, "Ballad"}, {S::Elettronica, "Elettronica"}, {S::BluesShuffle, "Blues shuffle"},
        {S::Disco, "Disco"},   {S::Latin, "Latin"},     {S::Country, "Country"},      {S::Reggae, "Reggae"},
        {S::House, "House"},   {S::HipHop, "Hip Hop"},  {S::RnB, "R&B"}};
    ImpostaLingua(0);
    for (int I = 0; I < 14; ++I) {
        // The start value is one that an index out of range never returns: 14 and -1 must
        // overwrite it with PopVeloce even though the call gives false.
        S Style = S::Jazz;
        ASSERT_TRUE(StileDaCombo(I, Style)) << I;
        EXPECT_EQ(Style, Attesi[I].first) << I;
        EXPECT_EQ(NomeStile(Style), Attesi[I].second) << I;
    }
    for (int I : {14, -1}) {
        S Style = S::Jazz;
        EXPECT_FALSE(StileDaCombo(I, Style)) << I;
        EXPECT_EQ(Style, S::PopVeloce) << I;
    }
    // Bossa nova has a name but no place among the 14 list entries. A value past the last style
    // gives an empty name and no failure.
    EXPECT_EQ(NomeStile(S::BossaNova), "Bossa nova");
    EXPECT_EQ(NomeStile(S(15)), "");
    ImpostaLingua(1);
    EXPECT_EQ(NomeStile(S::Elettronica), "Electronic");
    EXPECT_EQ(NomeStile(S::PopVeloce), "Pop veloce");
    // The language is shared state, so it is put back for the tests that run afterwards.
    ImpostaLingua(0);
}

TEST(ChannelRoles, BassAndRhythmChordsAreReplacedTheRestKeptAndReported)
{
    Song S = Read(Band());
    const TClassificazione R = Classify(S, 1 << 0);
    // The report counts channels from 1 while Ruoli and CanaliLiberi count from 0. Masked channel
    // 0 and the drums get no line, but a kept channel does.
    EXPECT_EQ(R.Rapporto,
              "  canale 2: basso -> sostituito\r\n"
              "  canale 3: accordi ritmici -> sostituito\r\n"
              "  canale 4: mantenuto\r\n"
              "  canale 5: accordi ritmici -> sostituito\r\n");
    using RC = TRuoloCanale;
    EXPECT_EQ(R.Ruoli[1], RC::Basso);
    EXPECT_EQ(R.Ruoli[4], RC::AccordiRitmici);  // a low guitar is never the bass
    EXPECT_EQ(R.Ruoli[0], RC::Nessuno);
    EXPECT_EQ(R.Ruoli[9], RC::Nessuno);
    // Note-ons over eight bars: bass 4 x 8 = 32, piano and guitar 6 x 8 = 48 each, drums 8 x 8 =
    // 64. Note-offs and program changes are not in the sum.
    EXPECT_EQ(R.Sostituite, 32 + 48 + 48 + 64);

    // Emptied channels are free and lose their programs; note-offs follow their notes.
    for (int Ch : {1, 2, 4}) {
        const Conta C = Count(S.Tracks, Ch);
        EXPECT_EQ(C.Tenute, 0) << Ch;
        EXPECT_EQ(C.OffTolti, C.Tolte) << Ch;
        // The one other event on each of these channels is its program change.
        EXPECT_EQ(C.AltreTolte, 1) << Ch;
        EXPECT_TRUE(R.CanaliLiberi[Ch]) << Ch;
    }
    EXPECT_EQ(Count(S.Tracks, 9).Tolte, 64);
    for (int Ch : {0, 3}) {
        const Conta C = Count(S.Tracks, Ch);
        EXPECT_EQ(C.Tolte + C.OffTolti + C.AltreTolte, 0) << Ch;
        EXPECT_FALSE(R.CanaliLiberi[Ch]) << Ch;
    }
    // The drum channel is not offered as free although all its notes are gone, whereas channels
    // that never had an event are.
    EXPECT_FALSE(R.CanaliLiberi[9]);
    EXPECT_TRUE(R.CanaliLiberi[5]);
    EXPECT_TRUE(R.CanaliLiberi[15]);

    // A melody channel is neither reported nor touched, whatever it plays.
    Song T = Read(Band());
    const TClassificazione M = Classify(T, (1 << 0) | (1 << 1));
    EXPECT_EQ(M.Rapporto.find("canale 2:"), std::string::npos);
    EXPECT_EQ(Count(T.Tracks, 1).Tolte, 0);
    EXPECT_FALSE(M.CanaliLiberi[1]);
}

TEST(ChannelRoles, OnlyBarsWithDrumsAreReplaced)
{
    // An intro of three hits a bar keeps its bass, chords and programs.
    Song S = Read(Band(8, 2));
    const TClassificazione R = Classify(S, 1);
    EXPECT_EQ(R.BattuteAttive, (std::vector<bool>{false, false, true, true, true, true, true, true}));
    // The bass plays four notes a bar: the two bars before the drums keep 8 and the six after lose
    // 24. As notes remain, the program stays and the channel is not free.
    const Conta Basso = Count(S.Tracks, 1);
    EXPECT_EQ(Basso.Tenute, 8);
    EXPECT_EQ(Basso.Tolte, 24);
    EXPECT_EQ(Basso.AltreTolte, 0);
    EXPECT_FALSE(R.CanaliLiberi[1]);

    // Without drums every bar is replaced.
    Song N = Read(Band(8, 8));
    const TClassificazione Q = Classify(N, 1);
    EXPECT_EQ(Q.BattuteAttive, std::vector<bool>(8, true));
    EXPECT_EQ(Count(N.Tracks, 1).Tenute, 0);
}

TEST(ChannelRoles, RolesFollowTheMedianKeyNotesPerBarAndChordShare)
{
    struct Caso {
        const char* Nome;
        std::function<Figure(int)> Fig;
        TRuoloCanale Ruolo;
    };
    // The 40 % case has two of five notes, 64 and 67, struck along with an earlier one. Spreading
    // the chord out to tick 25 breaks it up and the share falls. In the bass case 10 of 20 notes
    // are at key 50, and exactly half is enough.
    const std::vector<Caso> Casi = {
        {"5.0 a bar, 40 %", [](int) { return Figure{{0, 60}, {0, 64}, {0, 67}, {480, 72}, {1440, 74}}; },
         TRuoloCanale::AccordiRitmici},
        {"strummed within the chord gap", [](int) { return Figure{{0, 60}, {10, 64}, {20, 67}, {480, 72}, {1440, 74}}; },
         TRuoloCanale::AccordiRitmici},
        {"strummed wider than the chord gap", [](int) { return Figure{{0, 60}, {10, 64}, {25, 67}, {480, 72}, {1440, 74}}; },
         TRuoloCanale::Mantenuto},
        {"half the notes below 52 is a bass", [](int) { return Figure{{0, 50}, {480, 60}}; }, TRuoloCanale::Basso},
        {"fewer than half is not", [](int) { return Figure{{0, 50}, {480, 60}, {960, 61}}; }, TRuoloCanale::Mantenuto},
        {"4.9 a bar",
         [](int B) {
             // One bar of four notes and nine of five make 49 notes in ten bars, or 4.9 a bar. The
             // chord share is still over 40 %, so the note count alone decides.
             return B == 0 ? Figure{{0, 60}, {0, 64}, {0, 67}, {480, 72}}
                           : Figure{{0, 60}, {0, 64}, {0, 67}, {480, 72}, {1440, 74}};
         },
         TRuoloCanale::Mantenuto},
    };
    for (const Caso& C : Casi) {
        // No time signature is written, so the Standard MIDI File default of 4/4 applies and bars
        // stay 1920 ticks long.
        TrackBuilder Meta;
        Meta.End();
        Song S = Read(SmfBuilder().Track(Meta).Track(Part(2, 0, 0, 10, C.Fig)));
        EXPECT_EQ(Classify(S, 0).Ruoli[2], C.Ruolo) << C.Nome;
    }
}

TEST(ChannelRoles, PopBalladAndCountryKeepJazzLatinDrumsAndArpeggioGuitars)
{
    const Figure Latin = {{0, 36}, {240, 51}, {480, 62}, {720, 51}, {960, 63}, {1200, 51}, {1440, 64}, {1680, 51},
                          {1800, 56}};
    // Six notes a bar in two chords also fit the rhythm chord role, so keeping this guitar is an
    // exception to its role.
    const Figure Arpeggio = {{0, 52}, {0, 55}, {0, 59}, {960, 52}, {960, 55}, {960, 59}};
    // The parameter Kit hides the rock kit of the same name. Capturing it by reference works
    // because Part calls the figure for every bar before it returns.
    const auto Brano = [&](const Figure& Kit, std::function<Figure(int)> Guitar, int GuitarBars = 12) {
        TrackBuilder Meta;
        Meta.End();
        return Read(SmfBuilder()
                        .Track(Meta)
                        .Track(Part(9, -1, 0, 12, [&](int) { return Kit; }))
                        .Track(Part(2, 25, 0, GuitarBars, Guitar)));
    };
    const auto Regolare = [&](int) { return Arpeggio; };

    Song Ballad = Brano(Latin, Regolare);
    const TClassificazione B = Classify(Ballad, 0, TStileRiarrangiamento::Ballad);
    EXPECT_TRUE(B.BatteriaMantenuta);
    EXPECT_TRUE(B.ArpeggioMantenuto);
    // Channel 3 appears twice: first with the role it was given, then with the exception that
    // overrides it. The zero deletions below show that the later line holds.
    EXPECT_EQ(B.Rapporto,
              "  canale 3: accordi ritmici -> sostituito\r\n"
              "  batteria 10: originale mantenuta (ride/percussioni: carattere jazz-latin)\r\n"
              "  canale 3: chitarra con disegno regolare (arpeggio) -> mantenuta\r\n");
    EXPECT_EQ(Count(Ballad.Tracks, 9).Tolte, 0);
    EXPECT_EQ(Count(Ballad.Tracks, 2).Tolte, 0);
    EXPECT_EQ(B.Sostituite, 0);

    // Every other style replaces the same song whole.
    for (int Code = 0; Code <= 14; ++Code) {
        const auto Style = TStileRiarrangiamento(Code);
        // The three codes are those of the styles that make the exception. The song is built anew
        // for each code because Classify marks it.
        const bool Tiene = Code == 0 || Code == 2 || Code == 10;
        Song Other = Brano(Latin, Regolare);
        const TClassificazione R = Classify(Other, 0, Style);
        EXPECT_EQ(R.BatteriaMantenuta, Tiene) << Code;
        EXPECT_EQ(R.ArpeggioMantenuto, Tiene) << Code;
        EXPECT_EQ(Count(Other.Tracks, 9).Tenute == 0, !Tiene) << Code;
        EXPECT_EQ(Count(Other.Tracks, 2).Tenute == 0, !Tiene) << Code;
    }

    // A closed hi-hat on every eighth makes it a rock kit after all; seven
    // bars of a figure are too few to call it one.
    Figure ConHiHat = Latin;
    // The hits land 20 ticks after each eighth and are appended out of time order, which Part
    // sorts out.
    for (int I = 0; I < 8; ++I) ConHiHat.push_back({I * 240 + 20, 42});
    Song H = Brano(ConHiHat, Regolare, 7);
    const TClassificazione RH = Classify(H, 0, TStileRiarrangiamento::Ballad);
    EXPECT_FALSE(RH.BatteriaMantenuta);
    EXPECT_FALSE(RH.ArpeggioMantenuto);

    // A rock kit goes; bars that differ in three slots are still alike, in four not.
    const auto Alterna = [&](std::vector<int> Extra) {
        // The inner lambda must copy Extra: it is a parameter of Alterna and is gone by the time
        // Part calls the figure.
        return [=](int Bar) {
            Figure F = Arpeggio;
            if (Bar % 2)
                for (int Slot : Extra) F.push_back({Slot * 80, 64});
            return F;
        };
    };
    Song Tre = Brano(Kit, Alterna({3, 6, 9}));
    const TClassificazione T3 = Classify(Tre, 0, TStileRiarrangiamento::Country);
    EXPECT_FALSE(T3.BatteriaMantenuta);
    EXPECT_TRUE(T3.ArpeggioMantenuto);
    Song Quattro = Brano(Kit, Alterna({3, 6, 9, 15}));
    EXPECT_FALSE(Classify(Quattro, 0, TStileRiarrangiamento::PopVeloce).ArpeggioMantenuto);
}
