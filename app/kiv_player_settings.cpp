#include "app/kiv_player_settings.h"

#include "platform/kiv_player_fileatomico.h"
#include "app/kiv_player_settings_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// A song profile is a few kilobytes; a larger file beside a song is not one.
constexpr uintmax_t MaxProfilo = 1024u * 1024u;

THookSalvataggio Hook = nullptr;

bool Iniettato(TPassoSalvataggio P) { return Hook && Hook(P); }

[[noreturn]] void Errore(const std::string& Testo, const fs::path& P, int Err)
{
    throw EKivErrore(Traduci(Testo) + " " + P.string() + ": " + std::strerror(Err));
}

fs::path ConSuffisso(const fs::path& P, const char* Suffisso)
{
    return fs::path(P.native() + Suffisso);
}

// The fields of TPlayerOptions in file order, under their key names.
struct TCampo {
    const char* Nome;
    bool TPlayerOptions::*B = nullptr;
    int32_t TPlayerOptions::*I = nullptr;
    std::string TPlayerOptions::*S = nullptr;
};

constexpr TCampo B(const char* N, bool TPlayerOptions::*M) { return {N, M, nullptr, nullptr}; }
constexpr TCampo I(const char* N, int32_t TPlayerOptions::*M) { return {N, nullptr, M, nullptr}; }
constexpr TCampo S(const char* N, std::string TPlayerOptions::*M) { return {N, nullptr, nullptr, M}; }

const TCampo Campi[] = {
    B("MidiCleanup", &TPlayerOptions::MidiCleanup),
    B("InstrumentCorrections", &TPlayerOptions::InstrumentCorrections),
    B("Humanization", &TPlayerOptions::Humanization),
    B("Groove", &TPlayerOptions::Groove),
    B("ChannelBalance", &TPlayerOptions::ChannelBalance),
    B("ReduceDoublings", &TPlayerOptions::ReduceDoublings),
    B("ChoirToStrings", &TPlayerOptions::ChoirToStrings),
    I("GuitarLevel", &TPlayerOptions::GuitarLevel),
    B("PianoDynamics", &TPlayerOptions::PianoDynamics),
    B("DrumStereo", &TPlayerOptions::DrumStereo),
    B("WarnInstrumentRange", &TPlayerOptions::WarnInstrumentRange),
    B("Reverb", &TPlayerOptions::Reverb),
    B("Chorus", &TPlayerOptions::Chorus),
    B("Mastering", &TPlayerOptions::Mastering),
    B("StereoWiden", &TPlayerOptions::StereoWiden),
    B("BassBoost", &TPlayerOptions::BassBoost),
    B("TrebleBoost", &TPlayerOptions::TrebleBoost),
    B("MidLowBoost", &TPlayerOptions::MidLowBoost),
    B("Presence", &TPlayerOptions::Presence),
    B("MixGlue", &TPlayerOptions::MixGlue),
    I("MidiStyle", &TPlayerOptions::MidiStyle),
    B("MidiRearrange", &TPlayerOptions::MidiRearrange),
    B("MidiKeepInstr", &TPlayerOptions::MidiKeepInstr),
    B("MidiRitocco", &TPlayerOptions::MidiRitocco),
    B("DoubleMelodic", &TPlayerOptions::DoubleMelodic),
    B("WindBreath", &TPlayerOptions::WindBreath),
    B("BassMulti", &TPlayerOptions::BassMulti),
    B("TubeWarmth", &TPlayerOptions::TubeWarmth),
    S("ReverbIr", &TPlayerOptions::ReverbIr),
    S("MidiOutDevice", &TPlayerOptions::MidiOutDevice),
    I("DrumKit", &TPlayerOptions::DrumKit),
    B("DryDrums", &TPlayerOptions::DryDrums),
};
static_assert(std::size(Campi) == 32);

// Only a file name: folders and drive prefixes are dropped, and "." or ".."
// would name a folder, not an impulse response. Blanks around it go too, as
// a save and a reload would drop them.
std::string SoloNomeFile(const std::string& S)
{
    const size_t P = S.find_last_of("/\\:");
    std::string N = P == std::string::npos ? S : S.substr(P + 1);
    const size_t A = N.find_first_not_of(" \t");
    N = A == std::string::npos ? std::string() : N.substr(A, N.find_last_not_of(" \t") - A + 1);
    if (N == "." || N == "..")
        N.clear();
    return N;
}

void LeggiRiproduzione(const TIniFile& Ini, TTrackProfile& R, const TTrackProfile& D)
{
    R.Transpose = std::clamp(Ini.LeggiIntero("Playback", "Transpose", D.Transpose), -12, 12);
    R.MuteGuideChannel = std::clamp(Ini.LeggiIntero("Playback", "MuteGuideChannel", D.MuteGuideChannel), 0, 16);
    R.MuteAccompanimentChannel =
        std::clamp(Ini.LeggiIntero("Playback", "MuteAccompanimentChannel", D.MuteAccompanimentChannel), 0, 16);
    R.LyricsMode = std::clamp(Ini.LeggiIntero("Lyrics", "Mode", D.LyricsMode), 0, 2);
    R.Countdown = Ini.LeggiBooleano("Lyrics", "Countdown", D.Countdown);
}

void ScriviSoundFont(TIniFile& Ini, const TTrackProfile& P)
{
    Ini.ScriviStringa("SoundFont", PlatformKey(), P.SoundFont);
}

void ScriviRiproduzione(TIniFile& Ini, const TTrackProfile& P)
{
    Ini.ScriviIntero("Playback", "Transpose", std::clamp(P.Transpose, -12, 12));
    Ini.ScriviIntero("Playback", "MuteGuideChannel", std::clamp(P.MuteGuideChannel, 0, 16));
    Ini.ScriviIntero("Playback", "MuteAccompanimentChannel", std::clamp(P.MuteAccompanimentChannel, 0, 16));
    Ini.ScriviIntero("Lyrics", "Mode", std::clamp(P.LyricsMode, 0, 2));
    Ini.ScriviBooleano("Lyrics", "Countdown", P.Countdown);
}

// A save that stopped after moving the file aside leaves only the ".bak":
// it takes the file's name again. Returns the file to read: Path, or the
// ".bak" itself when the folder does not let it be renamed.
fs::path RipristinaBak(const fs::path& Path)
{
    std::error_code Ec;
    if (fs::exists(fs::symlink_status(Path, Ec)))
        return Path;
    const fs::path K = ConSuffisso(Path, ".bak");
    if (!fs::is_regular_file(fs::symlink_status(K, Ec)))
        return Path;
    if (rename(K.c_str(), Path.c_str()) == 0)
        return Path;
    return K;
}

TIniFile ApriIni(const fs::path& P)
{
    try {
        return TIniFile(P);
    } catch (const EKivPiattaforma& E) {
        throw EKivErrore(TraduciErrore(E));
    }
}

} // namespace

void ImpostaHookSalvataggio(THookSalvataggio H) { Hook = H; }

TTrackProfile DefaultTrackProfile()
{
    TTrackProfile P;
    P.Options = DefaultPlayerOptions();
    return P;
}

std::string PlatformKey() { return "linux"; }

fs::path SettingsFileName() { return CartellaConfigurazione() / "kiv-player.ini"; }

fs::path ProfileFileName(const fs::path& MediaPath) { return ConSuffisso(MediaPath, ".kiv.ini"); }

void ReadPlayerOptions(const TIniFile& Ini, const std::string& Section, TPlayerOptions& Opt)
{
    for (const TCampo& C : Campi) {
        if (C.B)
            Opt.*C.B = Ini.LeggiBooleano(Section, C.Nome, Opt.*C.B);
        else if (C.I)
            Opt.*C.I = Ini.LeggiIntero(Section, C.Nome, Opt.*C.I);
        else
            Opt.*C.S = Ini.LeggiStringa(Section, C.Nome, Opt.*C.S);
    }
    Opt.GuitarLevel = std::clamp(Opt.GuitarLevel, 1, 10);
    Opt.MidiStyle = std::clamp(Opt.MidiStyle, 0, 14);
    Opt.DrumKit = std::clamp(Opt.DrumKit, -1, 127);
    Opt.ReverbIr = SoloNomeFile(Opt.ReverbIr);
}

void WritePlayerOptions(TIniFile& Ini, const std::string& Section, const TPlayerOptions& Opt)
{
    TPlayerOptions O = Opt;
    O.MidiStyle = std::clamp(O.MidiStyle, 0, 14);
    O.DrumKit = std::clamp(O.DrumKit, -1, 127);
    for (const TCampo& C : Campi) {
        if (C.B)
            Ini.ScriviBooleano(Section, C.Nome, O.*C.B);
        else if (C.I)
            Ini.ScriviIntero(Section, C.Nome, O.*C.I);
        else
            Ini.ScriviStringa(Section, C.Nome, O.*C.S);
    }
}

TTrackProfile LoadSettings(std::string& Stato)
{
    Stato.clear();
    const TTrackProfile D = DefaultTrackProfile();
    TTrackProfile R = D;
    try {
        const fs::path P = RipristinaBak(SettingsFileName());
        std::error_code Ec;
        if (!fs::exists(fs::symlink_status(P, Ec)))
            return R;
        const TIniFile Ini = ApriIni(P);
        ReadPlayerOptions(Ini, "MidiOptions", R.Options);
        R.Options.MidiStyle = 0;
        R.SoundFont = Ini.LeggiStringa("SoundFont", PlatformKey(), "");
        LeggiRiproduzione(Ini, R, D);
    } catch (const std::exception& E) {
        Stato = Traduci("Impossibile leggere le impostazioni, uso i valori predefiniti") + ": " + E.what();
        return D;
    }
    return R;
}

TTrackProfile LoadSettings()
{
    std::string Stato;
    return LoadSettings(Stato);
}

bool SaveSettings(const TTrackProfile& Profile)
{
    try {
        const fs::path P = SettingsFileName();
        std::unique_ptr<TIniFile> Ini = OpenIniForSafeWrite(P);
        Ini->ScriviIntero("Profile", "Version", 1);
        WritePlayerOptions(*Ini, "MidiOptions", Profile.Options);
        ScriviSoundFont(*Ini, Profile);
        ScriviRiproduzione(*Ini, Profile);
        return CommitIniSafeWrite(*Ini, P);
    } catch (...) {
        return false;
    }
}

TTrackProfile LoadTrackProfile(const fs::path& MediaPath, const TTrackProfile& Defaults)
{
    TTrackProfile R = Defaults;
    R.Options.MidiStyle = 0;
    const fs::path P = RipristinaBak(ProfileFileName(MediaPath));

    // The profile lies beside the song and comes from anywhere: only a
    // regular file of profile size is read.
    std::error_code Ec;
    const fs::file_status St = fs::status(P, Ec);
    if (!fs::exists(St) || !fs::is_regular_file(St))
        return R;
    const uintmax_t Dim = fs::file_size(P, Ec);
    if (Ec || Dim > MaxProfilo)
        return R;

    const TIniFile Ini = ApriIni(P);
    if (Ini.LeggiIntero("Profile", "Version", 0) != 1)
        return R;

    // A SoundFont that is not there (or names a folder or device) would
    // fail the song; the one of Defaults plays instead.
    std::string Sf = Ini.LeggiStringa("SoundFont", PlatformKey(), Defaults.SoundFont);
    if (Sf != Defaults.SoundFont) {
        const fs::path F(Sf);
        if (!F.is_absolute() || !fs::is_regular_file(F, Ec))
            Sf = Defaults.SoundFont;
    }
    R.SoundFont = Sf;
    LeggiRiproduzione(Ini, R, Defaults);
    ReadPlayerOptions(Ini, "MidiOptions", R.Options);
    return R;
}

bool SaveTrackProfile(const fs::path& MediaPath, const TTrackProfile& Profile)
{
    try {
        const fs::path P = ProfileFileName(MediaPath);
        // A file this large under the profile's name is not one of ours:
        // leave it alone rather than rewrite it.
        std::error_code Ec;
        if (fs::is_regular_file(P, Ec) && fs::file_size(P, Ec) > MaxProfilo)
            return false;
        std::unique_ptr<TIniFile> Ini = OpenIniForSafeWrite(P);
        Ini->ScriviIntero("Profile", "Version", 1);
        Ini->ScriviStringa("Profile", "MediaName", MediaPath.filename().string());
        ScriviSoundFont(*Ini, Profile);
        ScriviRiproduzione(*Ini, Profile);
        WritePlayerOptions(*Ini, "MidiOptions", Profile.Options);
        return CommitIniSafeWrite(*Ini, P);
    } catch (...) {
        return false;
    }
}

std::unique_ptr<TIniFile> OpenIniForSafeWrite(const fs::path& Path)
{
    const fs::path Cartella = Path.parent_path();
    if (!Cartella.empty()) {
        std::error_code Ec;
        if (Iniettato(TPassoSalvataggio::CreaCartella))
            Ec = std::make_error_code(std::errc::permission_denied);
        else
            fs::create_directories(Cartella, Ec);
        if (Ec)
            Errore("Impossibile creare la cartella", Cartella, Ec.value());
    }
    const fs::path Da = RipristinaBak(Path);
    if (Iniettato(TPassoSalvataggio::Leggi))
        Errore("Impossibile leggere il file", Da, EIO);
    return std::make_unique<TIniFile>(ApriIni(Da));
}

bool CommitIniSafeWrite(const TIniFile& Ini, const fs::path& Path)
{
    // The steps of the shared writer that the tests' hook can break.
    auto Guasto = [](TFaseScrittura F) {
        switch (F) {
        case TFaseScrittura::Scrivi: return Iniettato(TPassoSalvataggio::ScriviTemp);
        case TFaseScrittura::Sincronizza: return Iniettato(TPassoSalvataggio::SincronizzaTemp);
        case TFaseScrittura::Rinomina: return Iniettato(TPassoSalvataggio::Rinomina);
        default: return false;
        }
    };
    try {
        // A temporary file of its own for every save, renamed over Path in
        // one step: Path holds the old content or the new, never nothing,
        // also while another copy of the program saves the same file.
        ScriviFileAtomico(Path, Ini.Testo(), Hook ? TGuastoScrittura(Guasto) : TGuastoScrittura());
    } catch (const std::exception&) {
        return false;
    }
    // A ".bak" left by an interrupted save is older than what is now in
    // place and must not come back; a ".tmp" is the working copy of an
    // earlier build's interrupted save, which no save writes any more.
    unlink(ConSuffisso(Path, ".bak").c_str());
    unlink(ConSuffisso(Path, ".tmp").c_str());
    return true;
}

} // namespace kiv
