/*
 * Checks how WAV images become impulse responses, from raw bytes in memory up to a convolution
 * kernel loaded from disk. The decoding tests build an image with MakeWav, pass it through Decode
 * and compare the result with samples that Expected works out independently. The file tests go
 * through LoadIrWav or LeggiRispostaIr, where opening and size limits come into play. Error texts
 * are compared word for word in Italian, so the language has to be 0 when these tests run.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/kiv_player_irload.h"
#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_wav.h"

namespace kiv {
namespace {

using test::MakeWav;
using test::WavSpec;

// Values exact in every sample format, 8-bit included (k / 128).
std::vector<double> Pattern(size_t Frames, int Channels)
{
    std::vector<double> S(Frames * Channels);
    // The step of 37 shares no factor with 200, so the values visit all 200 levels from -100 to 99
    // before repeating: sample 0 is (11 - 100) / 128 = -89/128 and sample 1 is -52/128.
    // Neighbouring samples and channels differ, so a shift or a swap shows up.
    for (size_t I = 0; I < S.size(); ++I) S[I] = static_cast<double>(static_cast<int>((I * 37 + 11) % 200) - 100) / 128.0;
    return S;
}

TRispostaIr Decode(const std::vector<uint8_t>& Image, std::string& Error, int32_t Target = 44100)
{
    TRispostaIr R;
    DecodificaRispostaIr(Image.data(), Image.size(), Target, R, Error);
    return R;
}

// What the response should be: channel c of the interleaved input, with
// its energy normalised over the used channels.
std::vector<std::vector<double>> Expected(const WavSpec& S, const std::vector<double>& In, int Used)
{
    const size_t Frames = In.size() / S.Channels;
    std::vector<std::vector<double>> Ch(Used, std::vector<double>(Frames));
    double E = 0.0;
    for (int C = 0; C < Used; ++C)
        for (size_t I = 0; I < Frames; ++I) {
            // Rounding to the sample format comes before the energy sum, because the loader can
            // only normalise what the file stores.
            Ch[C][I] = test::Quantised(S, In[I * S.Channels + C]);
            E += Ch[C][I] * Ch[C][I];
        }
    // One gain serves every used channel, which keeps the balance between left and right. With
    // channel energies 3 and 1 the mean is 2, G is about 0.707 and the energies become 1.5 and
    // 0.5, again averaging 1. An all-zero input would divide by zero, so callers pass a signal.
    const double G = 1.0 / std::sqrt(E / Used);
    for (auto& V : Ch)
        for (double& X : V) X *= G;
    return Ch;
}

TEST(ImpulseResponseLoading, EverySampleFormatDecodesToTheSameResponse)
{
    const struct {
        const char* Name;
        uint16_t Tag, Bits, Channels;
        bool Extensible;
    } Cases[] = {
        {"PCM 8 mono", 1, 8, 1, false},        {"PCM 16 mono", 1, 16, 1, false},
        {"PCM 24 stereo", 1, 24, 2, false},    {"PCM 32 stereo", 1, 32, 2, false},
        {"float 32 mono", 3, 32, 1, false},    {"float 64 stereo", 3, 64, 2, false},
        {"extensible float 32", 3, 32, 2, true}, {"extensible PCM 24", 1, 24, 1, true},
        {"six channels, two used", 1, 16, 6, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WavSpec S;
        S.Tag = C.Tag;
        S.Bits = C.Bits;
        S.Channels = C.Channels;
        S.Extensible = C.Extensible;
        const std::vector<double> In = Pattern(500, C.Channels);
        std::string Error;
        const TRispostaIr R = Decode(MakeWav(S, In), Error);
        ASSERT_EQ(Error, "");
        // Only the first two channels are kept: the six-channel case must yield channels 0 and 1
        // of each frame, with the energy of the other four left out of the normalisation.
        const int Used = std::min<int>(C.Channels, 2);
        ASSERT_EQ(R.Channels, Used);
        ASSERT_EQ(R.Length, 500);
        EXPECT_EQ(R.Right.empty(), Used == 1);
        const auto E = Expected(S, In, Used);
        for (int Ch = 0; Ch < Used; ++Ch) {
            const TSArr& Got = Ch == 0 ? R.Left : R.Right;
            ASSERT_EQ(Got.size(), 500u);
            for (size_t I = 0; I < 500; ++I) ASSERT_NEAR(Got[I], E[Ch][I], 1e-6) << "channel " << Ch << " frame " << I;
        }
    }
}

TEST(ImpulseResponseLoading, TheChunkWalkCopesWithOrderPaddingAndTruncation)
{
    const std::vector<double> In = Pattern(300, 2);
    // Each case edits a stereo spec and gives the frames that must survive. Cutting 4 * 50 + 3 =
    // 203 bytes from 1200 bytes of samples leaves 997: 249 whole frames and one stray byte to
    // drop.
    const struct {
        const char* Name;
        std::function<void(WavSpec&)> Edit;
        int32_t Frames;
    } Cases[] = {
        {"plain", [](WavSpec&) {}, 300},
        {"odd chunks before fmt, with their pad bytes",
         [](WavSpec& S) { S.Extra = {{"LIST", {1, 2, 3, 4, 5}}, {"junk", {9}}}; }, 300},
        {"fmt after data", [](WavSpec& S) { S.FmtAfterData = true; }, 300},
        {"a longer fmt chunk", [](WavSpec& S) { S.FmtSize = 18; }, 300},
        // 4 bytes per frame: the size field says 400 frames, the file holds 300.
        {"data size past the end", [](WavSpec& S) { S.DataSizeField = 1600; }, 300},
        {"data cut in the middle of a frame", [](WavSpec& S) { S.CutBytes = 4 * 50 + 3; }, 249},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WavSpec S;
        S.Channels = 2;
        C.Edit(S);
        std::string Error;
        const TRispostaIr R = Decode(MakeWav(S, In), Error);
        ASSERT_EQ(Error, "");
        ASSERT_EQ(R.Length, C.Frames);
        // The loader normalises over the frames it really read, so the expected gain must come
        // from the shortened input too.
        std::vector<double> Kept(In.begin(), In.begin() + 2 * C.Frames);
        const auto E = Expected(S, Kept, 2);
        for (int32_t I = 0; I < C.Frames; ++I) {
            ASSERT_NEAR(R.Left[I], E[0][I], 1e-6) << I;
            ASSERT_NEAR(R.Right[I], E[1][I], 1e-6) << I;
        }
    }
}

TEST(ImpulseResponseLoading, DamagedOrUnusableFilesFailWithTheirTexts)
{
    const std::vector<double> In = Pattern(100, 1);
    const std::string Invalid = "File IR non e' un WAV valido", NoData = "WAV senza dati utilizzabili",
                      Unsupported = "Formato WAV non supportato", Short = "WAV troppo corto", Silent = "IR silenziosa";
    auto Spec = [](std::function<void(WavSpec&)> Edit) {
        WavSpec S;
        Edit(S);
        return S;
    };
    // Each image carries one defect, so the text tells which check refused it. The 40-byte filler
    // in the case without data matters: a RIFF header and a 16-byte fmt chunk alone make 36 bytes,
    // fewer than the 43 already refused as Invalid. Silence is tried in 8 bits because its zero
    // level is stored there as byte 128, an offset the decoder must remove before it can see
    // silence.
    const struct {
        const char* Name;
        std::vector<uint8_t> Image;
        std::string Text;
    } Cases[] = {
        {"43 bytes", [&] { auto B = MakeWav(WavSpec{}, In); B.resize(43); return B; }(), Invalid},
        {"RIFX", [&] { auto B = MakeWav(WavSpec{}, In); B[3] = 'X'; return B; }(), Invalid},
        {"no WAVE", [&] { auto B = MakeWav(WavSpec{}, In); B[8] = 'A'; return B; }(), Invalid},
        {"no data chunk", MakeWav(Spec([](WavSpec& S) { S.NoData = true; S.Extra = {{"pad ", std::vector<uint8_t>(40)}}; }), In), NoData},
        {"no fmt chunk", MakeWav(Spec([](WavSpec& S) { S.NoFmt = true; }), In), NoData},
        {"fmt chunk of 14 bytes", MakeWav(Spec([](WavSpec& S) { S.FmtSize = 14; }), In), NoData},
        {"no channels", MakeWav(Spec([](WavSpec& S) { S.Channels = 0; }), In), NoData},
        {"rate 7999", MakeWav(Spec([](WavSpec& S) { S.Rate = 7999; }), In), NoData},
        {"a chunk size running past the end before fmt",
         [&] {
             auto B = MakeWav(Spec([](WavSpec& S) { S.Extra = {{"LIST", {1, 2, 3, 4}}}; }), In);
             // Bytes 12 to 15 hold the first chunk's name and 16 to 19 its size, so LIST now
             // claims 0xFFFFFFFF bytes. The walk cannot step past it to fmt and data, hence the
             // same text as when they are absent.
             B[16] = B[17] = B[18] = B[19] = 0xFF;
             return B;
         }(),
         NoData},
        {"PCM 12 bits", MakeWav(Spec([](WavSpec& S) { S.Bits = 12; }), In), Unsupported},
        {"float 16 bits", MakeWav(Spec([](WavSpec& S) { S.Tag = 3; S.Bits = 16; }), In), Unsupported},
        {"ADPCM", MakeWav(Spec([](WavSpec& S) { S.Tag = 2; }), In), Unsupported},
        {"extensible without its sub-format", MakeWav(Spec([](WavSpec& S) { S.Extensible = true; S.FmtSize = 24; }), In),
         Unsupported},
        {"15 frames", MakeWav(WavSpec{}, Pattern(15, 1)), Short},
        {"8-bit silence", MakeWav(Spec([](WavSpec& S) { S.Bits = 8; }), std::vector<double>(100, 0.0)), Silent},
        {"NaN samples",
         MakeWav(Spec([](WavSpec& S) { S.Tag = 3; S.Bits = 32; }),
                 std::vector<double>(100, std::numeric_limits<double>::quiet_NaN())),
         NoData},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Error;
        const TRispostaIr R = Decode(C.Image, Error);
        EXPECT_EQ(Error, C.Text);
        // A failed decode leaves the response empty, so no half-read samples come back along with
        // the error.
        EXPECT_EQ(R.Length, 0);
        EXPECT_TRUE(R.Left.empty());
    }

    // 16 frames are enough.
    std::string Error;
    EXPECT_EQ(Decode(MakeWav(WavSpec{}, Pattern(16, 1)), Error).Length, 16);
    EXPECT_EQ(Error, "");

    // The texts follow the program's language.
    ImpostaLingua(1);
    Decode(MakeWav(Spec([](WavSpec& S) { S.Tag = 2; }), In), Error);
    // The language is shared state, so it goes back to 0 straight after the call; the text was
    // chosen during decoding and stays English in Error.
    ImpostaLingua(0);
    EXPECT_EQ(Error, "Unsupported WAV format");
}

TEST(ImpulseResponseLoading, OtherRatesAreResampledAndLongResponsesCutWithAFade)
{
    // A ramp stays a ramp under linear interpolation: sample i lands at
    // 48000 / 44100 * i input frames.
    {
        WavSpec S;
        S.Tag = 3;
        S.Bits = 64;
        S.Rate = 48000;
        std::vector<double> Ramp(4800);
        for (size_t I = 0; I < Ramp.size(); ++I) Ramp[I] = I / 4800.0;
        std::string Error;
        const TRispostaIr R = Decode(MakeWav(S, Ramp), Error);
        ASSERT_EQ(Error, "");
        ASSERT_EQ(R.Length, 4410);
        // Dividing by sample 1 cancels both the slope and the normalisation gain, leaving the
        // index: sample 98 must be 98 times sample 1. The loop starts at 1 because sample 0 of the
        // ramp is zero.
        for (int32_t I = 1; I < R.Length; I += 97) EXPECT_NEAR(R.Left[I] / R.Left[1], I, 1e-3 * I) << I;
    }
    // 2 s at 48 kHz: 88,200 samples at 44.1 kHz, cut to 52,920, of which
    // the last 18,522 fade out along a half cosine.
    {
        WavSpec S;
        S.Channels = 2;
        S.Rate = 48000;
        S.Tag = 3;
        S.Bits = 32;
        std::vector<double> Flat(2 * 96000, 0.25);
        std::string Error;
        const TRispostaIr R = Decode(MakeWav(S, Flat), Error);
        ASSERT_EQ(Error, "");
        ASSERT_EQ(R.Length, 52920);
        // The fade starts at 52920 - 18522 = 34398, where the gain is still 1. Halfway, at 34398 +
        // 9261 = 43659, the half cosine is at 0.5, and at the last sample it has all but reached
        // zero.
        const int32_t FadeFrom = 52920 - 18522;
        const double Level = R.Left[100];
        EXPECT_FLOAT_EQ(R.Left[FadeFrom - 1], Level);
        EXPECT_FLOAT_EQ(R.Left[FadeFrom], Level);
        EXPECT_NEAR(R.Left[FadeFrom + 18522 / 2], Level * 0.5, Level * 1e-3);
        EXPECT_LT(R.Left[52919], Level * 1e-7);
        EXPECT_FLOAT_EQ(R.Right[FadeFrom + 1000], R.Left[FadeFrom + 1000]);
        // Normalised: mean per-channel energy 1.
        double E = 0.0;
        // The sum runs over the cut and faded samples, so it comes to 1 only if the gain is worked
        // out after the fade; normalising the full two seconds first would leave less energy here.
        for (int32_t I = 0; I < R.Length; ++I) E += R.Left[I] * R.Left[I] + R.Right[I] * R.Right[I];
        EXPECT_NEAR(E / 2, 1.0, 1e-4);
    }
    // At 44.1 kHz, 0.5 s stays whole and unfaded.
    {
        std::string Error;
        const TRispostaIr R = Decode(MakeWav(WavSpec{}, std::vector<double>(22050, 0.5)), Error);
        ASSERT_EQ(R.Length, 22050);
        EXPECT_FLOAT_EQ(R.Left[22049], R.Left[0]);
    }
}

TEST(ImpulseResponseLoading, FilesAreCappedAndNeverWaitedOn)
{
    test::TempDir Dir;
    const std::string Fifo = Dir.File("pipe.wav"), Big = Dir.File("big.wav"), Edge = Dir.File("edge.wav");
    // Nothing opens the writing end, so a loader that opened the pipe in blocking mode would hang
    // here instead of returning an error.
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // Sparse files: no disk is written.
    for (const auto& [Path, Size] : {std::pair{Big, KMaxIrFileBytes + 1}, std::pair{Edge, KMaxIrFileBytes}}) {
        const int Fd = open(Path.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(Fd, 0);
        // Growing an empty file fills it with zeros. The file one byte over the limit must be
        // refused for its size, while the one exactly at the limit passes that check and fails
        // only because zeros are no RIFF header.
        ASSERT_EQ(ftruncate(Fd, static_cast<off_t>(Size)), 0);
        close(Fd);
    }
    const struct {
        std::string Path, Text;
    } Cases[] = {
        {Dir.File("missing.wav"), "Impossibile leggere il file IR"},
        {Dir.Path().string(), "Impossibile leggere il file IR"},
        {Fifo, "Impossibile leggere il file IR"},
        {Big, "File IR troppo grande"},
        {Edge, "File IR non e' un WAV valido"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Path);
        std::string Error = "old";
        EXPECT_EQ(LoadIrWav(C.Path, 44100, Error), nullptr);
        EXPECT_EQ(Error, C.Text);
    }
}

TEST(ImpulseResponseLoading, AFileBecomesAKernelOfItsLength)
{
    test::TempDir Dir;
    const struct {
        uint16_t Channels;
        size_t Frames;
        int32_t Partitions;
    } Cases[] = {{1, 1024, 1}, {2, 1025, 2}, {2, 60000, 52}};
    // The partition counts fit blocks of 1024 samples, rounded up: 1024 fills one, 1025 needs a
    // second. The 60000 frames are first cut to 52920, and 52920 / 1024 = 51.7 gives 52; uncut
    // they would need 59.
    for (const auto& C : Cases) {
        WavSpec S;
        S.Channels = C.Channels;
        S.Bits = 24;
        const std::string Path = Dir.File("r.wav");
        test::WriteBytes(Path, MakeWav(S, test::DecayingNoise(C.Frames, C.Channels, 0.5, 44100, 3)));
        std::string Error = "old";
        const std::unique_ptr<TIrKernel> K = LoadIrWav(Path, 44100, Error, TModoIr::Sincrono);
        ASSERT_NE(K, nullptr) << Error;
        EXPECT_EQ(Error, "");
        EXPECT_EQ(K->Partitions(), C.Partitions);
        EXPECT_EQ(K->Mono(), C.Channels == 1);
    }
}

TEST(ImpulseResponseLoading, TheShippedResponsesAreStereoTailsThatDecayAndComeOutTheSameEveryBuild)
{
#if defined(KIV_IR_DIR) && defined(KIV_GENERA_IR)
    test::TempDir Dir;
    const std::string Again = Dir.File("again");
    ASSERT_EQ(std::system((std::string("'") + KIV_GENERA_IR + "' '" + Again + "'").c_str()), 0);
    for (const char* Name : {"Piastra.wav", "Sala.wav", "Stanza.wav"}) {
        SCOPED_TRACE(Name);
        const std::string Shipped = std::string(KIV_IR_DIR) + "/" + Name;
        // Whole files are compared, so the generator has to be deterministic, and a change to its
        // output calls for new shipped files.
        EXPECT_EQ(test::ReadFile(Shipped), test::ReadFile(Again + "/" + Name));
        TRispostaIr R;
        std::string Error;
        ASSERT_TRUE(LeggiRispostaIr(Shipped, 44100, R, Error)) << Error;
        EXPECT_EQ(R.Channels, 2);
        EXPECT_GT(R.Length, 44100 / 2);
        EXPECT_LT(R.Length, 52920);  // never cut by the loader
        // Each tenth of a second is quieter than the one before, on both sides.
        for (const TSArr* Ch : {&R.Left, &R.Right}) {
            double Previous = 1e30;
            // Each window is 4410 samples. A shorter remainder at the end is skipped, because its
            // smaller sum would pass without proving any decay; the first window is compared with
            // 1e30 and so passes.
            for (int32_t From = 0; From + 4410 <= R.Length; From += 4410) {
                double E = 0.0;
                for (int32_t I = From; I < From + 4410; ++I) E += (*Ch)[I] * (*Ch)[I];
                EXPECT_LT(E, Previous) << From;
                Previous = E;
            }
        }
    }
#else
    GTEST_SKIP() << "built without the support files";
#endif
}

} // namespace
} // namespace kiv
