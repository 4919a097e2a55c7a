// The touch-up of a karaoke song: sections from the lyrics, crashes and fills
// where they start, bass passing notes into a new root, answers in the
// pauses of the singing, and the songs it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "arrange/kiv_player_ritocco.h"
#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_karaoke.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

constexpr int64_t Bar = 1920;  // 4/4 at 480

struct NotaScritta {
    int Ch, Key, Vel;
    int64_t Start, End;
    bool operator==(const NotaScritta&) const = default;
};
std::ostream& operator<<(std::ostream& Os, const NotaScritta& N)
{
    return Os << "{ch " << N.Ch << " key " << N.Key << " vel " << N.Vel << " " << N.Start << ".." << N.End << "}";
}

struct Esito {
    bool Ok = false;
    std::string Report;
    Bytes In;
    DecodedFile Out;           // empty unless Ok
    std::vector<Decoded> New;  // the added track
    std::vector<NotaScritta> Notes;  // its notes, by start
    bool OutputExists = false;

    std::vector<NotaScritta> On(int Ch) const
    {
        std::vector<NotaScritta> R;
        for (const NotaScritta& N : Notes)
            if (N.Ch == Ch) R.push_back(N);
        return R;
    }
    int Count(int Ch, int Key) const
    {
        return int(std::count_if(Notes.begin(), Notes.end(), [&](const NotaScritta& N) { return N.Ch == Ch && N.Key == Key; }));
    }
};

Esito TouchUp(const Bytes& Song, bool Shuffle = false, bool Latin = false, uint16_t Guide = 0x0001)
{
    TempDir D;
    const std::string In = D.File("song.kar"), Out = D.File("out.mid");
    WriteFile(In, Song);
    Esito E;
    E.In = Song;
    E.Ok = Ritocco(In, Out, Shuffle, Latin, Guide, E.Report);
    E.OutputExists = fs::exists(Out);
    EXPECT_EQ(ReadFile(In), Song) << "the song file is never changed";
    if (!E.Ok) return E;
    E.Out = DecodeSmfFile(Out);
    for (const Decoded& X : E.Out.Events)
        if (X.Track == E.Out.Tracks - 1) E.New.push_back(X);
    // A key is never struck again while it sounds: at one tick the note-off
    // comes first.
    int Aperte[16][128] = {};
    for (const Decoded& X : E.New) {
        const int Ch = X.Status & 0x0F;
        if ((X.Status & 0xF0) == 0x90 && X.Data[1] > 0)
            EXPECT_EQ(Aperte[Ch][X.Data[0]]++, 0) << "struck while sounding: " << Ch << "/" << int(X.Data[0]) << " at " << X.Tick;
        else if ((X.Status & 0xF0) == 0x80 || (X.Status & 0xF0) == 0x90)
            Aperte[Ch][X.Data[0]] = 0;
    }
    // Each note-on with the first note-off of its key after it.
    for (size_t I = 0; I < E.New.size(); ++I) {
        const Decoded& X = E.New[I];
        if ((X.Status & 0xF0) != 0x90 || X.Data[1] == 0) continue;
        NotaScritta N{X.Status & 0x0F, X.Data[0], X.Data[1], X.Tick, -1};
        for (size_t J = I + 1; J < E.New.size() && N.End < 0; ++J)
            if (E.New[J].Status == (0x80 | N.Ch) && E.New[J].Data[0] == N.Key) N.End = E.New[J].Tick;
        EXPECT_GE(N.End, 0) << "hanging " << N;
        E.Notes.push_back(N);
    }
    return E;
}

std::string Rapporto(int Crash, int Fills, int Passing, int Answers)
{
    return "Ritocco: " + std::to_string(Crash) + " crash, " + std::to_string(Fills) + " rullate, " +
           std::to_string(Passing) + " note di passaggio del basso, " + std::to_string(Answers) +
           " risposte al canto.";
}

// The notes of answer figure 0, 1 or 2 from Start on Base.
std::vector<NotaScritta> Figura(int Figure, int Ch, int Base, int64_t Start, int Scale = 100)
{
    struct N { int64_t At, Len; int Interval; };
    const std::vector<N> F0 = {{0, 320, 7}, {320, 160, 10}, {480, 320, 12}, {800, 160, 10}, {960, 480, 7}};
    const std::vector<N> F1 = {{0, 320, 12}, {320, 160, 10}, {480, 320, 7}, {800, 160, 5}, {960, 320, 3}, {1280, 480, 0}};
    const std::vector<N> F2 = {{0, 320, 10}, {320, 160, 12}, {480, 320, 15}, {800, 160, 12}, {960, 320, 10}, {1280, 480, 7}};
    std::vector<NotaScritta> R;
    bool First = true;
    for (const N& X : Figure == 0 ? F0 : Figure == 1 ? F1 : F2) {
        R.push_back({Ch, Base + X.Interval, (First ? 116 : 108) * Scale / 100, Start + X.At, Start + X.At + X.Len - 20});
        First = false;
    }
    return R;
}

} // namespace

TEST(TouchUp, AddsCrashesFillsPassingNotesAndAnswersAtTheSectionsOfTheLyrics)
{
    // Verses from bars 1, 13, 25 and 37, each eight bars sung and four bars of
    // pause; the bass walks C F G A, one root a bar.
    const KaraokeSong K;
    const Esito E = TouchUp(K.Build());
    ASSERT_TRUE(E.Ok) << E.Report;
    EXPECT_EQ(E.Report, Rapporto(4, 4, 45, 2));

    // The song's own tracks come back event for event, the new track after.
    const DecodedFile In = DecodeSmf(E.In);
    ASSERT_EQ(E.Out.Tracks, In.Tracks + 1);
    std::vector<Decoded> Kept;
    for (const Decoded& X : E.Out.Events)
        if (X.Track < In.Tracks) Kept.push_back(X);
    EXPECT_EQ(Kept, In.Events);

    // A crash on the downbeat of each section, at 0.47 of the drums' mean
    // velocity; a six-note fill in the last beat of the bar before.
    std::vector<NotaScritta> Crash, Fills;
    for (const NotaScritta& N : E.On(9)) (N.Key == 49 ? Crash : Fills).push_back(N);
    std::vector<NotaScritta> Attesi;
    for (int B : {1, 13, 25, 37}) Attesi.push_back({9, 49, 47, B * Bar, B * Bar + 480});
    EXPECT_EQ(Crash, Attesi);
    Attesi.clear();
    const int Keys[] = {38, 38, 45, 45, 43, 41}, Vels[] = {40, 46, 56, 62, 72, 84};
    for (int B : {0, 12, 24, 36})
        for (int K6 = 0; K6 < 6; ++K6) {
            const int64_t T = B * Bar + 1440 + K6 * 80;
            Attesi.push_back({9, Keys[K6], Vels[K6], T, T + 60});
        }
    std::sort(Fills.begin(), Fills.end(), [](auto& A, auto& B) { return A.Start < B.Start; });
    EXPECT_EQ(Fills, Attesi);

    // Passing notes from the first sung bar (at least bar 2) to the last but
    // one: a semitone below the next root nearest the bar's last bass note,
    // half a beat before the bar line, at 85% of the bar's bass velocity.
    const auto Bass = E.On(1);
    ASSERT_EQ(Bass.size(), 45u);
    EXPECT_EQ(Bass.front().Start, 3 * Bar - 240);
    EXPECT_EQ(Bass.back().Start, 47 * Bar - 240);
    // Bar 2 ends on G's fifth D (50) before A: A 45 is nearest, from 44.
    // Bar 3 ends on E (52) before C: 48, from 47; bar 4 on G (43) before F: 41 from 40.
    EXPECT_EQ(Bass[0], (NotaScritta{1, 44, 76, 3 * Bar - 240, 3 * Bar - 130}));
    EXPECT_EQ(Bass[1].Key, 47);
    EXPECT_EQ(Bass[2].Key, 40);

    // Answers in the 1st and 3rd long pauses, on the first free channel of
    // the list, set up once at the start: the base is a minor sixth above the
    // bar's root (F: 65).
    const auto Answers = E.On(12);
    std::vector<NotaScritta> A = Figura(0, 12, 65, 9 * Bar);
    const auto A1 = Figura(1, 12, 65, 33 * Bar);
    A.insert(A.end(), A1.begin(), A1.end());
    EXPECT_EQ(Answers, A);
    std::vector<Decoded> Setup;
    for (const Decoded& X : E.New)
        if ((X.Status & 0xF0) == 0xC0 || (X.Status & 0xF0) == 0xB0) Setup.push_back(X);
    const std::vector<Decoded> SetupAtteso = {
        {E.Out.Tracks - 1, 0, 0xCC, {0}}, {E.Out.Tracks - 1, 0, 0xBC, {7, 127}}, {E.Out.Tracks - 1, 0, 0xBC, {10, 40}}};
    EXPECT_EQ(Setup, SetupAtteso);
    EXPECT_EQ(E.Notes.size(), Crash.size() + Fills.size() + Bass.size() + Answers.size());

    // The same song gives the same bytes again.
    TempDir D;
    WriteFile(D.File("a.mid"), K.Build());
    std::string R1, R2;
    ASSERT_TRUE(Ritocco(D.File("a.mid"), D.File("b.mid"), false, false, 1, R1));
    ASSERT_TRUE(Ritocco(D.File("a.mid"), D.File("c.mid"), false, false, 1, R2));
    EXPECT_EQ(ReadFile(D.File("b.mid")), ReadFile(D.File("c.mid")));
}

TEST(TouchUp, ReportsInEnglishWhenTheLanguageIsEnglish)
{
    const int32_t Lingua = LinguaCorrente();
    ImpostaLingua(1);
    const Esito E = TouchUp(KaraokeSong().Build());
    KaraokeSong Muta;
    Muta.SungBars = 0;
    const Esito F = TouchUp(Muta.Build());
    ImpostaLingua(Lingua);
    EXPECT_EQ(E.Report, "Touch-up: 4 crashes, 4 drum fills, 45 bass passing notes, 2 answers to the vocal.");
    EXPECT_EQ(F.Report, "Touch-up: there is not enough text in the song to tell the sections.");
}

TEST(TouchUp, CountsOnlyEnoughSungLyricsAfterTheHeader)
{
    const std::string Poco = "Ritocco: nel brano non c'e' un testo sufficiente per capire le sezioni.";
    // Songs without verses, with the texts of each case.
    struct T {
        int64_t Tick;
        std::string Text;
        uint8_t Type = 0x05;
    };
    struct Caso {
        const char* What;
        std::vector<T> Texts;
        int Bars;
        bool Ok;
    };
    std::vector<T> Sette, Otto, ConAt, Zero, Www, Ciao;
    for (int I = 0; I < 7; ++I) {
        Sette.push_back({Bar + I * 480, "la"});
        Sette.push_back({Bar + I * 480, "la"});  // the same tick twice counts once
        Sette.push_back({Bar + I * 480 + 240, "Nome", 0x03});  // a track name is no lyric
    }
    Otto = Sette;
    Otto.push_back({Bar + 7 * 480, "la", 0x01});  // a text event counts as a lyric
    ConAt = Sette;
    for (int I = 0; I < 10; ++I) ConAt.push_back({Bar * 5 + I * 480, I % 2 ? "@L Italiano" : "@T Titolo", 0x01});
    for (const char* S : {"/", "\\", " \r\n", "\t"}) ConAt.push_back({Bar * 8, S});
    for (int I = 0; I < 20; ++I) Zero.push_back({0, "la"});
    // Ten syllables of a title page, a web address, then seven sung ones.
    for (int I = 0; I < 10; ++I) Www.push_back({Bar + I * 240, "Titolo"});
    Www.push_back({4 * Bar, "Visita WwW.karaoke.it"});
    for (int I = 0; I < 7; ++I) Www.push_back({10 * Bar + I * 480, "la"});
    Ciao = Www;
    Ciao[10].Text = "Ciao a tutti";
    const Caso Casi[] = {
        {"seven onsets, each twice", Sette, 48, false},
        {"eight onsets", Otto, 48, true},
        {"seven onsets and texts beginning with @ or holding nothing", ConAt, 48, false},
        {"lyrics only at tick 0", Zero, 48, false},
        {"a web address in the first fifth starts the count after it", Www, 48, false},
        {"the same song without the address", Ciao, 48, true},
        {"an address after the first fifth of the song", Www, 16, true},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        K.SungBars = 0;
        K.Bars = C.Bars;
        for (const T& X : C.Texts) K.Text(X.Tick, X.Text, X.Type);
        const Esito E = TouchUp(K.Build());
        EXPECT_EQ(E.Ok, C.Ok) << E.Report;
        if (!C.Ok) {
            EXPECT_EQ(E.Report, Poco);
            EXPECT_FALSE(E.OutputExists);
        }
    }
}

TEST(TouchUp, EachFigureNeedsItsPart)
{
    struct Caso {
        const char* What;
        bool Drums;
        int BassCh;
        std::string Report;
    };
    const Caso Casi[] = {
        {"no drums: no crash and no fill", false, 1, Rapporto(0, 0, 45, 2)},
        {"no bass: no passing note and no answer", true, -1, Rapporto(4, 4, 0, 0)},
        {"neither", false, -1, "Ritocco: nessun punto adatto trovato in questo brano."},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        K.Drums = C.Drums;
        K.BassCh = C.BassCh;
        const Esito E = TouchUp(K.Build());
        EXPECT_EQ(E.Report, C.Report);
        EXPECT_EQ(E.Ok, E.OutputExists);
    }
    // A low line on a sung channel is not the bass.
    KaraokeSong K;
    K.MelodyCh = -1;
    EXPECT_EQ(TouchUp(K.Build(), false, false, 0x0002).Report, Rapporto(4, 4, 0, 0));
}

TEST(TouchUp, TheBassIsTheLowestBusyChannel)
{
    // A line on channel 3 of Notes notes around Key, one a bar, beside the
    // song's bass on channel 6 (mean key 42) or alone.
    struct Caso {
        const char* What;
        int Notes, Key;
        bool SongBass;
        int Bass;  // where the passing notes go
    };
    const Caso Casi[] = {
        {"higher than the bass", 30, 50, true, 5},
        {"lower, of 19 notes", 19, 30, true, 5},
        {"lower, of 20 notes", 20, 30, true, 2},
        {"alone, mean key 57", 30, 57, false, 2},
        {"alone, mean key 58", 30, 58, false, -1},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        K.BassCh = C.SongBass ? 5 : -1;
        K.BassFigure = {{0, 0}, {1, 0}};
        K.BassBase = 40;
        K.Roots = {0, 5};
        for (int I = 0; I < C.Notes; ++I) K.Note(2, C.Key + (I % 2 ? 2 : -2), 80, I * Bar, 400);
        const Esito E = TouchUp(K.Build());
        for (int Ch : {2, 5}) EXPECT_EQ(!E.On(Ch).empty(), Ch == C.Bass) << Ch << ": " << E.Report;
    }
}

TEST(TouchUp, SectionsCrashesAndFillsRespectWhatTheSongHas)
{
    struct Caso {
        const char* What;
        int Period, Bars;
        std::vector<std::pair<int, int>> Hits;  // (bar, key) at the bar's start
        std::vector<int> CrashBars, FillBars;
        int Sung = 8;
        std::vector<int64_t> Syllables = {};
    };
    const Caso Casi[] = {
        {"verses ten bars apart: every other one", 10, 48, {}, {1, 21, 41}, {0, 20, 40}},
        {"verses eleven bars apart: each", 11, 48, {}, {1, 12, 23, 34, 45}, {0, 11, 22, 33, 44}},
        {"a crash of its own", 12, 48, {{13, 49}}, {1, 25, 37}, {0, 12, 24, 36}},
        {"a crash in the bar before", 12, 48, {{24, 57}}, {1, 13, 25, 37}, {0, 12, 36}},
        {"a tom in the bar before", 12, 48, {{36, 45}}, {1, 13, 25, 37}, {0, 12, 24}},
        // Bar 12 is the shortest pause that starts a section: a bar and a beat
        // from the verse's last syllable to the next.
        {"eleven bars sung of twelve", 12, 48, {}, {1, 13, 25, 37}, {0, 12, 24, 36}, 11},
        {"a syllable a tick later in that pause", 12, 48, {}, {1, 25, 37}, {0, 24, 36}, 11, {12 * Bar - 479}},
        {"a pickup syllable: the section starts on the next bar", 12, 48, {}, {1, 13, 25, 37}, {0, 12, 24, 36},
         8, {13 * Bar - 480}},
        {"the first syllable in bar 0", 12, 48, {}, {13, 25, 37}, {12, 24, 36}, 8, {960}},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        K.Period = C.Period;
        K.Bars = C.Bars;
        K.SungBars = C.Sung;
        for (int64_t T : C.Syllables) K.Text(T, "la");
        for (auto [B, Key] : C.Hits) K.Note(9, Key, 100, B * Bar + 960, 60);
        const Esito E = TouchUp(K.Build());
        ASSERT_TRUE(E.Ok) << E.Report;
        std::vector<int> Crash, Fill;
        for (const NotaScritta& N : E.On(9)) {
            if (N.Key == 49) Crash.push_back(int(N.Start / Bar));
            if (N.Key == 41) Fill.push_back(int(N.Start / Bar));  // the fill's last note
        }
        EXPECT_EQ(Crash, C.CrashBars);
        EXPECT_EQ(Fill, C.FillBars);
    }
}

TEST(TouchUp, CrashesMatchTheDrumsAndFillsNeedDrumsBefore)
{
    struct Caso {
        const char* What;
        int DrumVel;
        int Hits;  // with no drum part: snares in the first bars
        int Vel;
        std::vector<int> FillBars;
    };
    const Caso Casi[] = {
        {"drums at 100", 100, -1, 47, {0, 12, 24, 36}},
        {"soft drums: at least 20", 30, -1, 20, {0, 12, 24, 36}},
        {"loud drums", 127, -1, 60, {0, 12, 24, 36}},
        {"seven drum notes", 100, 7, 38, {0}},
        {"eight drum notes", 120, 8, 56, {0}},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        K.DrumVel = C.DrumVel;
        K.Drums = C.Hits < 0;
        for (int B = 0; B < C.Hits; ++B) K.Note(9, 38, C.DrumVel, B * Bar + 960, 60);
        const Esito E = TouchUp(K.Build());
        std::vector<int> Fill;
        int Crash = 0;
        for (const NotaScritta& N : E.On(9)) {
            if (N.Key == 41) Fill.push_back(int(N.Start / Bar));
            if (N.Key != 49) continue;
            ++Crash;
            EXPECT_EQ(N.Vel, C.Vel);
        }
        EXPECT_EQ(Crash, 4);
        EXPECT_EQ(Fill, C.FillBars);
    }
}

TEST(TouchUp, FillsSpanTheBeatOfTheMeter)
{
    KaraokeSong K;
    K.Num = 12;
    K.DenExp = 3;
    const int64_t L = K.BarLength();  // six quarters
    const Esito E = TouchUp(K.Build());
    ASSERT_TRUE(E.Ok) << E.Report;
    std::vector<NotaScritta> Fill;
    for (const NotaScritta& N : E.On(9))
        if (N.Key != 49 && N.Start < L) Fill.push_back(N);
    // A dotted quarter in six steps of 120 ticks, each sounding 90.
    ASSERT_EQ(Fill.size(), 6u);
    for (int I = 0; I < 6; ++I) {
        EXPECT_EQ(Fill[I].Start, L - 720 + I * 120);
        EXPECT_EQ(Fill[I].End, Fill[I].Start + 90);
    }
    // In 4/4 the same fill takes a quarter.
    const Esito Q = TouchUp(KaraokeSong().Build());
    EXPECT_EQ(Q.On(9)[0].Start, Bar - 480);
    EXPECT_EQ(Q.On(9)[1].Start, Bar - 480 + 80);
    // At six ticks a quarter its steps are single ticks: each note ends
    // where the next, of the same key, begins.
    KaraokeSong Grosso;
    Grosso.Ppq = 6;
    const Esito G = TouchUp(Grosso.Build());
    ASSERT_TRUE(G.Ok) << G.Report;
    const auto D = G.On(9);
    ASSERT_GE(D.size(), 2u);
    EXPECT_EQ(D[0], (NotaScritta{9, 38, 40, 18, 19}));
    EXPECT_EQ(D[1], (NotaScritta{9, 38, 46, 19, 20}));
}

TEST(TouchUp, PassingNotesApproachTheNextRootFromASemitoneAway)
{
    using Figure = std::vector<std::pair<int, int>>;
    const Figure Fifth = {{0, 0}, {1, 0}, {2, 7}}, Roots = {{0, 0}, {1, 0}};
    struct Caso {
        const char* What;
        std::vector<int> Roots;
        int BassBase;
        Figure Bass;
        std::vector<int> Keys;  // of the first three passing notes
        int Count;
        int FirstBar = 1;       // of the lyrics
        int FirstPassing = 2;   // the bar of the first passing note
        int BassVel = 90;
        int Vel = 76;
    };
    const Caso Casi[] = {
        // D (26) before C: 24 is nearer than 36, and is approached from 25;
        // C (24) before D: 26, from 25 below.
        {"into the lowest C, from above", {2, 0}, 24, Roots, {25, 25, 25}, 45},
        // A's fifth (40) before C: 36 is nearest, from 35; C's fifth (31)
        // before A: 33, from 32.
        {"from below", {9, 0}, 24, Fifth, {35, 32, 35}, 45},
        // F# (30) before C is as near 24 as 36: the lower, from above.
        {"a tie goes to the lower key", {6, 0}, 24, Roots, {25, 29, 25}, 45},
        {"the same root every bar", {0}, 36, Fifth, {}, 0},
        // The fifths on the third and fourth quarters outnumber the root but
        // lie in the second half; the last of them leads.
        {"the root from the first half only", {0, 5, 7, 9}, 36, {{0, 0}, {2, 7}, {3, 7}}, {44, 47, 40}, 45},
        {"from the first sung bar", {0, 5, 7, 9}, 36, Fifth, {42, 44, 47}, 42, 5, 5},
        // The bar's last note leads, not its first: C 24 24 36 before D
        // approaches 38 from 37.
        {"from the bar's last note", {0, 2}, 24, {{0, 0}, {1, 0}, {2, 12}}, {37, 35, 37}, 45},
        // Root and fifth once each: the lower pitch class is the root, so A
        // with its E reads as E, C with its G as C.
        {"a tie of pitch classes", {0, 9}, 36, {{0, 0}, {1, 7}}, {39, 47, 39}, 45},
        {"a quiet bass: at least velocity 40", {0, 5, 7, 9}, 36, Fifth, {44, 47, 40}, 45, 1, 2, 40, 40},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        K.Roots = C.Roots;
        K.BassBase = C.BassBase;
        K.BassFigure = C.Bass;
        K.FirstBar = C.FirstBar;
        K.BassVel = C.BassVel;
        const Esito E = TouchUp(K.Build());
        const auto Bass = E.On(1);
        ASSERT_EQ(int(Bass.size()), C.Count) << E.Report;
        for (size_t I = 0; I < C.Keys.size(); ++I) EXPECT_EQ(Bass[I].Key, C.Keys[I]) << I;
        if (Bass.empty()) continue;
        EXPECT_EQ(Bass[0].Start, (C.FirstPassing + 1) * Bar - 240);
        EXPECT_EQ(Bass[0].Vel, C.Vel);
    }

    // A bar whose bass already moves in its last eighth gets none.
    KaraokeSong K;
    K.Note(1, 38, 90, 5 * Bar - 240, 100);
    const auto Bass = TouchUp(K.Build()).On(1);
    EXPECT_EQ(Bass.size(), 44u);
    EXPECT_TRUE(std::none_of(Bass.begin(), Bass.end(), [](auto& N) { return N.Start == 5 * Bar - 240; }));
}

TEST(TouchUp, StylesShapeTheAnswersAndThePassingNotes)
{
    const Bytes Song = KaraokeSong().Build();
    // Latin: the answers quieter, the channel's volume 92.
    const Esito L = TouchUp(Song, false, true);
    const auto A = L.On(12);
    ASSERT_EQ(A.size(), 11u);
    EXPECT_EQ(A[0].Vel, 83);
    EXPECT_EQ(A[1].Vel, 77);
    EXPECT_NE(std::find(L.New.begin(), L.New.end(), Decoded{L.Out.Tracks - 1, 0, 0xBC, {7, 92}}), L.New.end());
    // Shuffle: the passing note on the swung eighth, the answers on a guitar.
    const Esito S = TouchUp(Song, true, false);
    EXPECT_EQ(S.On(1)[0].Start, 3 * Bar - 160);
    EXPECT_NE(std::find(S.New.begin(), S.New.end(), Decoded{S.Out.Tracks - 1, 0, 0xCC, {27}}), S.New.end());
}

TEST(TouchUp, AnswersNeedAFreeChannelAndAPauseWithoutTheMelody)
{
    // Every channel of the answer list in use.
    KaraokeSong K;
    for (int Ch : {12, 13, 14, 15, 11, 10, 8, 7}) K.Note(Ch, 80, 60, 0, 100);
    EXPECT_EQ(TouchUp(K.Build()).Report, Rapporto(4, 4, 45, 0));
    // All but channel 7, the last choice.
    KaraokeSong L;
    for (int Ch : {12, 13, 14, 15, 11, 10, 8}) L.Note(Ch, 80, 60, 0, 100);
    EXPECT_EQ(TouchUp(L.Build()).On(7).size(), 11u);
    // A melody note in the first pause takes that answer away; the second
    // pause is still not used, the third is.
    KaraokeSong M;
    M.Note(0, 70, 90, 11 * Bar, 200);
    const Esito E = TouchUp(M.Build());
    EXPECT_EQ(E.Report, Rapporto(4, 4, 45, 1));
    EXPECT_EQ(E.On(12), Figura(0, 12, 65, 33 * Bar));
}

TEST(TouchUp, AnswersFollowTheBassAndFitTheirPause)
{
    const auto Due = [](int Base1, int64_t At1, int Base2, int64_t At2, size_t Cut = 0) {
        auto A = Figura(0, 12, Base1, At1);
        auto B = Figura(1, 12, Base2, At2);
        B.resize(B.size() - Cut);
        A.insert(A.end(), B.begin(), B.end());
        return A;
    };
    struct Caso {
        const char* What;
        std::function<void(KaraokeSong&)> Change;
        std::vector<NotaScritta> Answers;
    };
    const Caso Casi[] = {
        // The first pause, after one syllable in bar 0, comes too early.
        {"an early pause is not answered", [](KaraokeSong& K) { K.FirstBar = 3; K.Text(960, "la"); },
         Due(69, 11 * Bar, 69, 35 * Bar)},
        {"a minor sixth above A# is 70", [](KaraokeSong& K) { K.Roots = {10}; }, Due(70, 9 * Bar, 70, 33 * Bar)},
        {"above B an octave lower", [](KaraokeSong& K) { K.Roots = {11}; }, Due(59, 9 * Bar, 59, 33 * Bar)},
        {"no bass in the bar: the root of the bar before", [](KaraokeSong& K) { K.BassRests = {9, 33}; },
         Due(60, 9 * Bar, 60, 33 * Bar)},
        // The third pause shortened to a bar and a beat after an off-beat
        // syllable: the answer starts on the next beat and loses its last note.
        {"a figure cut short", [](KaraokeSong& K) { K.Text(32 * Bar + 1441, "la").Text(32 * Bar + 4321, "la"); },
         Due(65, 9 * Bar, 65, 32 * Bar + 2400, 1)},
        // A tick shorter, that pause is too short; the one after it is the third.
        {"a pause a tick too short", [](KaraokeSong& K) { K.Text(32 * Bar + 1441, "la").Text(32 * Bar + 4320, "la"); },
         Due(65, 9 * Bar, 67, 34 * Bar + 960)},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.What);
        KaraokeSong K;
        C.Change(K);
        const Esito E = TouchUp(K.Build());
        EXPECT_EQ(E.On(12), C.Answers) << E.Report;
        EXPECT_NE(E.Report.find(" 2 risposte"), std::string::npos) << E.Report;
    }
    // Five pauses: the third answer takes the third figure, then they repeat.
    KaraokeSong K;
    K.Bars = 72;
    auto Attese = Due(65, 9 * Bar, 65, 33 * Bar);
    const auto Terza = Figura(2, 12, 65, 57 * Bar);
    Attese.insert(Attese.end(), Terza.begin(), Terza.end());
    EXPECT_EQ(TouchUp(K.Build()).On(12), Attese);
}

TEST(TouchUp, FailsWithAClearReasonAndWritesNothing)
{
    TempDir D;
    const std::string Kar = D.File("song.kar");
    WriteFile(Kar, KaraokeSong().Build());
    WriteFile(D.File("text.mid"), Bytes{'n', 'o', 't', ' ', 'm', 'i', 'd', 'i'});
    Bytes Zero = KaraokeSong().Build();
    Zero[12] = Zero[13] = 0;  // division 0
    WriteFile(D.File("zero.mid"), Zero);
    struct Caso {
        std::string In, Out, Report;
    };
    const Caso Casi[] = {
        {D.File("missing.mid"), D.File("o1.mid"), "Ritocco: non riesco a leggere le battute del brano."},
        {D.File("text.mid"), D.File("o2.mid"), "Ritocco: non riesco a leggere le battute del brano."},
        {D.File("zero.mid"), D.File("o3.mid"), "Ritocco: non riesco a leggere il MIDI."},
        {Kar, D.File("no/such/folder/o4.mid"), "Ritocco: non riesco a scrivere il MIDI."},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.In);
        std::string Report = "old";
        EXPECT_FALSE(Ritocco(C.In, C.Out, false, false, 1, Report));
        EXPECT_EQ(Report, C.Report);
        EXPECT_FALSE(fs::exists(C.Out));
    }
    std::vector<std::string> Left;
    for (const auto& F : fs::directory_iterator(D.Path())) Left.push_back(F.path().filename().string());
    std::sort(Left.begin(), Left.end());
    EXPECT_EQ(Left, (std::vector<std::string>{"song.kar", "text.mid", "zero.mid"}));
}
