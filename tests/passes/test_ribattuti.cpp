// Re-attacks of driven guitars joined through delete flags, and suspended
// guitar chords turned towards the third the rest of the song plays.
#include <gtest/gtest.h>

#include <memory>

#include "passes/famiglie/kiv_player_ribattuti.h"
#include "tests/passes/kiv_test_tracciafam.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// The notes that remain once the flagged events are gone.
std::vector<NotaSentita> DopoCancellazione(const TArrayEventi& T, const std::vector<uint8_t>& Flags)
{
    TArrayEventi R;
    for (size_t I = 0; I < T.size(); ++I)
        if (!Flags[I]) R.push_back(T[I]);
    return NoteSuonate(R);
}

std::vector<NotaSentita> Unisci(const Traccia& T)
{
    const TArrayEventi Ev = T.Eventi();
    std::vector<uint8_t> Flags(Ev.size(), 0);
    UnisciRibattuti(Ev, Maschera({0}), Flags, 40, 3, 60);
    return DopoCancellazione(Ev, Flags);
}

// Clears the song the doubling check sees when a test ends.
struct SenzaTracceGlobali {
    SenzaTracceGlobali() { RilasciaTracceGlobali(); }
    ~SenzaTracceGlobali() { RilasciaTracceGlobali(); }
};

std::vector<int> Tasti(const TArrayEventi& T, int Ch)
{
    std::vector<int> R;
    for (const NotaSentita& N : NoteSuonate(T, Ch)) R.push_back(N.Key);
    return R;
}

} // namespace

TEST(ReAttackMerge, WhichReAttacksOfADrivenGuitarJoin)
{
    struct Case {
        const char* What;
        int64_t Off1, On2;
        bool Merged;
    } Cases[] = {
        {"gap of 30 after a note of 100", 100, 130, false},
        {"first note shorter than 60", 50, 80, true},
        {"gap of 3", 100, 103, true},
        {"gap of 41 even after a short note", 50, 91, false},
        {"overlapping notes never join", 100, 90, false},
    };
    for (const Case& K : Cases) {
        Traccia T;
        T.NoteOn(0, 0, 64, 90).NoteOff(K.Off1, 0, 64).NoteOn(K.On2, 0, 64, 70).NoteOff(300, 0, 64);
        const auto N = Unisci(T);
        if (K.Merged)
            EXPECT_EQ(N, (std::vector<NotaSentita>{{0, 64, 0, 300, 90}})) << K.What;
        else
            EXPECT_EQ(N.size(), 2u) << K.What;
    }
}

TEST(ReAttackMerge, ABendHeldAcrossTheReAttackJoinsAtAnyGapUpToTheLimit)
{
    Traccia T;
    T.Bend(0, 0, 8192 + 200).Suona(0, 0, 64, 200, 90).Suona(240, 0, 64, 100, 70);
    EXPECT_EQ(Unisci(T), (std::vector<NotaSentita>{{0, 64, 0, 340, 90}}));
    // A note of another key between them keeps them apart.
    Traccia U;
    U.Bend(0, 0, 8192 + 200).Suona(0, 0, 64, 200, 90).Suona(220, 0, 67, 10).Suona(240, 0, 64, 100, 70);
    EXPECT_EQ(Unisci(U).size(), 3u);
    // The bend must be held at both ends.
    Traccia V;
    V.Bend(0, 0, 8192 + 200).Suona(0, 0, 64, 200, 90).Bend(210, 0, 8192).Suona(240, 0, 64, 100, 70);
    EXPECT_EQ(Unisci(V).size(), 2u);
}

TEST(ReAttackMerge, ChainsJoinIntoOneNoteAndFlaggedEventsAreIgnored)
{
    Traccia T;
    T.Suona(0, 0, 64, 30, 90).Suona(50, 0, 64, 30).Suona(100, 0, 64, 200);
    EXPECT_EQ(Unisci(T), (std::vector<NotaSentita>{{0, 64, 0, 300, 90}}));

    const TArrayEventi Ev = T.Eventi();
    // The second note is already gone: the first and the third are not neighbours in time.
    std::vector<uint8_t> Flags(Ev.size(), 0);
    Flags[2] = Flags[3] = 1;
    UnisciRibattuti(Ev, Maschera({0}), Flags, 40, 3, 60);
    EXPECT_EQ(DopoCancellazione(Ev, Flags).size(), 2u);
    // Too few flags for the track: nothing at all.
    std::vector<uint8_t> Short(Ev.size() - 1, 0);
    UnisciRibattuti(Ev, Maschera({0}), Short, 40, 3, 60);
    EXPECT_EQ(Short, std::vector<uint8_t>(Ev.size() - 1, 0));
    // Channels outside the mask keep their notes.
    std::vector<uint8_t> Unmasked(Ev.size(), 0);
    UnisciRibattuti(Ev, Maschera({1}), Unmasked, 40, 3, 60);
    EXPECT_EQ(Unmasked, std::vector<uint8_t>(Ev.size(), 0));
}

namespace {

// Guitar on channel 2 plays C F G at 1000; other notes as given.
Traccia Sus4(std::initializer_list<std::tuple<int, int, int64_t>> Others)
{
    Traccia T;
    T.Suona(1000, 2, 60, 400).Suona(1000, 2, 65, 400).Suona(1010, 2, 67, 400);
    for (auto [Ch, Key, Tick] : Others) T.Suona(Tick, Ch, Key, 200);
    return T;
}

} // namespace

TEST(DoublingCheck, ASus4ChordTakesTheThirdTheOtherPartsSound)
{
    SenzaTracceGlobali G;
    struct Case {
        const char* What;
        std::vector<std::tuple<int, int, int64_t>> Others;
        std::vector<int> Guitar;
    } Cases[] = {
        {"piano plays E", {{0, 64, 1100}}, {60, 64, 67}},
        {"piano plays E flat", {{0, 63, 1100}}, {60, 63, 67}},
        {"both thirds sound: the minor one", {{0, 64, 1100}, {1, 63, 1200}}, {60, 63, 67}},
        {"E a quarter note away still counts", {{0, 64, 520}}, {60, 64, 67}},
        {"E more than a quarter note away", {{0, 64, 1481}}, {60, 65, 67}},
        {"the only third is on the drum channel", {{9, 64, 1100}}, {60, 65, 67}},
        {"the only third is the guitar's own", {{2, 64, 1200}}, {60, 65, 67, 64}},
        {"no third anywhere", {{0, 62, 1100}}, {60, 65, 67}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        T.Suona(1000, 2, 60, 400).Suona(1000, 2, 65, 400).Suona(1010, 2, 67, 400);
        for (auto [Ch, Key, Tick] : K.Others) T.Suona(Tick, Ch, Key, 200);
        TArrayEventi Ev = T.Eventi();
        ControllaRaddoppi(Ev, Maschera({2}), 30, 480);
        EXPECT_EQ(Tasti(Ev, 2), K.Guitar) << K.What;
        EXPECT_EQ(NoteSuonate(Ev, 2).size(), NoteSuonate(T.Eventi(), 2).size()) << K.What << ": every note still ends";
        for (const NotaSentita& N : NoteSuonate(Ev, 2)) EXPECT_GE(N.End, 0) << K.What;
    }
}

TEST(DoublingCheck, AcrossTracksTheThirdOfTheOtherTrackDecides)
{
    SenzaTracceGlobali G;
    // The guitar's own track holds no third; the piano's track plays E.
    auto Tracce = std::make_shared<TTracceMidi>();
    Tracce->push_back(Sus4({}).Eventi());
    Tracce->push_back(Traccia().Suona(1100, 0, 64, 200).Eventi());
    ImpostaTracceGlobali(Tracce);
    ControllaRaddoppi((*Tracce)[0], Maschera({2}), 30, 480);
    EXPECT_EQ(Tasti((*Tracce)[0], 2), (std::vector<int>{60, 64, 67}));

    // A flat channel (20 notes all at 100) is no harmony to follow.
    auto Piatte = std::make_shared<TTracceMidi>();
    Piatte->push_back(Sus4({}).Eventi());
    Traccia P;
    for (int I = 0; I < 20; ++I) P.Suona(1100 + 2000 * I, 0, 64, 100, 100);
    Piatte->push_back(P.Eventi());
    ImpostaTracceGlobali(Piatte);
    ControllaRaddoppi((*Piatte)[0], Maschera({2}), 30, 480);
    EXPECT_EQ(Tasti((*Piatte)[0], 2), (std::vector<int>{60, 65, 67}));
}

TEST(DoublingCheck, OnlySus4ChordsStruckTogetherChange)
{
    SenzaTracceGlobali G;
    struct Case {
        const char* What;
        std::vector<std::pair<int, int64_t>> Guitar;  // key, tick
        std::vector<int> After;
    } Cases[] = {
        {"four pitch classes", {{60, 1000}, {65, 1000}, {67, 1000}, {70, 1000}}, {60, 65, 67, 70}},
        {"a plain triad", {{60, 1000}, {64, 1000}, {67, 1000}}, {60, 64, 67}},
        {"notes 31 ticks apart are separate chords", {{60, 1000}, {65, 1000}, {67, 1031}}, {60, 65, 67}},
        {"30 ticks apart is one chord", {{60, 1000}, {65, 1000}, {67, 1030}}, {60, 63, 67}},
        {"the fourth in two octaves", {{60, 1000}, {65, 1000}, {77, 1000}, {67, 1000}}, {60, 63, 75, 67}},
    };
    for (const Case& K : Cases) {
        Traccia T;
        for (auto [Key, Tick] : K.Guitar) T.Suona(Tick, 2, Key, 300);
        T.Suona(1100, 0, 63, 200);
        TArrayEventi Ev = T.Eventi();
        ControllaRaddoppi(Ev, Maschera({2}), 30, 480);
        EXPECT_EQ(Tasti(Ev, 2), K.After) << K.What;
    }
}
