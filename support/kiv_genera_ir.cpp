// Writes the impulse responses the program ships in its "ir" folder, so that
// the reverb list is never empty on a new machine:
//
//   Stanza.wav   a small room: 0.6 s, decay time (-60 dB) 0.45 s, a few early
//                reflections after 3 ms, fairly bright
//   Piastra.wav  a plate: 1.1 s, decay time 1.6 s, no early reflections, dense
//                and bright
//   Sala.wav     a hall: 1.15 s, decay time 2.0 s, 20 ms before the first
//                reflection, darker as it decays
//
// Each is 44.1 kHz stereo 24-bit PCM. The model is the usual one for
// synthetic responses: white noise, independent per channel (so the tail
// is decorrelated and wide), shaped by an exponential decay, through a
// one-pole low-pass whose cut-off falls with time (high frequencies die
// first, as in air and on walls) and a high-pass against rumble; a few
// discrete early reflections panned left or right; a 2 ms fade-in and a
// short fade-out at the end. Every response is shorter than the 1.2 s the
// loader keeps, so none is cut.
//
// The noise comes from our own 64-bit generator with fixed seeds, so the
// files are the same on every build.
//
// Usage: kiv_genera_ir FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

// SplitMix64: tiny, well mixed, exactly reproducible.
class Rumore {
public:
    explicit Rumore(uint64_t Seed) : S(Seed) {}
    // Uniform in [-1, 1).
    double Next()
    {
        uint64_t Z = (S += 0x9E3779B97F4A7C15ull);
        Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
        Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
        Z ^= Z >> 31;
        return static_cast<double>(Z >> 11) * 0x1p-52 - 1.0;
    }

private:
    uint64_t S;
};

struct Riflesso {
    double Ms;    // delay after the start
    double Gain;  // amplitude
    double Pan;   // -1 left .. +1 right
};

struct Risposta {
    const char* Nome;
    double Secondi;      // length of the file
    double T60;          // time to fall by 60 dB
    double PreMs;        // silence before the diffuse tail
    double TaglioInizio; // low-pass cut-off at the start, Hz
    double TaglioFine;   // and after one decay time
    double FadeMs;       // fade-out at the end
    std::vector<Riflesso> Primi;
    uint64_t Seme;
};

std::vector<double> Canale(const Risposta& R, int Ch)
{
    const auto Frames = static_cast<size_t>(R.Secondi * kRate);
    std::vector<double> Out(Frames, 0.0);
    Rumore Gen(R.Seme * 2 + static_cast<uint64_t>(Ch));
    const double Decay = std::log(1000.0) / (R.T60 * kRate);  // per sample, on amplitude
    const auto Pre = static_cast<size_t>(R.PreMs * 1e-3 * kRate);
    const double FadeIn = 2e-3 * kRate;
    const double FadeOut = R.FadeMs * 1e-3 * kRate;
    double Lp = 0.0, HpIn = 0.0, HpOut = 0.0;
    const double HpCoef = std::exp(-2.0 * std::numbers::pi * 80.0 / kRate);
    for (size_t I = Pre; I < Frames; ++I) {
        const double T = static_cast<double>(I - Pre);
        // The cut-off glides from its start value to its end value over one
        // decay time, geometrically.
        const double Frac = std::min(T / (R.T60 * kRate), 1.0);
        const double Fc = R.TaglioInizio * std::pow(R.TaglioFine / R.TaglioInizio, Frac);
        const double A = 1.0 - std::exp(-2.0 * std::numbers::pi * Fc / kRate);
        Lp += A * (Gen.Next() - Lp);
        // One-pole high-pass: y = c (y + x - x_prev).
        HpOut = HpCoef * (HpOut + Lp - HpIn);
        HpIn = Lp;
        double Env = std::exp(-Decay * T);
        if (T < FadeIn) Env *= T / FadeIn;
        const double Left = static_cast<double>(Frames - 1 - I);
        if (Left < FadeOut) Env *= 0.5 - 0.5 * std::cos(std::numbers::pi * Left / FadeOut);
        Out[I] = HpOut * Env;
    }
    // The low-pass takes the noise level down; bring the tail back to about
    // the level of the first reflection.
    double Peak = 0.0;
    for (const double X : Out) Peak = std::max(Peak, std::fabs(X));
    if (Peak > 0.0)
        for (double& X : Out) X *= 0.6 / Peak;
    for (const Riflesso& E : R.Primi) {
        const auto At = static_cast<size_t>(E.Ms * 1e-3 * kRate);
        const double Side = Ch == 0 ? 0.5 * (1.0 - E.Pan) : 0.5 * (1.0 + E.Pan);
        if (At < Frames) Out[At] += E.Gain * Side;
    }
    return Out;
}

void Put(std::string& B, uint32_t V, int Bytes)
{
    for (int I = 0; I < Bytes; ++I) B.push_back(static_cast<char>((V >> (8 * I)) & 0xFF));
}

bool Scrivi(const std::filesystem::path& File, const std::vector<double>& L, const std::vector<double>& R)
{
    double Peak = 0.0;
    for (size_t I = 0; I < L.size(); ++I) Peak = std::max({Peak, std::fabs(L[I]), std::fabs(R[I])});
    const double G = Peak > 0.0 ? 0.9 / Peak : 1.0;
    const auto Frames = static_cast<uint32_t>(L.size());
    const uint32_t DataBytes = Frames * 2 * 3;
    std::string B;
    B += "RIFF";
    Put(B, 36 + DataBytes, 4);
    B += "WAVEfmt ";
    Put(B, 16, 4);
    Put(B, 1, 2);  // PCM
    Put(B, 2, 2);  // stereo
    Put(B, static_cast<uint32_t>(kRate), 4);
    Put(B, static_cast<uint32_t>(kRate) * 6, 4);
    Put(B, 6, 2);
    Put(B, 24, 2);
    B += "data";
    Put(B, DataBytes, 4);
    for (uint32_t I = 0; I < Frames; ++I)
        for (const double X : {L[I], R[I]}) {
            const auto V = static_cast<int32_t>(std::lrint(std::clamp(X * G, -1.0, 1.0) * 8388607.0));
            Put(B, static_cast<uint32_t>(V), 3);
        }
    std::ofstream F(File, std::ios::binary | std::ios::trunc);
    F.write(B.data(), static_cast<std::streamsize>(B.size()));
    return static_cast<bool>(F);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path Dir(argv[1]);
    std::error_code Ec;
    std::filesystem::create_directories(Dir, Ec);

    const Risposta Tutte[] = {
        {"Stanza", 0.6, 0.45, 3.0, 9000.0, 3000.0, 40.0,
         {{3.0, 0.9, -0.3}, {7.1, 0.55, 0.6}, {11.3, 0.45, -0.7}, {16.9, 0.35, 0.4}, {23.2, 0.25, -0.2}}, 1},
        {"Piastra", 1.1, 1.6, 0.0, 14000.0, 6000.0, 80.0, {}, 2},
        {"Sala", 1.15, 2.0, 20.0, 7000.0, 1500.0, 100.0,
         {{20.0, 0.7, 0.2}, {31.5, 0.5, -0.6}, {44.0, 0.4, 0.7}, {58.7, 0.3, -0.4}, {77.3, 0.22, 0.1}}, 3},
    };
    for (const Risposta& R : Tutte) {
        const std::filesystem::path File = Dir / (std::string(R.Nome) + ".wav");
        if (!Scrivi(File, Canale(R, 0), Canale(R, 1))) {
            std::fprintf(stderr, "kiv_genera_ir: cannot write %s\n", File.string().c_str());
            return 1;
        }
    }
    return 0;
}
