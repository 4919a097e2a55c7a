// The media player over the real GStreamer: media made by GStreamer itself in
// the test, opened, played, paused, sought, transposed, read as pictures,
// and heard through the test sound server.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_gst.h"
#include "engine/kiv_player_gstlib.h"
#include "tests/fixtures/kiv_test_sanitizer.h"
#include "tests/engine/kiv_test_gst.h"
#include "tests/fixtures/kiv_test_audio.h"
#include "tests/fixtures/kiv_test_media.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

using test::PitchOf;
using test::TempDir;

void Sleep(int Ms) { std::this_thread::sleep_for(std::chrono::milliseconds(Ms)); }

// Waits (bounded) until Cond holds; the bound only stops a broken run.
bool WaitFor(const std::function<bool()>& Cond, int TimeoutMs = 10000)
{
    // Waited adds up only the sleeps, so time spent inside Cond comes on top of TimeoutMs. Polling
    // stops at the first true answer, which matters for conditions that use something up, such as
    // PollBus or GetVideoFrame: what they took is not asked for again.
    for (int Waited = 0; Waited < TimeoutMs; Waited += 10) {
        if (Cond()) return true;
        Sleep(10);
    }
    // One last look after the final sleep, so a condition that came true during those 10 ms still
    // counts.
    return Cond();
}

#define KIV_NEED_GST_TOOLS()                                                                   \
    if (!test::GstToolsAvailable()) GTEST_SKIP() << "gst-launch-1.0 missing (gstreamer1.0-tools)"

TEST(GstPlayer, PitchTextIsTwoToTheTwelfthRootClampedToThreeSemitones)
{
    // The factor is 2^(n/12): 2 semitones give 2^(1/6) = 1.122462. Beyond three either way the
    // text stays at the limit, so -7 reads like -3 (2^-0.25 = 0.840896) and 5 like 3 (2^0.25 =
    // 1.189207).
    const struct {
        int Semitones;
        const char* Text;
    } Cases[] = {{-7, "0.840896"}, {-3, "0.840896"}, {-2, "0.890899"}, {-1, "0.943874"}, {0, "1.000000"},
                 {1, "1.059463"},  {2, "1.122462"},  {3, "1.189207"},  {5, "1.189207"}};
    for (const auto& C : Cases) EXPECT_EQ(TestoPitch(C.Semitones), C.Text) << C.Semitones;
}

TEST(GstPlayer, BgrxPicturesAreCopiedRowByRowWithTheBufferStrideAndOpaqueAlpha)
{
    // 100 x 50 in rows of 416 bytes: 16 bytes of padding after each row.
    const int W = 100, H = 50, Stride = 416;
    // The 0xEE fill marks the padding: if a copy took the rows as packed, these bytes would turn
    // up as pixels from the second row on.
    std::vector<uint8_t> Buf(static_cast<size_t>(Stride) * H, 0xEE);
    for (int Y = 0; Y < H; ++Y)
        for (int X = 0; X < W; ++X) {
            uint8_t* P = &Buf[static_cast<size_t>(Y) * Stride + X * 4];
            P[0] = static_cast<uint8_t>(X);
            P[1] = static_cast<uint8_t>(Y);
            P[2] = 7;
            // Zero here, so the 255 expected in the copy can only have been written by the
            // conversion.
            P[3] = 0; // the x of BGRx
        }
    TBitmapVideo B;
    // The stride is not passed, so it has to follow from size and height: 20800 bytes / 50 rows =
    // 416, against the 400 bytes that 100 pixels need.
    ASSERT_TRUE(CopiaFotogrammaBGRx(Buf.data(), Buf.size(), W, H, B));
    ASSERT_EQ(B.Width, W);
    ASSERT_EQ(B.Height, H);
    ASSERT_EQ(B.Pixels.size(), size_t(W * H * 4));
    // Row 1 is the first that a wrong stride would shift, by 16 bytes; by row 49 the shift would
    // have grown to 784. Columns 0 and 99 check both ends of a row.
    for (int Y : {0, 1, 49})
        for (int X : {0, 99}) {
            const uint8_t* P = &B.Pixels[(static_cast<size_t>(Y) * W + X) * 4];
            EXPECT_EQ(P[0], X);
            EXPECT_EQ(P[1], Y);
            EXPECT_EQ(P[2], 7);
            EXPECT_EQ(P[3], 255);
        }

    // A buffer without padding, and ones that cannot hold the picture.
    std::vector<uint8_t> Tight(static_cast<size_t>(W) * 4 * H, 1);
    EXPECT_TRUE(CopiaFotogrammaBGRx(Tight.data(), Tight.size(), W, H, B));
    // 100 x 50 x 4 is exactly 20000 bytes, so one byte less must be refused rather than read past
    // the end.
    EXPECT_FALSE(CopiaFotogrammaBGRx(Tight.data(), Tight.size() - 1, W, H, B));
    EXPECT_FALSE(CopiaFotogrammaBGRx(Tight.data(), Tight.size(), W, 0, B));
    EXPECT_FALSE(CopiaFotogrammaBGRx(Tight.data(), Tight.size(), 0, H, B));
}

TEST(GstPlayer, AClosedPlayerAnswersZeroAndRefusesTheTransport)
{
    TGstPlayer P;
    EXPECT_FALSE(P.IsOpen());
    EXPECT_FALSE(P.IsPlaying());
    EXPECT_EQ(P.PositionSeconds(), 0);
    EXPECT_EQ(P.DurationSeconds(), 0);
    EXPECT_EQ(P.PollBus(), KGstNiente);
    TBitmapVideo B;
    EXPECT_FALSE(P.GetVideoFrame(B));
    // Each refused transport call leaves its own text in LastError, so the message has to be read
    // before the next call replaces it.
    EXPECT_FALSE(P.Play());
    EXPECT_EQ(P.LastError, "GStreamer non riesce ad avviare la riproduzione");
    EXPECT_FALSE(P.Pause());
    EXPECT_EQ(P.LastError, "GStreamer non riesce a mettere in pausa");
    EXPECT_FALSE(P.SeekSeconds(1));
    EXPECT_EQ(P.LastError, "GStreamer non riesce a riposizionare il brano");
    // Kept for the next Open, clamped.
    EXPECT_FALSE(P.SetTranspose(5));
    // False means only that no open pipeline took the value. The clamped number is stored all the
    // same: 5 becomes 3, and -7 below becomes -3.
    EXPECT_EQ(P.Transpose(), 3);
    EXPECT_FALSE(P.SetTranspose(-7));
    EXPECT_EQ(P.Transpose(), -3);
}

TEST(GstPlayer, AMissingFileIsReportedBeforeAnyLibraryIsLoaded)
{
    TempDir Dir;
    // Puts the library names back even when the test ends early. Locals are destroyed in reverse
    // order, so the player is gone before the names change again.
    struct Restore {
        ~Restore() { ImpostaNomiLibreriaGstPerTest({}); }
    } R;
    // Libraries that cannot load: only a file that exists gets that far.
    ImpostaNomiLibreriaGstPerTest({"/nonexistent/libgstreamer-1.0.so.0", "/nonexistent/a", "/nonexistent/b",
                                   "/nonexistent/c"});
    TGstPlayer P;
    const std::string Missing = Dir.File("nessuno.mp3");
    EXPECT_FALSE(P.Open(Missing));
    EXPECT_EQ(P.LastError, "File non trovato: " + Missing);
    EXPECT_FALSE(LibreriaGstCaricata());

    const std::string Present = Dir.File("c'è.mp3");
    std::ofstream(Present) << "x";
    // The content does not matter: the library fails to load before the file is read. Getting the
    // library's message instead of the missing file's shows that the existence check passed, with
    // an apostrophe and an accented letter in the name.
    EXPECT_FALSE(P.Open(Present));
    EXPECT_EQ(P.LastError, "GStreamer non trovato (/nonexistent/libgstreamer-1.0.so.0): "
                           "installare i pacchetti gstreamer1.0");
    EXPECT_FALSE(P.IsOpen());
}

class GstMedia : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still runs. OldHome_ is then
        // empty, so TearDown leaves HOME as it was.
        if (!test::GstToolsAvailable()) GTEST_SKIP() << "gst-launch-1.0 missing (gstreamer1.0-tools)";
        // The step log goes to the home folder: this test's own.
        if (const char* H = std::getenv("HOME")) OldHome_ = H;
        ::setenv("HOME", Dir.Path().c_str(), 1);
    }
    void TearDown() override
    {
        if (!OldHome_.empty()) ::setenv("HOME", OldHome_.c_str(), 1);
    }
    std::string Log() const
    {
        // Read afresh at each call, so the text includes what the player has logged so far. If the
        // log does not exist yet the result is an empty string, not a failure.
        std::ifstream In(Dir.Path() / "kiv-gst-debug.log");
        std::stringstream S;
        S << In.rdbuf();
        return S.str();
    }
    TempDir Dir;
    std::string OldHome_;
};

TEST_F(GstMedia, AnMp3OpensPausedPlaysPausesSeeksAndEnds)
{
    const std::string Mp3 = Dir.File("tono da provare.mp3");
    ASSERT_TRUE(test::MakeMp3(Mp3, 2.0, 440));
    TGstPlayer P;
    ASSERT_TRUE(P.Open(Mp3)) << P.LastError;
    EXPECT_TRUE(P.IsOpen());
    EXPECT_FALSE(P.IsPlaying());
    // The margin is wide because MP3 holds whole frames and the encoder adds padding, so a 2 s
    // tone does not last exactly 2 s.
    EXPECT_NEAR(P.DurationSeconds(), 2.0, 0.15) << Log();
    EXPECT_NEAR(P.PositionSeconds(), 0.0, 0.05);

    ASSERT_TRUE(P.Play());
    EXPECT_TRUE(P.IsPlaying());
    ASSERT_TRUE(WaitFor([&] { return P.PositionSeconds() > 0.3; }));
    ASSERT_TRUE(P.Pause());
    EXPECT_FALSE(P.IsPlaying());
    // Lets the pause settle before the reference position is taken; otherwise the last moments of
    // playback could pass for drift.
    Sleep(100);
    const double Held = P.PositionSeconds();
    Sleep(300);
    EXPECT_NEAR(P.PositionSeconds(), Held, 0.03) << "the position stands while paused";

    ASSERT_TRUE(P.SeekSeconds(1.5));
    EXPECT_TRUE(WaitFor([&] { return std::abs(P.PositionSeconds() - 1.5) < 0.05; }))
        << P.PositionSeconds();
    // A target before the start is accepted and lands at zero.
    ASSERT_TRUE(P.SeekSeconds(-2.5));
    EXPECT_TRUE(WaitFor([&] { return P.PositionSeconds() < 0.05; })) << P.PositionSeconds();

    // The last half second, then the end of the stream once.
    ASSERT_TRUE(P.SeekSeconds(1.5));
    ASSERT_TRUE(P.Play());
    // PollBus removes the event it reports, so the condition stores it while waiting. Calling
    // PollBus again afterwards would find nothing, as the last check of this part expects.
    int Event = KGstNiente;
    ASSERT_TRUE(WaitFor([&] { return (Event = P.PollBus()) != KGstNiente; })) << "no end of stream";
    EXPECT_EQ(Event, KGstFine);
    EXPECT_FALSE(P.IsPlaying());
    EXPECT_TRUE(P.IsOpen()) << "the end leaves the file open";
    EXPECT_EQ(P.PollBus(), KGstNiente);

    P.Close();
    EXPECT_FALSE(P.IsOpen());
    EXPECT_EQ(P.PositionSeconds(), 0);
    const std::string L = Log();
    EXPECT_NE(L.find(" Open: " + Mp3 + "\n"), std::string::npos) << L;
    EXPECT_NE(L.find(" Open: riuscito\n"), std::string::npos) << L;
}

TEST_F(GstMedia, TranspositionReachesThePitchElementAndSurvivesCloseWhateverTheLocale)
{
    const std::string Mp3 = Dir.File("t.mp3");
    ASSERT_TRUE(test::MakeMp3(Mp3, 1.0, 440));
    TGstPlayer P;
    // Set while closed: applied by the next Open.
    EXPECT_FALSE(P.SetTranspose(-2));
    ASSERT_TRUE(P.Open(Mp3)) << P.LastError;
    EXPECT_NEAR(PitchOf(P), 0.890899, 1e-5);

    // A locale with decimal commas must not reach the property's text.
    const std::string Old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string Comma = test::SetCommaLocale(Dir.Path().string());
    // Holds the old name in a string of its own, because the text setlocale returns may be
    // overwritten by the next call to it. The destructor restores the locale on every way out,
    // early failures included.
    struct Back {
        std::string L;
        ~Back() { std::setlocale(LC_NUMERIC, L.c_str()); }
    } Restore{Old};
    // Proves that the comma locale is really in force; without this the pitch checks below could
    // pass under a plain decimal point.
    if (!Comma.empty()) {
        char B[16];
        std::snprintf(B, sizeof B, "%.1f", 1.5);
        ASSERT_EQ(std::string(B), "1,5") << Comma;
    }
    EXPECT_TRUE(P.SetTranspose(5));
    EXPECT_EQ(P.Transpose(), 3);
    EXPECT_NEAR(PitchOf(P), 1.189207, 1e-5);
    EXPECT_EQ(TestoPitch(2), "1.122462");

    P.Close();
    // Reopened while the comma locale is still set, so the kept transposition also goes through
    // Open under it.
    ASSERT_TRUE(P.Open(Mp3)) << P.LastError;
    EXPECT_NEAR(PitchOf(P), 1.189207, 1e-5);
    if (Comma.empty()) GTEST_SKIP() << "no locale with decimal commas here (the rest was checked)";
}

TEST_F(GstMedia, VideosGiveTheirPicturesThroughTheApplicationSink)
{
    kiv::test::SenzaControlloPerditeAllUscita();
    // Red 0x30, green 0x80 and blue 0xc0 are far enough apart for a swapped channel to exceed the
    // tolerance of 24. The pixels come as B, G, R, hence the low byte of Rgb is compared with
    // C[0].
    const unsigned Rgb = 0x3080c0;
    // The encoders Debian's plug-ins have, in the containers the program
    // plays.
    const struct {
        const char *Video, *Audio, *Muxer, *Ext;
    } Formats[] = {{"avenc_mpeg4", "lamemp3enc", "avimux", ".avi"},
                   {"avenc_mpeg4", "avenc_aac", "mp4mux", ".mp4"},
                   {"avenc_mpeg4", "lamemp3enc", "qtmux", ".mov"},
                   {"jpegenc", "avenc_aac", "qtmux", ".mov"}};
    int Tried = 0;
    for (const auto& F : Formats) {
        SCOPED_TRACE(F.Muxer);
        if (!test::GstHasElement(F.Video) || !test::GstHasElement(F.Audio) || !test::GstHasElement(F.Muxer))
            continue;
        // Counts the formats this machine can encode. Missing encoders only drop their row, and
        // the test is skipped when no row is left.
        ++Tried;
        const std::string File = Dir.File(std::string("clip_") + F.Video + F.Ext);
        ASSERT_TRUE(test::MakeVideo(File, F.Video, F.Audio, F.Muxer, 1.0, 160, 90, Rgb));
        TGstPlayer P;
        ASSERT_TRUE(P.Open(File)) << P.LastError;
        EXPECT_NEAR(P.DurationSeconds(), 1.0, 0.15);

        // The paused picture comes from the preroll, once.
        TBitmapVideo B;
        // No waiting here: Open returns with the preroll done, so the first picture must already
        // be there.
        ASSERT_TRUE(P.GetVideoFrame(B)) << Log();
        ASSERT_EQ(B.Width, 160);
        ASSERT_EQ(B.Height, 90);
        ASSERT_EQ(B.Pixels.size(), size_t(160 * 90 * 4));
        // First pixel, centre (45 * 160 + 80 = 7280) and last pixel (14399). The colour is
        // compared loosely since the encoders are lossy, while alpha must be exactly 255.
        for (size_t Px : {size_t(0), size_t(45 * 160 + 80), size_t(160 * 90 - 1)}) {
            const uint8_t* C = &B.Pixels[Px * 4];
            EXPECT_NEAR(C[0], Rgb & 0xff, 24);
            EXPECT_NEAR(C[1], (Rgb >> 8) & 0xff, 24);
            EXPECT_NEAR(C[2], (Rgb >> 16) & 0xff, 24);
            EXPECT_EQ(C[3], 255);
        }
        EXPECT_FALSE(P.GetVideoFrame(B)) << "no new picture while paused";

        // Playing: new pictures keep coming.
        ASSERT_TRUE(P.Play());
        EXPECT_TRUE(WaitFor([&] { return P.GetVideoFrame(B); }));
        EXPECT_EQ(B.Width, 160);
        // After a seek the paused picture is there again.
        ASSERT_TRUE(P.Pause());
        ASSERT_TRUE(P.SeekSeconds(0.5));
        EXPECT_TRUE(WaitFor([&] { return P.GetVideoFrame(B); }));
    }
    if (Tried == 0) GTEST_SKIP() << "no video encoder and muxer here";
}

TEST_F(GstMedia, AFileGStreamerCannotReadFailsWithItsMessageAndLeavesThePlayerClosed)
{
    const std::string Bad = Dir.File("rotto.mp3");
    // 4096 equal letters carry no media signature, so the .mp3 name alone must not be enough to
    // open the file.
    std::ofstream(Bad) << std::string(4096, 'k');
    TGstPlayer P;
    EXPECT_FALSE(P.Open(Bad));
    EXPECT_FALSE(P.IsOpen());
    const std::string L = Log();
    // Usually the type finder's message from the bus; on a busy machine the
    // pipeline may refuse the pause outright before the bus is read.
    if (P.LastError == "GStreamer non riesce ad aprire il file") {
        EXPECT_TRUE(L.find(" Open: set_state(PAUSED) rifiutato subito") != std::string::npos ||
                    L.find(" Open: preroll fallito senza messaggio dal bus") != std::string::npos)
            << L;
        return;
    }
    // rfind with position 0 matches only at the very start, so this is a prefix test. The size
    // check after it demands some text behind the prefix.
    EXPECT_EQ(P.LastError.rfind("GStreamer: ", 0), 0u) << P.LastError;
    EXPECT_GT(P.LastError.size(), std::string("GStreamer: ").size());
    EXPECT_NE(L.find(" PollBus ERRORE: msg=\""), std::string::npos) << L;
    EXPECT_NE(L.find(" Open: errore dal bus durante il preroll: GStreamer: "), std::string::npos) << L;
}

// Messages posted on the player's bus by the test.
struct BusPoster {
    GstBus* Bus;
    void Post(GstMessage* M) const
    {
        // Functions are looked up at run time, so a player must have loaded the library before
        // this struct is used. gst_bus_post takes over the message, which is why it is not
        // released here.
        auto F = reinterpret_cast<gboolean (*)(GstBus*, GstMessage*)>(SimboloGst("gst_bus_post"));
        F(Bus, M);
    }
    void Eos() const
    {
        auto F = reinterpret_cast<GstMessage* (*)(GstObject*)>(SimboloGst("gst_message_new_eos"));
        Post(F(nullptr));
    }
    void Error(const char* Text) const
    {
        auto Quark = reinterpret_cast<GQuark (*)(const gchar*)>(SimboloGst("g_quark_from_string"));
        auto NewErr = reinterpret_cast<GError* (*)(GQuark, gint, const gchar*)>(SimboloGst("g_error_new_literal"));
        auto Msg = reinterpret_cast<GstMessage* (*)(GstObject*, GError*, const gchar*)>(
            SimboloGst("gst_message_new_error"));
        // The code 7 and the debug text "dettaglio" are there to be found again in the step log.
        GError* E = NewErr(Quark("kiv-test"), 7, Text);
        Post(Msg(nullptr, E, "dettaglio"));
        // The message made its own copy of the error, so this one still has to be freed.
        Gst.g_error_free(E);
    }
    void Noise() const
    {
        auto Tags = reinterpret_cast<GstTagList* (*)()>(SimboloGst("gst_tag_list_new_empty"));
        auto Tag = reinterpret_cast<GstMessage* (*)(GstObject*, GstTagList*)>(SimboloGst("gst_message_new_tag"));
        auto State = reinterpret_cast<GstMessage* (*)(GstObject*, GstState, GstState, GstState)>(
            SimboloGst("gst_message_new_state_changed"));
        // Two kinds of message that PollBus must pass over without reporting an event. The tag
        // message takes over the empty list, so nothing is freed here.
        Post(State(nullptr, GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_VOID_PENDING));
        Post(Tag(nullptr, Tags()));
    }
    bool Pending() const
    {
        auto F = reinterpret_cast<gboolean (*)(GstBus*)>(SimboloGst("gst_bus_have_pending"));
        return F(Bus);
    }
};

TEST_F(GstMedia, TheBusReportsOneEventPerCallAndAnErrorWinsOverTheEnd)
{
    const std::string Mp3 = Dir.File("b.mp3");
    ASSERT_TRUE(test::MakeMp3(Mp3, 1.0, 440));
    TGstPlayer P;
    ASSERT_TRUE(P.Open(Mp3)) << P.LastError;
    // Empties the bus of what opening left behind, so that the checks below see only the messages
    // posted here.
    while (P.PollBus() != KGstNiente) {
    }
    const BusPoster Bus{P.Bus()};

    // An end behind other messages: reported, and nothing is left.
    Bus.Noise();
    Bus.Eos();
    Bus.Noise();
    EXPECT_EQ(P.PollBus(), KGstFine);
    // The noise posted after the end is gone too: the call read on past the end instead of
    // stopping at it.
    EXPECT_FALSE(Bus.Pending());
    EXPECT_EQ(P.PollBus(), KGstNiente);

    // An end and an error waiting together: the error.
    Bus.Eos();
    Bus.Noise();
    Bus.Error("guasto di prova");
    // The end was posted first, yet the error is what comes back, because the call keeps reading
    // after an end in case an error follows.
    EXPECT_EQ(P.PollBus(), KGstErrore);
    EXPECT_EQ(P.LastError, "GStreamer: guasto di prova");
    EXPECT_NE(Log().find(" codice=7 debug=\"dettaglio\""), std::string::npos);

    // An error first: reported first, the end behind it at the next call.
    Bus.Error("ancora");
    Bus.Eos();
    // An error stops the reading at once, so the end stays on the bus for the next call.
    EXPECT_EQ(P.PollBus(), KGstErrore);
    EXPECT_EQ(P.PollBus(), KGstFine);
}

TEST_F(GstMedia, AnOutputNameWithQuotesAndSpacesIsOnlyEverADeviceName)
{
    // Loaded by an open file.
    const std::string Mp3 = Dir.File("d.mp3");
    ASSERT_TRUE(test::MakeMp3(Mp3, 1.0, 440));
    TGstPlayer P;
    ASSERT_TRUE(P.Open(Mp3)) << P.LastError;
    auto Get = reinterpret_cast<void (*)(gpointer, const gchar*, ...)>(SimboloGst("g_object_get"));
    auto FactoryOf = reinterpret_cast<GstElementFactory* (*)(GstElement*)>(SimboloGst("gst_element_get_factory"));
    // The second name would close its quotes and add another element if it were ever pasted into a
    // pipeline description. "NULL" checks that the word stays a plain name and does not turn into
    // no device.
    for (const std::string& Id : {std::string("uscita con spazi"), std::string("x\" ! fakesink name=evil device=\"y"),
                                 std::string("\"tra virgolette\""), std::string("NULL")}) {
        SCOPED_TRACE(Id);
        GstElement* Sink = CreaSinkAudioDispositivo(Id);
        ASSERT_NE(Sink, nullptr);
        EXPECT_STREQ(GST_OBJECT_NAME(FactoryOf(Sink)), "pulsesink");
        gchar* Device = nullptr;
        // The argument list must end with a null pointer. The string received is a copy owned by
        // the caller, hence the g_free below.
        Get(Sink, "device", &Device, nullptr);
        ASSERT_NE(Device, nullptr);
        EXPECT_EQ(std::string(Device), Id);
        Gst.g_free(Device);
        Gst.gst_object_unref(Sink);
    }
}


TEST_F(GstMedia, AnMp3IsHeardOnTheChosenOutputInTheKeyGivenBeforeOpen)
{
    if (!test::TestSinkReachable()) GTEST_SKIP() << "no sound server with the null sink kivtest";
    if (!test::OnPath("parec")) GTEST_SKIP() << "parec missing";
    if (!test::GstHasElement("pitch")) GTEST_SKIP() << "no pitch element (gstreamer1.0-plugins-bad)";
    const std::string Mp3 = Dir.File("ascolto.mp3");
    test::ClipSpec Tune;
    Tune.Seconds = 1.5;
    Tune.Tune = true;
    ASSERT_TRUE(test::MakeMp3(Mp3, Tune));
    const std::string Wav = Dir.File("out.wav");

    // A sink of this test alone, chosen as the output: the server's default
    // sink would not be recorded.
    test::PrivateSink Sink;
    // Declared after Sink and so destroyed before it: the output setting is cleared while the
    // private sink still exists. The warning callback is removed first, so clearing the output
    // cannot call it.
    struct Restore {
        ~Restore()
        {
            ImpostaAvvisoUscitaAudio(nullptr);
            ImpostaUscitaAudio("");
        }
    } RestoreOutput;
    std::vector<std::string> Warnings;
    ImpostaAvvisoUscitaAudio([&](const std::string&, const std::string& Text) { Warnings.push_back(Text); });
    AggiornaUscitaPredefinita();
    ImpostaUscitaAudio(Sink.Name());

    // Recording starts before the player, with a pause to get going, so the first note is not cut
    // off.
    test::Recorder Rec(Sink.Name(), Wav);
    ASSERT_TRUE(Rec.Started());
    Sleep(300);
    TGstPlayer P;
    P.SetTranspose(-1);
    ASSERT_TRUE(P.Open(Mp3)) << P.LastError;
    EXPECT_TRUE(Warnings.empty());
    ASSERT_TRUE(P.Play());
    // Only the end of the stream satisfies this. An error event would be taken off the bus and
    // ignored here, and the wait would then fail at its limit.
    ASSERT_TRUE(WaitFor([&] { return P.PollBus() == KGstFine; }, 20000));
    P.Close();
    // Gives sound still in the server's buffers time to reach the recording before it stops.
    Sleep(300);
    Rec.Stop();

    // A semitone down from the first note on.
    int Channels = 0;
    const std::vector<float> Samples = test::ReadWav(Wav, Channels);
    ASSERT_GT(Channels, 0);
    const test::TuneHeard H = test::ListenToTune(test::Mono(Samples, Channels), -1);
    EXPECT_GT(H.Rms, 0.05) << "the tune was recorded";
    // Without a minimum, a recording with no usable windows would pass the next check as 0 == 0.
    EXPECT_GE(H.Windows, 10);
    EXPECT_EQ(H.InKey, H.Windows) << "out of the key:" << H.Misses;
}

} // namespace
} // namespace kiv
