#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/kiv_player_balprefetch.h"
#include "engine/kiv_player_fluidsynth.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::SmfBuilder;
using test::TrackBuilder;
using Names = std::vector<std::string>;

const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string Name(const std::string& Path) { return fs::path(Path).stem().string(); }

// Two quarter notes on a piano.
std::string WriteSong(const std::string& Path)
{
    TrackBuilder M;
    M.Tempo(0, 500000).Program(0, 0, 0).Note(0, 0, 60, 100, 400).Note(80, 0, 64, 100, 400).End(0);
    return SmfBuilder().Format(0).Division(480).Track(M).Write(Path);
}

// A stand-in for the background measurement: records every run (by song
// name), reports 40 %, and returns when the test releases the song (once per
// release; a run that sees the cancel flag then counts as cancelled) or,
// unless Hold is set, as soon as it sees the cancel flag.
class FakeMeasure {
public:
    TMisuraBilanciamento Fn()
    {
        return [this](const void*, const std::string& MidiPath, const std::string&, int, int, TGuadagniCanali&,
                      std::string& Message, uint16_t, const std::string&, const std::string&,
                      const std::function<void(int)>& Progress, bool Background, const std::atomic<bool>* Cancel) {
            EXPECT_TRUE(Background);
            const std::string Song = Name(MidiPath);
            if (Progress) Progress(40);
            std::unique_lock<std::mutex> L(M_);
            Started_.push_back(Song);
            Cv_.notify_all();
            // A safety limit, so that a missing cancel fails the test
            // instead of hanging it.
            const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (;;) {
                if (std::chrono::steady_clock::now() > GiveUp) {
                    Message = "never released";
                    return true;
                }
                if (Released_[Song] > 0) {
                    --Released_[Song];
                    const bool Cut = Cancel && Cancel->load();
                    if (Cut) Cancelled_.push_back(Song);
                    Message = Cut ? "cancelled" : "done";
                    return !Cut;
                }
                if (!Hold_ && Cancel && Cancel->load()) {
                    Cancelled_.push_back(Song);
                    Message = "cancelled";
                    return false;
                }
                Cv_.wait_for(L, std::chrono::milliseconds(1));
            }
        };
    }
    void Release(const std::string& Song, int Times = 1)
    {
        std::lock_guard<std::mutex> L(M_);
        Released_[Song] += Times;
    }
    void SetHold(bool Hold)
    {
        std::lock_guard<std::mutex> L(M_);
        Hold_ = Hold;
    }
    // Waits until the N-th run has started (a safety limit only, no timing).
    bool WaitStarted(size_t N)
    {
        std::unique_lock<std::mutex> L(M_);
        return Cv_.wait_for(L, std::chrono::seconds(20), [&] { return Started_.size() >= N; });
    }
    Names Started()
    {
        std::lock_guard<std::mutex> L(M_);
        return Started_;
    }
    Names Cancelled()
    {
        std::lock_guard<std::mutex> L(M_);
        return Cancelled_;
    }

private:
    std::mutex M_;
    std::condition_variable Cv_;
    Names Started_, Cancelled_;
    std::map<std::string, int> Released_;
    bool Hold_ = false;
};

struct Queue {
    Names Waiting, Deferred;
    bool Busy = false;
};

Queue Snapshot(TFluidSynthEngine& E)
{
    std::lock_guard<std::mutex> L(E.BalLock);
    Queue Q;
    for (const TBalJob& J : E.BalQueue) Q.Waiting.push_back(Name(J.MidiPath));
    for (const TBalJob& J : E.BalDeferred) Q.Deferred.push_back(Name(J.MidiPath));
    Q.Busy = E.BalBusy;
    return Q;
}

bool WaitIdle(TFluidSynthEngine& E)
{
    for (int I = 0; I < 4000; ++I) {
        if (!Snapshot(E).Busy) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TOpzioniMidiFix BalanceOn()
{
    TOpzioniMidiFix O;
    O.ChannelBalance = true;
    return O;
}

// One engine whose background measurement is the stand-in; the engine goes
// first, as its thread calls the stand-in.
struct Rig {
    FakeMeasure Fake;
    std::unique_ptr<TFluidSynthEngine> E = std::make_unique<TFluidSynthEngine>();
    Rig() { E->MisuraAnticipata = Fake.Fn(); }
    ~Rig() { E.reset(); }
};

// Songs A, B, C, D, X in a private folder.
struct BalQueue : ::testing::Test {
    test::TempDir Dir;
    std::map<std::string, std::string> Song;

    void SetUp() override
    {
        for (const char* N : {"A", "B", "C", "D", "X"}) Song[N] = WriteSong(Dir.File(std::string(N) + ".mid"));
    }
    void Enqueue(Rig& R, const std::string& N, bool Append)
    {
        R.E->EnqueueBalanceJob(Song[N], KSoundFont, -1, BalanceOn(), Append);
    }
    void Wait(Rig& R, const std::string& N) { R.E->WaitBalanceJob(Song[N], KSoundFont, -1, -1, 0); }
};

TEST_F(BalQueue, EnqueueKeepsOneJobPerSongAndPutsAChosenSongFirst)
{
    struct Case {
        const char* What;
        const char* Measuring;  // song the thread is measuring before the requests
        std::vector<std::pair<const char*, bool>> Requests;  // song, Append
        Names Runs;       // every measurement run, in order
        Names Cancelled;  // the runs that got the cancel flag
    };
    const std::vector<Case> Cases = {
        {"the same song twice at the end", "B", {{"A", true}, {"A", true}}, {"B", "A"}, {}},
        {"a song already being measured, at the end", "A", {{"A", true}}, {"A"}, {}},
        {"another song first", "B", {{"A", false}}, {"B", "A"}, {"B"}},
        {"the song being measured first", "A", {{"A", false}}, {"A"}, {}},
        {"first replaces what waited", "A", {{"C", true}, {"D", true}, {"B", false}}, {"A", "B"}, {"A"}},
        {"a cancelled song asked for again", "A", {{"B", false}, {"A", true}}, {"A", "B", "A"}, {"A"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Rig R;
        // The measurement in hand sees the cancel flag only once released,
        // so the requests meet it still running.
        R.Fake.SetHold(true);
        Enqueue(R, C.Measuring, false);
        ASSERT_TRUE(R.Fake.WaitStarted(1));
        for (const auto& [S, Append] : C.Requests) Enqueue(R, S, Append);
        for (const char* N : {"A", "B", "C", "D"}) R.Fake.Release(N, 5);
        ASSERT_TRUE(WaitIdle(*R.E));
        EXPECT_EQ(R.Fake.Started(), C.Runs);
        EXPECT_EQ(R.Fake.Cancelled(), C.Cancelled);
    }
}

TEST_F(BalQueue, TheSongMeasuredLastCountsAsDoneOnlyWhileInHand)
{
    Rig R;
    R.Fake.Release("C", 2);
    R.Fake.Release("A");
    Enqueue(R, "C", false);
    ASSERT_TRUE(WaitIdle(*R.E));
    // A new thread starts for A; C, measured by the thread before, is asked
    // for again at once.
    Enqueue(R, "A", false);
    Enqueue(R, "C", true);
    ASSERT_TRUE(WaitIdle(*R.E));
    EXPECT_EQ(R.Fake.Started(), (Names{"C", "A", "C"}));
}

TEST_F(BalQueue, NothingIsQueuedWhenTheBalanceWillNotRunInTheBackground)
{
    Rig R;
    struct Case {
        const char* What;
        TOpzioniMidiFix Opts;
        std::string Song, SoundFont;
        const char* NoDsp;
    };
    TOpzioniMidiFix Off = BalanceOn();
    Off.ChannelBalance = false;
    TOpzioniMidiFix Rearranged = BalanceOn();
    Rearranged.MidiRearrange = true;
    Rearranged.MidiStyle = 3;
    const std::vector<Case> Cases = {
        {"balance off", Off, Song["A"], KSoundFont, nullptr},
        {"re-arranged song (keyed balance)", Rearranged, Song["A"], KSoundFont, nullptr},
        {"KIV_NODSP set", BalanceOn(), Song["A"], KSoundFont, "1"},
        {"missing song", BalanceOn(), Dir.File("none.mid"), KSoundFont, nullptr},
        {"missing SoundFont", BalanceOn(), Song["A"], Dir.File("none.sf2"), nullptr},
        {"no song", BalanceOn(), "", KSoundFont, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        test::Ambiente NoDsp("KIV_NODSP", C.NoDsp);
        R.E->EnqueueBalanceJob(C.Song, C.SoundFont, -1, C.Opts, false);
        R.E->EnqueueBalanceJob(C.Song, C.SoundFont, -1, C.Opts, true);
        EXPECT_FALSE(R.E->BalThread);
        EXPECT_TRUE(Snapshot(*R.E).Waiting.empty());
    }
    // The same song with the balance on is queued: the cases above differ
    // from it in one thing each.
    R.Fake.Release("A");
    Enqueue(R, "A", false);
    ASSERT_TRUE(WaitIdle(*R.E));
    EXPECT_EQ(R.Fake.Started(), Names{"A"});
}

TEST_F(BalQueue, PlayWaitsForItsOwnSongAndPutsTheOthersBackWithTheOneInHandFirst)
{
    struct Case {
        const char* What;
        Names Queued;         // the first is being measured when Play comes
        const char* Play;
        bool Reports;         // Play's wait shows the measurement's progress
        Names DeferredAfter;  // set aside when the wait returns
        Names Runs;           // every run, the requeued ones included
    };
    const std::vector<Case> Cases = {
        {"Play's song in hand, two behind it", {"A", "C", "D"}, "A", true, {"C", "D"}, {"A", "C", "C", "D"}},
        {"a song never queued", {"A", "C"}, "X", false, {"A", "C"}, {"A", "A", "C"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Rig R;
        std::vector<int> Reports;
        // The first report comes at once; the song in hand then finishes.
        R.E->OnProgress = [&](int Pct) {
            Reports.push_back(Pct);
            R.Fake.Release(C.Queued[0]);
        };
        for (size_t I = 0; I < C.Queued.size(); ++I) Enqueue(R, C.Queued[I], I > 0);
        ASSERT_TRUE(R.Fake.WaitStarted(1));

        Wait(R, C.Play);
        const Queue After = Snapshot(*R.E);
        EXPECT_FALSE(After.Busy) << "the thread has ended when Play measures";
        EXPECT_TRUE(After.Waiting.empty());
        EXPECT_EQ(After.Deferred, C.DeferredAfter);
        EXPECT_EQ(!Reports.empty(), C.Reports);
        for (int Pct : Reports) EXPECT_EQ(Pct, 40);

        for (const char* N : {"A", "C", "D"}) R.Fake.Release(N, 5);
        R.E->RequeueDeferredJobs();
        ASSERT_TRUE(WaitIdle(*R.E));
        EXPECT_TRUE(Snapshot(*R.E).Deferred.empty());
        EXPECT_EQ(R.Fake.Started(), C.Runs);
    }
}

TEST_F(BalQueue, SongsLeavingThePlaylistLeaveTheQueue)
{
    struct Case {
        const char* What;
        Names Playlist;
        Names Runs, Cancelled;
    };
    const std::vector<Case> Cases = {
        {"all stay", {Song["A"], Song["C"], Song["D"]}, {"A", "C", "D"}, {}},
        {"a waiting song goes", {Song["A"], Song["D"]}, {"A", "D"}, {}},
        {"the song in hand goes", {Song["C"], Song["D"]}, {"A", "C", "D"}, {"A"}},
        {"the list is emptied", {}, {"A"}, {"A"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        Rig R;
        Enqueue(R, "A", false);
        Enqueue(R, "C", true);
        Enqueue(R, "D", true);
        ASSERT_TRUE(R.Fake.WaitStarted(1));
        R.E->KeepBalanceJobs(C.Playlist);
        for (const char* N : {"A", "C", "D"}) R.Fake.Release(N);
        ASSERT_TRUE(WaitIdle(*R.E));
        EXPECT_EQ(R.Fake.Started(), C.Runs);
        EXPECT_EQ(R.Fake.Cancelled(), C.Cancelled);
    }

    // Also the songs set aside while Play waits.
    Rig R;
    Enqueue(R, "A", false);
    Enqueue(R, "C", true);
    ASSERT_TRUE(R.Fake.WaitStarted(1));
    Wait(R, "X");
    ASSERT_EQ(Snapshot(*R.E).Deferred, (Names{"A", "C"}));
    R.E->KeepBalanceJobs({Song["C"]});
    EXPECT_EQ(Snapshot(*R.E).Deferred, Names{"C"});
}

TEST_F(BalQueue, DestroyingTheEngineCancelsTheSongInHandAndMeasuresNothingMore)
{
    Rig R;
    R.Fake.Release("C");  // would run at once if it were left in the queue
    Enqueue(R, "A", false);
    Enqueue(R, "C", true);
    ASSERT_TRUE(R.Fake.WaitStarted(1));
    R.E.reset();
    EXPECT_EQ(R.Fake.Started(), Names{"A"});
    EXPECT_EQ(R.Fake.Cancelled(), Names{"A"});
}

TEST(BalQueueJobs, SameJobComparesAbsolutePathsKitGuideAndMutes)
{
    const std::string Here = fs::current_path().string();
    const TBalJob Base{true, "song.mid", "font.sf2", -1, 3, 0x0010};
    struct Case {
        const char* What;
        TBalJob Other;
        bool Same;
    };
    const std::vector<Case> Cases = {
        {"the same, made absolute", {false, Here + "/song.mid", Here + "/font.sf2", -1, 3, 0x0010}, true},
        {"letter case differs", {true, "Song.mid", "font.sf2", -1, 3, 0x0010}, false},
        {"another SoundFont", {true, "song.mid", "other.sf2", -1, 3, 0x0010}, false},
        {"another kit", {true, "song.mid", "font.sf2", 8, 3, 0x0010}, false},
        {"another guide", {true, "song.mid", "font.sf2", -1, 2, 0x0010}, false},
        {"other mutes", {true, "song.mid", "font.sf2", -1, 3, 0x0011}, false},
    };
    for (const Case& C : Cases) EXPECT_EQ(SameBalJob(Base, C.Other), C.Same) << C.What;
}

// Through the real measurement: the song that follows is measured in the
// background while the first plays, and Play of a queued song finds the
// thread done with it.
TEST(BalQueueReal, TheFollowingSongIsMeasuredAndPlayGoesOn)
{
    test::TempDir Dir;
    const std::string A = WriteSong(Dir.File("A.mid"));
    const std::string C = WriteSong(Dir.File("C.mid"));
    test::TOfflineDriver Out;
    TFluidSynthEngine E;
    E.UscitaEsterna = &Out;
    E.MidiFixOptions = BalanceOn();
    E.EnqueueBalanceJob(A, KSoundFont, -1, E.MidiFixOptions, false);
    E.EnqueueBalanceJob(C, KSoundFont, -1, E.MidiFixOptions, true);
    ASSERT_TRUE(E.BalThread);
    ASSERT_TRUE(E.Play(A, KSoundFont, 0, false, false)) << E.LastError;
    EXPECT_TRUE(E.BalanceActive);
    ASSERT_TRUE(WaitIdle(E));
    std::lock_guard<std::mutex> L(E.BalLock);
    EXPECT_TRUE(E.BalQueue.empty());
    EXPECT_TRUE(E.BalDeferred.empty());
    EXPECT_EQ(Name(E.BalCurrent.MidiPath), "C") << "the song after the one played was measured last";
}

} // namespace
} // namespace kiv
