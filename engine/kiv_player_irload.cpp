/*
 * Turns a WAV file into a reverb kernel in stages that feed each other: the file is read whole,
 * the chunk walk yields a format description, the samples are decoded, resampled, faded and
 * scaled, and the kernel is built from the result. The inner stages report trouble by throwing
 * through Fallisci; Protetto, at the edge of the public functions, turns whatever is thrown into
 * an error text and a failed result. Samples are read without a range check, so LeggiFormato must
 * have clipped the data chunk to the image before Decodifica computes offsets.
 */
#include "engine/kiv_player_irload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

// The RIFF header (12), a 16-byte format chunk with its header (24) and the header of an empty
// data chunk (8) make 44.
constexpr size_t KMinWavBytes = 44;
constexpr int32_t KMinFrames = 16;
constexpr int32_t KMinRate = 8000;
constexpr int32_t KMaxRate = 768000;  // keeps the 1.2 s cap far inside 32 bits
constexpr double KMaxSeconds = 1.2;
constexpr uint16_t KTagPcm = 1;
constexpr uint16_t KTagFloat = 3;
constexpr uint16_t KTagExtensible = 0xFFFE;

[[noreturn]] void Fallisci(const char* Italian) { throw EKivErrore(Traduci(Italian)); }

// Readers of the file image; the caller has checked that the bytes are there.
struct TImmagine {
    const uint8_t* D;
    size_t Size;

    bool WavIdAt(uint64_t Offset, const char* Id) const
    {
        return Offset + 4 <= Size && std::memcmp(D + Offset, Id, 4) == 0;
    }
    uint16_t WavU16At(uint64_t Offset) const { return static_cast<uint16_t>(D[Offset] | D[Offset + 1] << 8); }
    uint32_t WavU32At(uint64_t Offset) const
    {
        return static_cast<uint32_t>(D[Offset]) | static_cast<uint32_t>(D[Offset + 1]) << 8 |
               static_cast<uint32_t>(D[Offset + 2]) << 16 | static_cast<uint32_t>(D[Offset + 3]) << 24;
    }
};

struct TFormato {
    uint16_t Tag = 0;
    uint16_t Channels = 0;
    uint32_t Rate = 0;
    uint16_t Bits = 0;
    uint64_t DataStart = 0;
    uint64_t DataSize = 0;
};

// One sample at a byte offset, as the format says.
float ReadWavSample(const TImmagine& Img, const TFormato& F, uint64_t Offset)
{
    const uint8_t* const P = Img.D + Offset;
    if (F.Tag == KTagFloat) {
        if (F.Bits == 64) {
            double V;
            std::memcpy(&V, P, sizeof V);
            return static_cast<float>(V);
        }
        float V;
        std::memcpy(&V, P, sizeof V);
        return V;
    }
    switch (F.Bits) {
    case 8:
        return (static_cast<int32_t>(P[0]) - 128) / 128.0f;
    case 16:
        return static_cast<int16_t>(static_cast<uint16_t>(P[0] | P[1] << 8)) / 32768.0f;
    case 24: {
        int32_t V = P[0] | P[1] << 8 | P[2] << 16;
        // Sign extension by hand: bytes FF FF FF read as 16777215, less 16777216 gives -1.
        if (V & 0x800000) V -= 0x1000000;
        return static_cast<float>(V) / 8388608.0f;
    }
    default: {
        const auto V = static_cast<int32_t>(Img.WavU32At(Offset));
        return static_cast<float>(V) * 0x1p-31f;
    }
    }
}

// The chunk walk: stops once both the format and the data chunk are found
// or when no whole chunk header is left. Every size is checked against what
// the image still holds.
TFormato LeggiFormato(const TImmagine& Img)
{
    if (Img.Size < KMinWavBytes || !Img.WavIdAt(0, "RIFF") || !Img.WavIdAt(8, "WAVE"))
        Fallisci("File IR non e' un WAV valido");

    TFormato F;
    bool HaveFmt = false, HaveData = false;
    uint64_t Pos = 12;
    // The subtraction is unsigned and cannot wrap: the image has at least 44 bytes and Pos stays
    // below its size. Of repeated chunks met before the walk ends, the last one counts.
    while (Img.Size - Pos >= 8 && !(HaveFmt && HaveData)) {
        const uint64_t S = Img.WavU32At(Pos + 4);
        const uint64_t Body = Pos + 8;
        const uint64_t Left = Img.Size - Body;
        if (Img.WavIdAt(Pos, "fmt ") && S >= 16 && Left >= 16) {
            F.Tag = Img.WavU16At(Body);
            F.Channels = Img.WavU16At(Body + 2);
            F.Rate = Img.WavU32At(Body + 4);
            F.Bits = Img.WavU16At(Body + 14);
            // The extensible format keeps the real tag in the first two bytes of its subformat, at
            // offset 24. When the chunk is too short for it, the tag stays 0xFFFE and is refused
            // below.
            if (F.Tag == KTagExtensible && S >= 26 && Left >= 26) F.Tag = Img.WavU16At(Body + 24);
            HaveFmt = true;
        } else if (Img.WavIdAt(Pos, "data")) {
            F.DataStart = Body;
            F.DataSize = std::min(S, Left);
            HaveData = true;
        }
        // A chunk running past the end leaves no header after it.
        const uint64_t Next = S + (S & 1);
        // Next includes the pad byte after an odd size (5 takes 6) and is 64 bits wide, so even
        // the largest size field does not overflow.
        if (Next >= Left) break;
        Pos = Body + Next;
    }
    if (!HaveFmt || !HaveData || F.Channels == 0 || F.Rate < static_cast<uint32_t>(KMinRate))
        Fallisci("WAV senza dati utilizzabili");
    // Passing one of these two tests also guarantees a whole, non-zero number of bytes per sample,
    // on which the division by the stride in Decodifica relies.
    const bool Pcm = F.Tag == KTagPcm && (F.Bits == 8 || F.Bits == 16 || F.Bits == 24 || F.Bits == 32);
    const bool Float = F.Tag == KTagFloat && (F.Bits == 32 || F.Bits == 64);
    if (!Pcm && !Float) Fallisci("Formato WAV non supportato");
    return F;
}

void Decodifica(const TImmagine& Img, int32_t TargetRate, TRispostaIr& Out)
{
    const TFormato F = LeggiFormato(Img);
    const uint64_t B = F.Bits / 8;
    const uint64_t Stride = B * F.Channels;
    // A partial frame at the end is dropped: 1003 bytes of 16-bit stereo, stride 4, make 250
    // frames.
    const uint64_t Frames = F.DataSize / Stride;
    if (Frames < static_cast<uint64_t>(KMinFrames)) Fallisci("WAV troppo corto");
    const int32_t C = std::min<int32_t>(F.Channels, 2);

    // Output length, capped at 1.2 s before anything is allocated; only the
    // frames the output reaches are ever decoded.
    const int64_t Cap = Arrotonda(TargetRate * KMaxSeconds);
    const bool SameRate = F.Rate == static_cast<uint32_t>(TargetRate);
    int64_t M = SameRate ? static_cast<int64_t>(std::min<uint64_t>(Frames, static_cast<uint64_t>(Cap)))
                         : Arrotonda(static_cast<double>(TargetRate) * static_cast<double>(Frames) / F.Rate);
    // The minimum can exceed what the input fills: 16 frames at 96000 Hz make 7 samples at 44100
    // Hz, and M becomes 16. Decoding then fills 8 of them and the rest keep the zeros from assign.
    M = std::max<int64_t>(std::min(M, Cap), KMinFrames);

    Out.Channels = C;
    Out.Length = static_cast<int32_t>(M);
    for (int32_t Ch = 0; Ch < C; ++Ch) {
        TSArr& Dest = Ch == 0 ? Out.Left : Out.Right;
        Dest.assign(static_cast<size_t>(M), 0.0f);
        auto Sample = [&](uint64_t Frame) {
            return ReadWavSample(Img, F, F.DataStart + Frame * Stride + static_cast<uint64_t>(Ch) * B);
        };
        if (SameRate) {
            for (int64_t I = 0; I < M; ++I) Dest[I] = Sample(static_cast<uint64_t>(I));
            continue;
        }
        // Linear interpolation between the two neighbouring input frames.
        const double Step = static_cast<double>(F.Rate) / TargetRate;
        for (int64_t I = 0; I < M; ++I) {
            const double X = Step * static_cast<double>(I);
            if (X >= static_cast<double>(Frames)) break;
            const auto K = static_cast<uint64_t>(X);
            const double Fr = X - static_cast<double>(K);
            // From 22050 to 44100 Hz the step is 0.5, so output 3 lies at 1.5, the mean of frames
            // 1 and 2. The last frame has no right neighbour and is used alone.
            if (K + 1 < Frames)
                Dest[I] = static_cast<float>((1.0 - Fr) * Sample(K) + Fr * Sample(K + 1));
            else
                Dest[I] = Sample(K);
        }
    }

    // A response cut at the cap fades out over its last 35 %.
    const int64_t D = M * 35 / 100;
    // At 44100 Hz the cap is 52920 samples and the raised-cosine fade covers the last 18522, from
    // gain 1 down to almost 0. A response that exactly fills the cap is faded too.
    if (M == Cap && D > 0) {
        for (int32_t Ch = 0; Ch < C; ++Ch) {
            TSArr& Dest = Ch == 0 ? Out.Left : Out.Right;
            for (int64_t I = M - D; I < M; ++I)
                Dest[I] *= static_cast<float>(0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(I - (M - D)) / D));
        }
    }

    double E = 0.0;
    for (int32_t Ch = 0; Ch < C; ++Ch)
        for (const float S : Ch == 0 ? Out.Left : Out.Right) E += static_cast<double>(S * S);
    E /= C;
    // Damaged float samples (NaN, infinities) would fill the chain with NaN.
    if (!std::isfinite(E)) Fallisci("WAV senza dati utilizzabili");
    if (E < 1e-12) Fallisci("IR silenziosa");
    // One gain for both channels keeps their balance while the mean energy per channel becomes 1;
    // a mono response whose only non-zero sample is 0.5 has energy 0.25 and gain 2.
    const double G = 1.0 / std::sqrt(E);
    for (int32_t Ch = 0; Ch < C; ++Ch)
        for (float& S : Ch == 0 ? Out.Left : Out.Right) S = static_cast<float>(S * G);
}

// Owns the descriptor, so that a throw in LeggiFile closes it too; not copyable, or it would be
// closed twice.
class TFd {
public:
    explicit TFd(int Fd) : FFd(Fd) {}
    ~TFd()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// The whole file, when it is a regular file of at most KMaxIrFileBytes; the
// size is checked before the buffer is made. Never blocks on a FIFO.
std::vector<uint8_t> LeggiFile(const std::string& FileName)
{
    TFd Fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (Fd.Get() < 0) Fallisci("Impossibile leggere il file IR");
    struct stat St {};
    // Asked of the open descriptor, not the path, so the file measured is the one read.
    if (::fstat(Fd.Get(), &St) != 0 || !S_ISREG(St.st_mode)) Fallisci("Impossibile leggere il file IR");
    if (static_cast<uint64_t>(St.st_size) > KMaxIrFileBytes) Fallisci("File IR troppo grande");

    std::vector<uint8_t> Image(static_cast<size_t>(St.st_size));
    size_t Got = 0;
    while (Got < Image.size()) {
        const ssize_t R = ::read(Fd.Get(), Image.data() + Got, Image.size() - Got);
        if (R < 0 && errno == EINTR) continue;
        if (R < 0) Fallisci("Impossibile leggere il file IR");
        if (R == 0) break;  // the file shrank meanwhile
        Got += static_cast<size_t>(R);
    }
    Image.resize(Got);
    return Image;
}

// Runs Body and reports by return value: an EKivErrore passes on its text, anything else, a failed
// allocation included, gets the general one.
template <typename Fn>
bool Protetto(std::string& ErrorText, Fn&& Body)
{
    ErrorText.clear();
    try {
        Body();
        return true;
    } catch (const EKivErrore& E) {
        ErrorText = E.what();
    } catch (...) {
        ErrorText = Traduci("Impossibile leggere il file IR");
    }
    return false;
}

} // namespace

bool DecodificaRispostaIr(const uint8_t* Image, size_t Size, int32_t TargetRate, TRispostaIr& Out,
                          std::string& ErrorText)
{
    Out = TRispostaIr{};
    // A rate outside the accepted range is replaced, not refused: the response then comes out for
    // 44100 Hz.
    if (TargetRate < KMinRate || TargetRate > KMaxRate) TargetRate = 44100;
    const bool Ok = Protetto(ErrorText, [&] { Decodifica(TImmagine{Image, Image ? Size : 0}, TargetRate, Out); });
    // Decodifica fills Out as it goes, so a late failure such as a silent response would leave it
    // half done.
    if (!Ok) Out = TRispostaIr{};
    return Ok;
}

bool LeggiRispostaIr(const std::string& FileName, int32_t TargetRate, TRispostaIr& Out, std::string& ErrorText)
{
    Out = TRispostaIr{};
    std::vector<uint8_t> Image;
    if (!Protetto(ErrorText, [&] { Image = LeggiFile(FileName); })) return false;
    return DecodificaRispostaIr(Image.data(), Image.size(), TargetRate, Out, ErrorText);
}

std::unique_ptr<TIrKernel> LoadIrWav(const std::string& FileName, int32_t TargetRate, std::string& ErrorText,
                                     TModoIr Modo)
{
    TRispostaIr R;
    if (!LeggiRispostaIr(FileName, TargetRate, R, ErrorText)) return nullptr;
    std::unique_ptr<TIrKernel> Kernel;
    // Building the kernel allocates and so can throw; a null right channel marks a mono response.
    if (!Protetto(ErrorText, [&] {
            Kernel = std::make_unique<TIrKernel>(R.Left, R.Channels == 2 ? &R.Right : nullptr, R.Length, Modo);
        }))
        return nullptr;
    return Kernel;
}

std::unique_ptr<TDspReverbKernel> CaricaIrWav(const std::string& FileName, double SampleRate, std::string& ErrorText)
{
    return LoadIrWav(FileName, static_cast<int32_t>(std::lround(SampleRate)), ErrorText);
}

} // namespace kiv
