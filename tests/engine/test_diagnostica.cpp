/*
 * Checks the diagnostic logs and the smoothness monitor by running them on temporary folders and
 * reading back the files they write. The step log is opened and closed through free functions, so
 * its state outlives a test and the fixture closes it. For the monitor, block times go into a
 * TMonitorAudio, which sums them up by the second; TMonitorTick takes that summary together with
 * the song position and writes what it finds to a TStutterLog. Clock values are passed in as
 * arguments, so seconds of playback are tested without waiting. A healthy run must leave no
 * stutter file, which is why several tests check that the file is absent.
 */
#include "engine/kiv_player_diagnostica.h"

#include "model/kiv_player_comune.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;


std::vector<std::string> Righe(const fs::path& File)
{
    // A file that cannot be opened gives an empty list. Tests that expect no line rely on this,
    // since the log may not exist at all.
    std::ifstream In(File);
    std::vector<std::string> R;
    for (std::string L; std::getline(In, L);)
        R.push_back(L);
    return R;
}

std::string Contenuto(const fs::path& File)
{
    // Binary mode keeps zero bytes and line ends as they are, so two files compare equal only byte
    // for byte.
    std::ifstream In(File, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

class StepLog : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test early. Otherwise the log would stay open,
    // pointing into a folder of a finished test.
    void TearDown() override { ChiudiDebugLog(); }
    test::TempDir Dir;
    fs::path Log() const { return Dir.Path() / "kiv-debug.log"; }
};

TEST_F(StepLog, WithoutKivDebugNothingIsCreatedAndNothingWritten)
{
    // A null value and an empty one must both leave the log off. The cast gives the two entries
    // one type; without it the type of the braced list could not be deduced.
    for (const char* Value : {static_cast<const char*>(nullptr), ""}) {
        test::Ambiente Env("KIV_DEBUG", Value);
        EXPECT_FALSE(ApriDebugLog(Dir.Path()));
        EXPECT_FALSE(DebugOn());
        DebugLog("Play: inizio");
        DebugLogEvery("Timer", 1);
        // The source does not exist, but with the log off not even the note of a failed copy may
        // appear.
        CopiaMidiPreparato(Dir.Path() / "missing.mid");
        EXPECT_FALSE(fs::exists(Log()));
        EXPECT_FALSE(fs::exists(Dir.Path() / "kiv-debug-prepared.mid"));
    }
}

TEST_F(StepLog, NumberedLinesCarryTheMillisecondsSinceOpenAndAnOkLine)
{
    test::Ambiente Env("KIV_DEBUG", "1");
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));
    EXPECT_TRUE(DebugOn());
    DebugLog("Play: inizio");
    DebugLog("Play: dopo MidiFix");
    ChiudiDebugLog();
    // Must leave no trace: the four lines counted below belong to the two calls made before the
    // close.
    DebugLog("after close");

    auto R = Righe(Log());
    ASSERT_EQ(R.size(), 4u);
    // regex_match has to fit the whole line, so text after the closing > would fail too. The
    // elapsed milliseconds vary from run to run and are matched only as digits.
    EXPECT_TRUE(std::regex_match(R[0], std::regex(R"(1 t=\d+ Play: inizio >)"))) << R[0];
    EXPECT_EQ(R[1], "1 ok");
    EXPECT_TRUE(std::regex_match(R[2], std::regex(R"(2 t=\d+ Play: dopo MidiFix >)"))) << R[2];
    EXPECT_EQ(R[3], "2 ok");
}

TEST_F(StepLog, ASecondStartEmptiesTheLogAndCountsAgain)
{
    test::Ambiente Env("KIV_DEBUG", "yes");
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));
    DebugLog("first run");
    // Opened again without a close in between: the first run's lines must go and the numbering
    // must restart at 1.
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));
    DebugLog("second run");
    ChiudiDebugLog();
    auto R = Righe(Log());
    ASSERT_EQ(R.size(), 2u);
    EXPECT_TRUE(std::regex_match(R[0], std::regex(R"(1 t=\d+ second run >)"))) << R[0];
}

TEST_F(StepLog, ConcurrentWritersNeverSplitTheTwoLinesOfACall)
{
    test::Ambiente Env("KIV_DEBUG", "1");
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));
    constexpr int Threads = 8, Calls = 300;
    std::vector<std::thread> Pool;
    // Holds the workers in a spin until the pool is complete, so that their calls really overlap
    // instead of running one thread after the other.
    std::atomic<bool> Go{false};
    for (int T = 0; T < Threads; ++T)
        Pool.emplace_back([T, &Go] {
            while (!Go.load()) {
            }
            // The tail of 0 to 49 x characters varies the line length, so that pieces of two mixed
            // lines would not fit the pattern by chance.
            for (int I = 0; I < Calls; ++I)
                DebugLog("worker " + std::to_string(T) + " step " + std::to_string(I) +
                         std::string(static_cast<size_t>(I % 50), 'x'));
        });
    Go.store(true);
    for (auto& Th : Pool)
        Th.join();
    ChiudiDebugLog();

    auto R = Righe(Log());
    // 8 workers with 300 calls of two lines give 4800 lines; a lost or split line changes the
    // count.
    ASSERT_EQ(R.size(), static_cast<size_t>(2 * Threads * Calls));
    // The step number expected next from each worker.
    std::vector<int> Next(Threads, 0);
    const std::regex First(R"((\d+) t=\d+ worker (\d+) step (\d+)x* >)");
    for (size_t K = 0; K < R.size(); K += 2) {
        std::smatch M;
        ASSERT_TRUE(std::regex_match(R[K], M, First)) << R[K];
        const std::string N = std::to_string(K / 2 + 1);
        EXPECT_EQ(M[1].str(), N);
        EXPECT_EQ(R[K + 1], N + " ok");
        // Each worker's calls appear in its own order.
        const int T = std::stoi(M[2].str());
        EXPECT_EQ(std::stoi(M[3].str()), Next[T]++);
    }
}

TEST_F(StepLog, EveryNthCallOfTheSampledTraceIsWritten)
{
    test::Ambiente Env("KIV_DEBUG", "1");
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));
    for (int I = 0; I < 7; ++I)
        DebugLogEvery("Timer: tick", 3);
    ChiudiDebugLog();
    auto R = Righe(Log());
    ASSERT_EQ(R.size(), 4u); // calls 3 and 6
    // Calls that are passed over take no number: the sixth call is written as step 2.
    EXPECT_TRUE(std::regex_match(R[2], std::regex(R"(2 t=\d+ Timer: tick >)"))) << R[2];
}

TEST_F(StepLog, PreparedSongIsCopiedBesideTheLogOrTheFailureIsNoted)
{
    test::Ambiente Env("KIV_DEBUG", "1");
    ASSERT_TRUE(ApriDebugLog(Dir.Path()));
    const fs::path Song = Dir.Path() / "prepared.mid";
    {
        // The length is given because the text contains zero bytes; built from the bare literal,
        // the string would end after MThd. The unnamed stream closes at the end of the statement,
        // so the file is complete before it is copied.
        std::ofstream(Song, std::ios::binary) << std::string("MThd\0\0\0\6\0\0\0\1\1\xE0", 14);
    }
    CopiaMidiPreparato(Song);
    CopiaMidiPreparato(Dir.Path() / "gone.mid");
    ChiudiDebugLog();

    EXPECT_EQ(Contenuto(Dir.Path() / "kiv-debug-prepared.mid"), Contenuto(Song));
    auto R = Righe(Log());
    // Both notes are single lines, with neither a step number nor an ok line.
    ASSERT_EQ(R.size(), 2u);
    EXPECT_EQ(R[0], "copiato file MIDI preparato: " + Song.string());
    EXPECT_EQ(R[1], "copia file MIDI preparato fallita");
}

TEST_F(StepLog, WritersNeverThrowWhereNothingCanBeWritten)
{
    test::Ambiente Env("KIV_DEBUG", "1");
    // A regular file in place of the folder: no file can be made below it,
    // whoever runs the test.
    const fs::path NotAFolder = Dir.Path() / "plain";
    std::ofstream(NotAFolder) << "x";

    EXPECT_NO_THROW({
        EXPECT_FALSE(ApriDebugLog(NotAFolder));
        DebugLog("dropped");
        CopiaMidiPreparato(NotAFolder);
    });
    // KIV_DEBUG is set here, yet a log that could not be opened counts as off.
    EXPECT_FALSE(DebugOn());

    TStutterLog Stutter(NotAFolder / "kiv-stutter.log");
    EXPECT_NO_THROW(Stutter.Scrivi("GAP tick in ritardo 200 ms", 0));
    // One failed write is enough to stop the stutter log.
    EXPECT_TRUE(Stutter.Fermato());

    // GstLog puts its file under HOME, so a regular file there makes its open fail as well.
    test::Ambiente Home("HOME", NotAFolder.c_str());
    EXPECT_NO_THROW(GstLog("Open: inizio"));
}

TEST(DebugSkip, LettersAreCaseSensitiveAndReadAtEveryCall)
{
    {
        test::Ambiente Env("KIV_SKIP", "LS");
        EXPECT_TRUE(DebugSkip('L'));
        EXPECT_TRUE(DebugSkip('S'));
        EXPECT_FALSE(DebugSkip('C'));
        EXPECT_FALSE(DebugSkip('l'));
        // Needs an answer of its own: a search such as strchr would find the end of the string and
        // report a match.
        EXPECT_FALSE(DebugSkip('\0'));
        // Changes the variable behind Env's back. The next calls must see the new letter, so the
        // value may not be kept from an earlier call.
        setenv("KIV_SKIP", "C", 1);
        EXPECT_TRUE(DebugSkip('C'));
        EXPECT_FALSE(DebugSkip('L'));
    }
    test::Ambiente Off("KIV_SKIP", nullptr);
    EXPECT_FALSE(DebugSkip('L'));
}

TEST(GstLog, AppendsLinesWithALocalTimeStamp)
{
    test::TempDir Dir;
    test::Ambiente Home("HOME", Dir.Path().c_str());
    GstLog("Open: inizio");
    GstLog("Open: playbin creato");
    auto R = Righe(Dir.Path() / "kiv-gst-debug.log");
    ASSERT_EQ(R.size(), 2u);
    const std::regex Stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} Open: playbin creato)");
    EXPECT_TRUE(std::regex_match(R[1], Stamp)) << R[1];
}

// ---------------------------------------------------------------------------
// Smoothness monitor

constexpr int64_t Block512Us = 512 * 1000000 / 44100; // 11609

TEST(AudioMonitor, SummaryComesAfterOneSecondOfBlocks)
{
    TMonitorAudio A;
    TRiepilogoAudio R;
    // 86 blocks of 11609 us make 998374 us, just short of a second, so no summary is ready yet.
    // The 87th brings the sum to 1009983 us.
    for (int I = 0; I < 86; ++I)
        A.Registra(1000 + I, 200, 300, 1500, Block512Us);
    EXPECT_FALSE(A.UltimoRiepilogo(R));
    A.Registra(1000, 200, 300, Block512Us + 1, Block512Us); // the 87th, and late
    ASSERT_TRUE(A.UltimoRiepilogo(R));
    EXPECT_EQ(R.Generazione, 1u);
    EXPECT_EQ(R.Blocks, 87);
    EXPECT_EQ(R.Late, 1);
    EXPECT_EQ(R.BlockUs, Block512Us);
    // The last block of the loop has the highest value, 1000 + 85.
    EXPECT_EQ(R.Synth1Max, 1085);
    // The sum is 86000 + 3655 + 1000 = 90655, and divided by 87 in whole numbers it gives 1042.
    EXPECT_EQ(R.Synth1Avg, (86 * 1000 + 85 * 86 / 2 + 1000) / 87);
    EXPECT_EQ(R.Synth2Avg, 200);
    EXPECT_EQ(R.DspMax, 300);
    EXPECT_EQ(R.TotalMax, Block512Us + 1);

    // The window starts again: the next summary knows nothing of the last.
    for (int I = 0; I < 87; ++I)
        A.Registra(10, 20, 30, 40, Block512Us);
    ASSERT_TRUE(A.UltimoRiepilogo(R));
    EXPECT_EQ(R.Generazione, 2u);
    EXPECT_EQ(R.Late, 0);
    EXPECT_EQ(R.TotalMax, 40);
}

TEST(AudioMonitor, ReaderNeverSeesATornSummary)
{
    // Every block is a one-second window whose fields all equal K, so any
    // mixture of two summaries shows as unequal fields.
    TMonitorAudio A;
    std::atomic<bool> Done{false};
    std::thread Audio([&] {
        for (int64_t K = 1; K <= 200000; ++K)
            A.Registra(K, K, K, K, 1000000);
        Done.store(true);
    });
    int64_t Seen = 0, Last = 0;
    // A mismatch is kept as text and checked after the join. A failing ASSERT inside the loop
    // would return while the thread is still joinable, and its destructor would end the program.
    std::string Torn;
    for (bool Finished = false; !Finished && Torn.empty();) {
        // Read before the summary, so that one more read follows after the writer has finished.
        // Even if the writer is done before the loop starts, Seen still reaches 1.
        Finished = Done.load();
        TRiepilogoAudio R;
        if (!A.UltimoRiepilogo(R))
            continue;
        ++Seen;
        const int64_t K = R.TotalMax;
        // Block K closes window K, so the generation must equal K as well. The same summary may be
        // read twice, hence only a K below Last is an error.
        if (R.Blocks != 1 || R.Synth1Avg != K || R.Synth1Max != K || R.Synth2Avg != K || R.Synth2Max != K ||
            R.DspAvg != K || R.DspMax != K || static_cast<int64_t>(R.Generazione) != K || K < Last)
            Torn = "summary " + std::to_string(K) + " mixed with another (generation " +
                   std::to_string(R.Generazione) + ", synth1 " + std::to_string(R.Synth1Avg) + ")";
        Last = K;
    }
    Audio.join();
    EXPECT_EQ(Torn, "");
    EXPECT_GT(Seen, 0);
}

// The GUI side with its own stutter file and clock.
class TickMonitor : public ::testing::Test {
protected:
    test::TempDir Dir;
    // The members depend on their order: File is built from Dir, and Log from File.
    fs::path File = Dir.Path() / "kiv-stutter.log";
    TStutterLog Log{File};
    TMonitorAudio Audio;
    // The decimal separator for the ratio, as in 0,85.
    TMonitorTick Tick{","};
    uint64_t Now = 100000;

    // A tick WallMs after the previous one, at tick T. At 480 ticks a quarter
    // and 125 bpm one tick is one millisecond of music.
    void Passo(uint64_t WallMs, int64_t T, int64_t GuiMs = 3, double Bpm = 125)
    {
        // The clock moves first, so position T is reported at the new time. The flag false means
        // that the song is not paused.
        Now += WallMs;
        Tick.Monitora(Audio, Log, T, Bpm, 480, false, GuiMs, Now);
    }

    // Returns the lines since the file was created, not just the new ones, so counts add up over a
    // test. The check for an empty list is needed because erasing from an empty vector is
    // undefined.
    std::vector<std::string> Problemi()
    {
        auto R = Righe(File);
        if (!R.empty())
            R.erase(R.begin()); // session header
        return R;
    }
};

TEST_F(TickMonitor, HeavyOrLateAudioSecondsAreLoggedOnce)
{
    struct Caso {
        int64_t WorstUs;
        int64_t LateBlocks;
        const char* Expected; // nullptr = no line
    };
    // The percentage is cut, not rounded: 9500 of 11609 us is 81.8 and prints as 81. At 9000 us,
    // 77 percent, the second counts as good enough and gives no line.
    const Caso Casi[] = {
        {9500, 0, "AUDIO 87 blocchi, in ritardo 0, peggiore 81% del tempo (11609 us) | "
                  "sint1 media/max 4000/4000 us, sint2 0/0 us, DSP 500/500 us"},
        {9000, 0, nullptr},
        {12000, 1, "AUDIO 87 blocchi, in ritardo 1, peggiore 103% del tempo (11609 us) | "
                   "sint1 media/max 4000/4000 us, sint2 0/0 us, DSP 500/500 us"},
    };
    for (const auto& C : Casi) {
        test::TempDir D;
        TStutterLog L(D.Path() / "s.log");
        TMonitorAudio A;
        TMonitorTick M(",");
        // The slow block sits in the middle of the window, so it shows only if the peak is kept
        // while later, shorter blocks arrive.
        for (int I = 0; I < 87; ++I)
            A.Registra(4000, 0, 500, I == 40 ? C.WorstUs : 5000, Block512Us);
        M.Monitora(A, L, 0, 120, 480, false, 1, 1000);
        M.Monitora(A, L, 0, 120, 480, false, 1, 1025); // same summary: not again
        auto R = Righe(D.Path() / "s.log");
        if (!C.Expected) {
            EXPECT_TRUE(R.empty()) << C.WorstUs;
            continue;
        }
        ASSERT_EQ(R.size(), 2u) << C.WorstUs;
        EXPECT_EQ(R[0].rfind("--- sessione ", 0), 0u) << R[0];
        EXPECT_TRUE(std::regex_match(R[1], std::regex(R"(\d{2}:\d{2}:\d{2} brano 0:00 (.*))")));
        // 12 is the length of " brano 0:00 ", so the comparison starts at the message itself.
        EXPECT_EQ(R[1].substr(R[1].find(" brano 0:00 ") + 12), C.Expected);
    }
}

TEST_F(TickMonitor, PlaybackInStepWithTheClockLogsNothing)
{
    int64_t T = 0;
    Passo(0, T);
    for (int I = 0; I < 40; ++I)
        Passo(100, T += (100));
    EXPECT_FALSE(fs::exists(File));
}

TEST_F(TickMonitor, SlowPlaybackLogsTheRatioWithTheSystemSeparator)
{
    int64_t T = 0;
    Passo(0, T);
    // Ten steps give 850 ms of music in 1000 ms, a ratio of 0.85. The single 12 ms tick must
    // appear as the GUI maximum.
    for (int I = 0; I < 10; ++I)
        Passo(100, T += (85), I == 4 ? 12 : 3);
    auto R = Problemi();
    ASSERT_EQ(R.size(), 1u);
    EXPECT_NE(R[0].find(" ritmo 0,85 (1.00 = reale), GUI max 12 ms LENTO"), std::string::npos) << R[0];
    // Position: 850 ms of music.
    EXPECT_NE(R[0].find(" brano 0:00 "), std::string::npos) << R[0];

    // 1150 ms of music in a second. The GUI maximum is back at 3 ms, because the 12 ms belonged to
    // the window already reported.
    for (int I = 0; I < 10; ++I)
        Passo(100, T += (115));
    R = Problemi();
    ASSERT_EQ(R.size(), 2u);
    EXPECT_NE(R[1].find(" ritmo 1,15 (1.00 = reale), GUI max 3 ms VELOCE"), std::string::npos) << R[1];
}

TEST_F(TickMonitor, LateTickLogsAGapWithItsDuration)
{
    int64_t T = (65000); // 1:05 into the song
    Passo(0, T);
    // Music and clock both advance by 200 ms, so the ratio is perfect; only the distance between
    // the two ticks is reported.
    Passo(200, T += (200), 17);
    auto R = Problemi();
    ASSERT_EQ(R.size(), 1u);
    EXPECT_TRUE(std::regex_match(R[0], std::regex(R"(\d{2}:\d{2}:\d{2} brano 1:05 GAP tick in ritardo 200 ms \(GUI nel tick 17 ms\))")))
        << R[0];
}

TEST_F(TickMonitor, SeeksPausesAndTempoChangesStartTheMeasureAgain)
{
    int64_t T = 0;
    Passo(0, T);
    // Half a second at 0.85 is too short for a verdict. If the jump did not restart the measure,
    // the stretches would add up to a second and a line would appear.
    for (int I = 0; I < 5; ++I)
        Passo(100, T += (85));
    // A jump forward of ten seconds is not slow or fast playback.
    Passo(100, T += (10000));
    for (int I = 0; I < 5; ++I)
        Passo(100, T += (85));
    // A seek backward takes a new reference.
    Passo(100, T = (1000));
    for (int I = 0; I < 5; ++I)
        Passo(100, T += (85));
    // Pause, then a new tempo.
    Tick.Monitora(Audio, Log, T, 125, 480, true, 1, Now += 100);
    for (int I = 0; I < 5; ++I)
        Passo(100, T += (85));
    // The first step at 250 bpm becomes the new reference, so its own 10 ticks are not measured.
    Passo(100, T += 10, 3, 250);
    // At 250 bpm a millisecond holds two ticks, so 170 ticks are 85 ms of music. Nine steps cover
    // 900 ms, still short of a second.
    for (int I = 0; I < 9; ++I)
        Passo(100, T += 170, 3, 250);
    EXPECT_FALSE(fs::exists(File));
    // One more step at the new tempo completes a second of slow playback.
    Passo(100, T += 170, 3, 250);
    ASSERT_EQ(Problemi().size(), 1u);
}

// A new stream renders a first block, then the sound server takes half a
// second or more before it pulls steadily: playback starts there.
TEST_F(TickMonitor, TheWaitForANewStreamIsNotSlowPlayback)
{
    struct Caso {
        const char* Name;
        int64_t FirstBlock;    // ms of music before the wait
        int WaitTicks;         // 25 ms GUI ticks with the position standing
        int64_t Burst;         // ms of music in the tick that sees the stream start
        int Every;             // afterwards the position moves every Every ticks...
        int64_t PerTick;       // ...by this many ms of music per tick
        const char* Expected;  // nullptr = no line
    } Casi[] = {
        {"one block, then 1.6 s", 12, 64, 25, 1, 25, nullptr},
        {"no block, then half a second", 0, 20, 25, 1, 25, nullptr},
        {"a burst filling the server's buffer", 12, 20, 200, 1, 25, nullptr},
        {"pulled 50 ms at a time", 12, 20, 50, 2, 25, nullptr},
        {"then really slow", 12, 20, 60, 1, 21, " ritmo 0,84 (1.00 = reale), GUI max 3 ms LENTO"},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Name);
        // Without this, lines of the previous case would still be in the file that Problemi reads.
        fs::remove(File);
        TStutterLog L(File);
        TMonitorTick M(",");
        uint64_t T0 = 1000;
        int64_t T = 0;
        // Shadows the fixture's Tick and advances music and clock together by one GUI tick. The
        // two additions change different variables, so the order in which arguments are evaluated
        // does not matter.
        auto Tick = [&](int64_t Music) { M.Monitora(Audio, L, T += Music, 125, 480, false, 3, T0 += 25); };
        M.Monitora(Audio, L, T, 125, 480, false, 3, T0);
        Tick(C.FirstBlock);
        for (int I = 0; I < C.WaitTicks; ++I) Tick(0);
        Tick(C.Burst);
        // 80 ticks of 25 ms give two full seconds. With Every at 2, the position stands on odd
        // ticks and moves 50 ms on even ones, which still averages 1.00.
        for (int I = 1; I <= 80; ++I) Tick(I % C.Every == 0 ? C.Every * C.PerTick : 0);  // two seconds
        const std::vector<std::string> R = Problemi();
        if (!C.Expected) {
            // The message is evaluated only when the check fails, and then R has a first element.
            EXPECT_TRUE(R.empty()) << R.front();
            continue;
        }
        // Two seconds at 21 ms of music per 25 ms tick give two lines of 0,84. Had the wait been
        // counted, the first ratio would be lower.
        ASSERT_EQ(R.size(), 2u);
        EXPECT_NE(R[0].find(C.Expected), std::string::npos) << R[0];
    }
}

TEST_F(TickMonitor, AStallInTheLastSecondBeforeStopIsLogged)
{
    // The verdict at Stop looks back over about a second. With 24 stalled ticks, 600 ms stand
    // still and 400 ms play, hence 0,40; time since the stall began would alone give 0.
    struct Caso {
        const char* Name;
        int Steady;     // 25 ms ticks of music in step with the clock
        int Stalled;    // 25 ms ticks with the position standing, then Stop
        const char* Expected;  // nullptr = no line
    } Casi[] = {
        {"stopped while playing well", 60, 0, nullptr},
        {"stopped 600 ms into a stall", 40, 24, " ritmo 0,40 (1.00 = reale), GUI max 3 ms LENTO"},
        {"a stall of 300 ms before Stop", 40, 12, " ritmo 0,70 (1.00 = reale), GUI max 3 ms LENTO"},
        {"stopped after a quarter second", 10, 0, nullptr},
        {"stopped before the stream started", 0, 40, nullptr},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Name);
        fs::remove(File);
        TStutterLog L(File);
        TMonitorTick M(",");
        uint64_t T0 = 1000;
        int64_t T = 0;
        M.Monitora(Audio, L, T, 125, 480, false, 3, T0);
        for (int I = 0; I < C.Steady; ++I) M.Monitora(Audio, L, T += 25, 125, 480, false, 3, T0 += 25);
        for (int I = 0; I < C.Stalled; ++I) M.Monitora(Audio, L, T, 125, 480, false, 3, T0 += 25);
        // Stop comes before the stall has filled a second of its own, so this call has to deliver
        // the pending verdict.
        M.Concludi(L, T, 125, 480, T0 += 5);
        const std::vector<std::string> R = Problemi();
        if (!C.Expected) {
            EXPECT_TRUE(R.empty()) << R.front();
            continue;
        }
        ASSERT_EQ(R.size(), 1u);
        EXPECT_NE(R[0].find(C.Expected), std::string::npos) << R[0];
        // Stop forgets the reference: the next song starts a measure of its own.
        M.Monitora(Audio, L, 0, 125, 480, false, 3, T0 += 25);
        M.Monitora(Audio, L, 25, 125, 480, false, 3, T0 += 25);
        EXPECT_EQ(Problemi().size(), 1u);
    }
}

TEST_F(TickMonitor, StutterLogStopsAtItsBudgetAndANewRunAddsASession)
{
    const std::string Text(970, 'x'); // 1000 characters with the allowance
    for (int I = 0; I < 1200; ++I)
        Log.Scrivi(Text, 0);
    EXPECT_TRUE(Log.Fermato());
    auto R = Righe(File);
    // The header and the lines until the count passed a million.
    EXPECT_EQ(R.size(), 1u + 1001u);

    // The new object starts with a fresh budget although the file is already full by the old one's
    // count, and it appends instead of emptying the file.
    TStutterLog Next(File);
    Next.Scrivi("GAP tick in ritardo 160 ms (GUI nel tick 2 ms)", 61000);
    R = Righe(File);
    ASSERT_EQ(R.size(), 1004u);
    EXPECT_EQ(R[1002].rfind("--- sessione ", 0), 0u);
    EXPECT_NE(R[1003].find(" brano 1:01 GAP tick"), std::string::npos) << R[1003];
}

} // namespace
} // namespace kiv
