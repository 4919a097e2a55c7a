// Fuzz target of the settings and song-profile loader: any bytes in the
// settings file or beside a song give a profile whose every field lies in
// its range, the impulse response reduced to a file name and the SoundFont
// an existing file; and a profile saved loads back the same.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/kiv_player_settings.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Radice()
{
    static const fs::path R = [] {
        const char* T = std::getenv("TMPDIR");
        fs::path P = fs::path(T && *T ? T : "/tmp") / ("kiv_fuzz_settings_" + std::to_string(getpid()));
        fs::create_directories(P / "config");
        std::ofstream(P / "GM.sf2") << "RIFF";
        // The settings file is looked for in the configuration folder.
        setenv("XDG_CONFIG_HOME", (P / "config").c_str(), 1);
        return P;
    }();
    return R;
}

void Scrivi(const fs::path& P, const uint8_t* Data, size_t Size)
{
    std::ofstream F(P, std::ios::binary | std::ios::trunc);
    F.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
}

void NeiLimiti(const kiv::TTrackProfile& P, const std::string& SoundFontDefault)
{
    const kiv::TPlayerOptions& O = P.Options;
    if (P.Transpose < -12 || P.Transpose > 12 || P.MuteGuideChannel < 0 || P.MuteGuideChannel > 16 ||
        P.MuteAccompanimentChannel < 0 || P.MuteAccompanimentChannel > 16 || P.LyricsMode < 0 || P.LyricsMode > 2)
        std::abort();
    if (O.GuitarLevel < 1 || O.GuitarLevel > 10 || O.MidiStyle < 0 || O.MidiStyle > 14 || O.DrumKit < -1 ||
        O.DrumKit > 127)
        std::abort();
    if (O.ReverbIr.find_first_of("/\\:") != std::string::npos || O.ReverbIr == "." || O.ReverbIr == "..")
        std::abort();
    std::error_code Ec;
    if (P.SoundFont != SoundFontDefault && !(fs::path(P.SoundFont).is_absolute() && fs::is_regular_file(P.SoundFont, Ec)))
        std::abort();
}

bool Uguali(const kiv::TTrackProfile& A, const kiv::TTrackProfile& B)
{
    const kiv::TPlayerOptions &X = A.Options, &Y = B.Options;
    return A.SoundFont == B.SoundFont && A.Transpose == B.Transpose && A.MuteGuideChannel == B.MuteGuideChannel &&
           A.MuteAccompanimentChannel == B.MuteAccompanimentChannel && A.LyricsMode == B.LyricsMode &&
           A.Countdown == B.Countdown && X.MidiCleanup == Y.MidiCleanup &&
           X.InstrumentCorrections == Y.InstrumentCorrections && X.Humanization == Y.Humanization &&
           X.Groove == Y.Groove && X.ChannelBalance == Y.ChannelBalance && X.ReduceDoublings == Y.ReduceDoublings &&
           X.ChoirToStrings == Y.ChoirToStrings && X.GuitarLevel == Y.GuitarLevel &&
           X.PianoDynamics == Y.PianoDynamics && X.DrumStereo == Y.DrumStereo &&
           X.WarnInstrumentRange == Y.WarnInstrumentRange && X.Reverb == Y.Reverb && X.Chorus == Y.Chorus &&
           X.Mastering == Y.Mastering && X.StereoWiden == Y.StereoWiden && X.BassBoost == Y.BassBoost &&
           X.TrebleBoost == Y.TrebleBoost && X.MidLowBoost == Y.MidLowBoost && X.Presence == Y.Presence &&
           X.MixGlue == Y.MixGlue && X.MidiStyle == Y.MidiStyle && X.MidiRearrange == Y.MidiRearrange &&
           X.MidiKeepInstr == Y.MidiKeepInstr && X.MidiRitocco == Y.MidiRitocco &&
           X.DoubleMelodic == Y.DoubleMelodic && X.WindBreath == Y.WindBreath && X.BassMulti == Y.BassMulti &&
           X.TubeWarmth == Y.TubeWarmth && X.ReverbIr == Y.ReverbIr && X.MidiOutDevice == Y.MidiOutDevice &&
           X.DrumKit == Y.DrumKit && X.DryDrums == Y.DryDrums;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const fs::path& R = Radice();

    // The same bytes as the settings file and as a song's profile.
    Scrivi(kiv::SettingsFileName(), Data, Size);
    std::string Stato;
    kiv::TTrackProfile Globale = kiv::LoadSettings(Stato);
    if (!Stato.empty()) std::abort();  // a regular file of this size always reads
    if (Globale.Options.MidiStyle != 0) std::abort();
    NeiLimiti(Globale, Globale.SoundFont);

    kiv::TTrackProfile Difetti = kiv::DefaultTrackProfile();
    Difetti.SoundFont = (R / "GM.sf2").string();
    const fs::path Brano = R / "brano.mid";
    std::error_code Ec;
    fs::remove(kiv::ProfileFileName(Brano), Ec);
    Scrivi(kiv::ProfileFileName(Brano), Data, Size);
    const kiv::TTrackProfile P = kiv::LoadTrackProfile(Brano, Difetti);
    NeiLimiti(P, Difetti.SoundFont);

    // A profile written loads back as it was.
    if (!kiv::SaveTrackProfile(Brano, P)) std::abort();
    if (!Uguali(kiv::LoadTrackProfile(Brano, Difetti), P)) std::abort();
    if (!kiv::SaveSettings(Globale)) std::abort();
    if (!Uguali(kiv::LoadSettings(Stato), Globale) || !Stato.empty()) std::abort();
    return 0;
}
