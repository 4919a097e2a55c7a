/*
 * Saves and loads the global settings and the per-song profiles in a temporary folder, then
 * compares both the loaded values and the exact text on disk. A profile normally goes out through
 * SaveSettings or SaveTrackProfile and comes back through LoadSettings or LoadTrackProfile, where
 * song values are laid over the defaults passed in. Other tests write the files by hand to reach
 * odd values, damaged files and interrupted saves. Failures at a chosen step come from a global
 * hook, which must be cleared before the next test.
 */
#include "app/kiv_player_settings.h"
#include "app/kiv_player_settings_internal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/kiv_player_i18n.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are, since tests compare exact bytes. A file that cannot
// be opened reads as an empty string.
std::string Leggi(const fs::path& P)
{
    std::ifstream F(P, std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
}

// Replaces the whole content. It does not create folders, so tests create the settings folder
// first; the file is closed, and so flushed, on return.
void Scrivi(const fs::path& P, const std::string& Testo)
{
    std::ofstream F(P, std::ios::binary | std::ios::trunc);
    F << Testo;
}

// A private configuration folder and a song folder for each test.
struct Impostazioni : ::testing::Test {
    // Declared first because the members below build their paths from it, and members are
    // initialised in order of declaration and destroyed in reverse.
    test::TempDir Dir;
    // Sends the settings file into the temporary folder for as long as the fixture lives, so the
    // user's real configuration is not touched.
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    fs::path Canzone = Dir.Path() / "canzone.mid";
    // The profile sits beside the song and keeps its full name, extension included, before the
    // suffix. The tests rely on this matching ProfileFileName.
    fs::path Profilo = Dir.Path() / "canzone.mid.kiv.ini";

    // The hook is global, so a test that stops at a failed ASSERT would otherwise leave its fault
    // active for the next one.
    void TearDown() override { ImpostaHookSalvataggio(nullptr); }

    // A profile whose numbers lie inside the accepted ranges, so a save and a load must return
    // them unchanged. Transpose -3, for instance, is within -12 to 12, and guitar level 8 within 1
    // to 10.
    TTrackProfile Personale() const
    {
        TTrackProfile P = DefaultTrackProfile();
        P.SoundFont = "/usr/share/sounds/sf2/mio.sf2";
        P.Transpose = -3;
        P.MuteGuideChannel = 0;
        P.MuteAccompanimentChannel = 10;
        P.LyricsMode = 2;
        P.Countdown = false;
        P.Options.Reverb = false;
        P.Options.StereoWiden = true;
        P.Options.GuitarLevel = 8;
        P.Options.MidiStyle = 5;
        P.Options.DrumKit = 25;
        P.Options.ReverbIr = "sala.wav";
        P.Options.MidiOutDevice = "Porta esterna";
        return P;
    }
};

// Compares field by field with EXPECT, so one failing run names all the listed fields that differ.
// Fields not listed here, such as Chorus, need a check of their own in the test.
void StessoProfilo(const TTrackProfile& A, const TTrackProfile& B)
{
    EXPECT_EQ(A.SoundFont, B.SoundFont);
    EXPECT_EQ(A.Transpose, B.Transpose);
    EXPECT_EQ(A.MuteGuideChannel, B.MuteGuideChannel);
    EXPECT_EQ(A.MuteAccompanimentChannel, B.MuteAccompanimentChannel);
    EXPECT_EQ(A.LyricsMode, B.LyricsMode);
    EXPECT_EQ(A.Countdown, B.Countdown);
    EXPECT_EQ(A.Options.Reverb, B.Options.Reverb);
    EXPECT_EQ(A.Options.StereoWiden, B.Options.StereoWiden);
    EXPECT_EQ(A.Options.GuitarLevel, B.Options.GuitarLevel);
    EXPECT_EQ(A.Options.MidiStyle, B.Options.MidiStyle);
    EXPECT_EQ(A.Options.DrumKit, B.Options.DrumKit);
    EXPECT_EQ(A.Options.ReverbIr, B.Options.ReverbIr);
    EXPECT_EQ(A.Options.MidiOutDevice, B.Options.MidiOutDevice);
}

TEST_F(Impostazioni, NoGlobalFileGivesTheDefaultsAndCreatesNothing)
{
    // Starts non-empty to show that a load without problems clears it.
    std::string Stato = "x";
    const TTrackProfile P = LoadSettings(Stato);
    EXPECT_EQ(Stato, "");
    StessoProfilo(P, DefaultTrackProfile());
    EXPECT_EQ(P.MuteGuideChannel, 4);
    EXPECT_EQ(P.Options.DrumKit, -1);
    // Loading must not create even the folder; that is left to the first save.
    EXPECT_FALSE(fs::exists(Dir.Path() / "config"));
}

// The MIDI style is written to the global file but reset to 0 when that file is loaded, so a style
// chosen for one song does not carry over into the next run. The other values come back as saved.
TEST_F(Impostazioni, GlobalSettingsSurviveARunButNeverTheStyle)
{
    ASSERT_TRUE(SaveSettings(Personale()));
    EXPECT_EQ(SettingsFileName(), Dir.Path() / "config" / "kiv-player" / "kiv-player.ini");
    const std::string Testo = Leggi(SettingsFileName());
    EXPECT_NE(Testo.find("[Profile]\nVersion=1\n"), std::string::npos);
    // The SoundFont is stored under a key for the platform, which lets one file hold a Linux and a
    // Windows path side by side.
    EXPECT_NE(Testo.find("[SoundFont]\nlinux=/usr/share/sounds/sf2/mio.sf2\n"), std::string::npos);
    EXPECT_NE(Testo.find("MidiStyle=5\n"), std::string::npos);

    std::string Stato;
    TTrackProfile Atteso = Personale();
    Atteso.Options.MidiStyle = 0;
    StessoProfilo(LoadSettings(Stato), Atteso);
    EXPECT_EQ(Stato, "");
    EXPECT_FALSE(fs::exists(SettingsFileName().string() + ".tmp"));
    EXPECT_FALSE(fs::exists(SettingsFileName().string() + ".bak"));
}

// A save edits the existing text instead of rewriting it: known keys change in place, missing ones
// are added to their section, and the rest stays where it was. Here Transpose=2 becomes -3 on its
// own line while the unknown Altro=x after it survives.
TEST_F(Impostazioni, SavingKeepsOtherSectionsKeysAndTheWindowsSoundFont)
{
    fs::create_directories(SettingsFileName().parent_path());
    Scrivi(SettingsFileName(),
           "[General]\nLanguage=en\n\n[SoundFont]\nwin=C:\\sf\\a.sf2\n\n[Mio]\nChiave=valore\n"
           "[Playback]\nTranspose=2\nAltro=x\n");
    ASSERT_TRUE(SaveSettings(Personale()));
    const std::string Testo = Leggi(SettingsFileName());
    // rfind with position 0 only matches at the start, so this checks how the file begins. The
    // linux key lands directly after the win key, inside the section that was already there.
    EXPECT_EQ(Testo.rfind("[General]\nLanguage=en\n\n[SoundFont]\nwin=C:\\sf\\a.sf2\nlinux=", 0), 0u) << Testo;
    EXPECT_NE(Testo.find("[Mio]\nChiave=valore\n[Playback]\nTranspose=-3\nAltro=x\n"), std::string::npos)
        << Testo;
    EXPECT_EQ(LoadSettings().SoundFont, "/usr/share/sounds/sf2/mio.sf2");
}

// In a line-based format a raw line break would end the value and let the rest be read as a new
// section. The device name tries to set Transpose to 12 and the SoundFont tries to set Mode to 0;
// both settings must keep their own values, -3 and 2.
TEST_F(Impostazioni, LineBreaksInAStringCannotInjectLines)
{
    TTrackProfile P = Personale();
    P.Options.MidiOutDevice = "porta\r\n[Playback]\nTranspose=12";
    P.SoundFont = "/a.sf2\n[Lyrics]\nMode=0";
    ASSERT_TRUE(SaveSettings(P));
    const TTrackProfile L = LoadSettings();
    EXPECT_EQ(L.Transpose, -3);
    EXPECT_EQ(L.LyricsMode, 2);
    EXPECT_EQ(L.Options.MidiOutDevice.find('\n'), std::string::npos);
    EXPECT_EQ(L.Options.MidiOutDevice.find('\r'), std::string::npos);
}

// Out-of-range numbers move to the nearest limit, while text that is not a number keeps the
// default: guitar level 0 gives 1, 99 gives 10 and "sette" gives 5. Section and key names ignore
// case. For switches the leading number decides, so "1abc" is on and "true" is off, but an empty
// value keeps the default.
TEST_F(Impostazioni, ValuesAreReadByTheRulesAndLimitedToTheirRanges)
{
    // ReverbIr keeps only the file name after the last slash or backslash, trims the spaces around
    // it and turns "." and ".." into nothing, so the setting cannot point outside its folder. A
    // win SoundFont is not used here. An unknown Version does not stop the global file from being
    // read, unlike a song profile.
    const std::vector<std::pair<std::string, std::function<bool(const TTrackProfile&)>>> Casi = {
        {"[MidiOptions]\nGuitarLevel=0", [](auto& P) { return P.Options.GuitarLevel == 1; }},
        {"[MidiOptions]\nGuitarLevel=99", [](auto& P) { return P.Options.GuitarLevel == 10; }},
        {"[MidiOptions]\nGuitarLevel=sette", [](auto& P) { return P.Options.GuitarLevel == 5; }},
        {"[MidiOptions]\nDrumKit=-7", [](auto& P) { return P.Options.DrumKit == -1; }},
        {"[MidiOptions]\nDrumKit=300", [](auto& P) { return P.Options.DrumKit == 127; }},
        {"[midioptions]\nreverb=true", [](auto& P) { return !P.Options.Reverb; }},
        {"[MidiOptions]\nStereoWiden=1", [](auto& P) { return P.Options.StereoWiden; }},
        {"[MidiOptions]\nStereoWiden=1abc", [](auto& P) { return P.Options.StereoWiden; }},
        {"[MidiOptions]\nReverb=", [](auto& P) { return P.Options.Reverb; }},
        {"[MidiOptions]\nReverbIr=/opt/ir/sala grande.wav", [](auto& P) { return P.Options.ReverbIr == "sala grande.wav"; }},
        {"[MidiOptions]\nReverbIr=C:\\ir\\sala.wav", [](auto& P) { return P.Options.ReverbIr == "sala.wav"; }},
        {"[MidiOptions]\nReverbIr=..", [](auto& P) { return P.Options.ReverbIr.empty(); }},
        {"[MidiOptions]\nReverbIr=ir/.", [](auto& P) { return P.Options.ReverbIr.empty(); }},
        // As a save and a reload would read it.
        {"[MidiOptions]\nReverbIr=ir/ sala.wav", [](auto& P) { return P.Options.ReverbIr == "sala.wav"; }},
        {"[Playback]\nTranspose=-30", [](auto& P) { return P.Transpose == -12; }},
        {"[Playback]\nMuteGuideChannel=17", [](auto& P) { return P.MuteGuideChannel == 16; }},
        {"[Playback]\nMuteAccompanimentChannel=-1", [](auto& P) { return P.MuteAccompanimentChannel == 0; }},
        {"[Lyrics]\nMode=5", [](auto& P) { return P.LyricsMode == 2; }},
        {"[Lyrics]\nCountdown=0", [](auto& P) { return !P.Countdown; }},
        {"[SoundFont]\nlinux=", [](auto& P) { return P.SoundFont.empty(); }},
        {"[SoundFont]\nwin=C:\\a.sf2", [](auto& P) { return P.SoundFont.empty(); }},
        {"[MidiOptions]\nMidiStyle=5", [](auto& P) { return P.Options.MidiStyle == 0; }},
        {"[Profile]\nVersion=7\n[Playback]\nTranspose=4", [](auto& P) { return P.Transpose == 4; }},
    };
    fs::create_directories(SettingsFileName().parent_path());
    for (const auto& [Testo, Vale] : Casi) {
        Scrivi(SettingsFileName(), Testo + "\n");
        std::string Stato;
        EXPECT_TRUE(Vale(LoadSettings(Stato))) << Testo;
        // A strange value is corrected quietly; the status text is for files that cannot be read.
        EXPECT_EQ(Stato, "") << Testo;
    }
}

// Not all fields are limited at the same moment. The style and the transpose are limited when
// written, 40 to 14 and 20 to 12, while the guitar level goes to disk as 12 and becomes 10 only
// when it is loaded.
TEST_F(Impostazioni, AGuitarLevelOutOfRangeIsWrittenAsHeldAndReadBackLimited)
{
    TTrackProfile P = Personale();
    P.Options.GuitarLevel = 12;
    P.Options.MidiStyle = 40;
    P.Transpose = 20;
    // The song file does not exist in this test: saving a profile needs only its path.
    ASSERT_TRUE(SaveTrackProfile(Canzone, P));
    const std::string Testo = Leggi(Profilo);
    EXPECT_NE(Testo.find("GuitarLevel=12\n"), std::string::npos);
    EXPECT_NE(Testo.find("MidiStyle=14\n"), std::string::npos);
    EXPECT_NE(Testo.find("Transpose=12\n"), std::string::npos);
    EXPECT_EQ(LoadTrackProfile(Canzone, DefaultTrackProfile()).Options.GuitarLevel, 10);
}

// A folder in place of the file makes reading fail even for root, which a permission change would
// not. Saving fails as well, because the existing text has to be read before it can be edited.
TEST_F(Impostazioni, AnUnreadableGlobalFileGivesTheDefaultsAndSaysWhy)
{
    fs::create_directories(SettingsFileName());  // a folder where the file should be
    std::string Stato;
    StessoProfilo(LoadSettings(Stato), DefaultTrackProfile());
    EXPECT_NE(Stato, "");
    EXPECT_FALSE(SaveSettings(Personale()));
}

TEST_F(Impostazioni, InEnglishTheReasonForUnreadableSettingsIsEnglishToo)
{
    fs::create_directories(SettingsFileName());
    ImpostaLingua(1);
    std::string Stato;
    LoadSettings(Stato);
    // The language is global and this fixture does not reset it, so it goes back to Italian before
    // the check; a later test compares the Italian message.
    ImpostaLingua(0);
    // The message has three parts: the translated consequence, the translated reason with the
    // path, and the system's own text for the error code.
    EXPECT_EQ(Stato, "Cannot read the settings, using the defaults: Cannot read the file " +
                         SettingsFileName().string() + ": " + std::strerror(EISDIR));
}

// Renaming the file reproduces the state in which only the backup exists. The load does more than
// read it: it moves the backup to its proper name, so the next start finds a normal file.
TEST_F(Impostazioni, AGlobalFileLostMidSaveComesBackFromItsBak)
{
    ASSERT_TRUE(SaveSettings(Personale()));
    const fs::path P = SettingsFileName();
    fs::rename(P, P.string() + ".bak");
    TTrackProfile Atteso = Personale();
    Atteso.Options.MidiStyle = 0;
    StessoProfilo(LoadSettings(), Atteso);
    EXPECT_TRUE(fs::exists(P));
    EXPECT_FALSE(fs::exists(P.string() + ".bak"));
}

// A temporary file may be cut at any byte, here in the middle of a section name, so a load ignores
// it both when the real file is missing and when it is present. The first case gives the default 0
// and not the 5 in the torn text. The next successful save removes the leftover.
TEST_F(Impostazioni, ATornTmpOfAnInterruptedSaveIsNeverRead)
{
    fs::create_directories(SettingsFileName().parent_path());
    const fs::path T = SettingsFileName().string() + ".tmp";
    Scrivi(T, "[Playback]\nTranspose=5\n[Lyr");
    EXPECT_EQ(LoadSettings().Transpose, 0);

    ASSERT_TRUE(SaveSettings(Personale()));
    Scrivi(T, "[Playback]\nTranspose=5\n[Lyr");
    EXPECT_EQ(LoadSettings().Transpose, -3);
    ASSERT_TRUE(SaveSettings(Personale()));
    EXPECT_FALSE(fs::exists(T));
}

// A sparse file of Dimensione bytes that starts with Testo.
void ScriviRado(const fs::path& P, const std::string& Testo, off_t Dimensione)
{
    const int Fd = open(P.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(pwrite(Fd, Testo.data(), Testo.size(), 0), static_cast<ssize_t>(Testo.size()));
    // Extends the file with a hole that reads as zeros, so a large size costs almost no disk space
    // or time.
    ASSERT_EQ(ftruncate(Fd, Dimensione), 0);
    close(Fd);
}

// The files start with valid text, so a reader that took only the first part would return
// Transpose 5. The 0 shows that the file was refused as a whole.
TEST_F(Impostazioni, AFileFarTooLargeIsRefusedAndLeftAsItIs)
{
    constexpr off_t Grande = 2 * 1024 * 1024;
    const std::string Inizio = "[Playback]\nTranspose=5\n";
    fs::create_directories(SettingsFileName().parent_path());
    for (const fs::path& P : {SettingsFileName(), Profilo})
        ScriviRado(P, Inizio, Grande);

    std::string Stato;
    EXPECT_EQ(LoadSettings(Stato).Transpose, 0);
    EXPECT_EQ(Stato.rfind("Impossibile leggere le impostazioni, uso i valori predefiniti: ", 0), 0u) << Stato;
    EXPECT_EQ(LoadTrackProfile(Canzone, DefaultTrackProfile()).Transpose, 0);
    // "auto" is the answer when no language can be read from the file.
    EXPECT_EQ(LeggiImpostazioneLingua(), "auto");

    // The saves that follow never put the defaults in the user's file.
    EXPECT_FALSE(SaveSettings(DefaultTrackProfile()));
    EXPECT_FALSE(SaveTrackProfile(Canzone, DefaultTrackProfile()));
    // This call's outcome is not checked here, so the size and the first bytes below are what show
    // that it wrote nothing.
    SalvaImpostazioneLingua("en");
    for (const fs::path& P : {SettingsFileName(), Profilo}) {
        EXPECT_EQ(fs::file_size(P), static_cast<uintmax_t>(Grande)) << P;
        EXPECT_EQ(Leggi(P).substr(0, Inizio.size()), Inizio) << P;
    }
}

// The step the hook makes fail.
TPassoSalvataggio PassoGuasto;
// Returning true makes the step fail. The hook receives only the step being run, so the test
// passes its choice through PassoGuasto, which must be set before the save starts.
bool Guasto(TPassoSalvataggio P) { return P == PassoGuasto; }

// Both kinds of file go through each failing step with the same expectations: the save returns
// false, the old bytes are unchanged, no extra file remains and the old values still load.
TEST_F(Impostazioni, ASaveFailingAtAnyStepLeavesThePreviousFileToLoad)
{
    // The listed steps run from creating the folder to the rename that puts the new text in place.
    // Up to that rename the old file must stay untouched.
    const TPassoSalvataggio Passi[] = {TPassoSalvataggio::CreaCartella, TPassoSalvataggio::Leggi,
                                       TPassoSalvataggio::ScriviTemp, TPassoSalvataggio::SincronizzaTemp,
                                       TPassoSalvataggio::Rinomina};
    TTrackProfile Vecchio = Personale();
    TTrackProfile Nuovo = DefaultTrackProfile();
    Nuovo.Transpose = 7;
    Nuovo.SoundFont = "/altro.sf2";
    ASSERT_TRUE(SaveSettings(Vecchio));
    ASSERT_TRUE(SaveTrackProfile(Canzone, Vecchio));
    const std::string Globale = Leggi(SettingsFileName());
    const std::string DelBrano = Leggi(Profilo);
    // Whatever the two folders hold besides the two files (and the settings
    // folder beside the profile).
    const auto Avanzi = [&] {
        // The profile's folder is also the parent of the configuration folder, so that one entry
        // has to be excluded. fs::equivalent compares the entries on disk and not their spelling.
        std::vector<fs::path> A;
        for (const fs::path& D : {SettingsFileName().parent_path(), Profilo.parent_path()})
            for (const auto& E : fs::directory_iterator(D))
                if (E.path() != SettingsFileName() && E.path() != Profilo &&
                    !fs::equivalent(E.path(), SettingsFileName().parent_path().parent_path()))
                    A.push_back(E.path());
        return A;
    };

    for (TPassoSalvataggio Passo : Passi) {
        SCOPED_TRACE(static_cast<int>(Passo));
        PassoGuasto = Passo;
        ImpostaHookSalvataggio(&Guasto);
        EXPECT_FALSE(SaveSettings(Nuovo));
        EXPECT_FALSE(SaveTrackProfile(Canzone, Nuovo));
        // Removed before the checks, so the loads below run without the fault.
        ImpostaHookSalvataggio(nullptr);

        EXPECT_EQ(Leggi(SettingsFileName()), Globale);
        EXPECT_EQ(Leggi(Profilo), DelBrano);
        EXPECT_EQ(Avanzi(), std::vector<fs::path>{}) << "no temporary file is left behind";
        EXPECT_EQ(LoadSettings().Transpose, -3);
        EXPECT_EQ(LoadTrackProfile(Canzone, DefaultTrackProfile()).Transpose, -3);
    }
    // A first save that fails leaves no file at all behind.
    fs::remove(Profilo);
    // There is no earlier profile to keep this time: after the failed rename neither the profile
    // nor its temporary file may exist.
    PassoGuasto = TPassoSalvataggio::Rinomina;
    ImpostaHookSalvataggio(&Guasto);
    EXPECT_FALSE(SaveTrackProfile(Canzone, Nuovo));
    EXPECT_FALSE(fs::exists(Profilo));
    EXPECT_EQ(Avanzi(), std::vector<fs::path>{});
}

// Two running copies of the program save the same files at once: every save
// succeeds and the files always hold one whole version or the other.
TEST_F(Impostazioni, TwoCopiesSavingAtOnceNeverLeaveATornFile)
{
    TTrackProfile A = Personale();
    TTrackProfile B = DefaultTrackProfile();
    // The long path gives the two versions different lengths, so a text made of both would match
    // neither.
    B.SoundFont = "/b/" + std::string(400, 'b') + ".sf2";
    B.Transpose = 5;
    // The texts of both versions once the key layout is settled.
    ASSERT_TRUE(SaveSettings(B) && SaveTrackProfile(Canzone, B));
    const std::string GlobaleB = Leggi(SettingsFileName()), BranoB = Leggi(Profilo);
    ASSERT_TRUE(SaveSettings(A) && SaveTrackProfile(Canzone, A));
    const std::string GlobaleA = Leggi(SettingsFileName()), BranoA = Leggi(Profilo);
    ASSERT_NE(GlobaleA, GlobaleB);

    // 0 all well, 1 a save failed, 2 a file was seen torn.
    auto Salva = [&](const TTrackProfile& P, int Volte) {
        for (int I = 0; I < Volte; ++I) {
            if (!SaveSettings(P) || !SaveTrackProfile(Canzone, P))
                return 1;
            // Between this copy's save and its read the other copy may have replaced either file,
            // so both versions are accepted, and the two files need not hold the same one.
            const std::string G = Leggi(SettingsFileName()), S = Leggi(Profilo);
            if ((G != GlobaleA && G != GlobaleB) || (S != BranoA && S != BranoB))
                return 2;
        }
        return 0;
    };
    constexpr int Volte = 300;
    const pid_t Figlio = fork();
    ASSERT_GE(Figlio, 0);
    // _exit ends the child without running destructors or exit handlers, so the fixture's cleanup
    // and the test report remain with the parent.
    if (Figlio == 0)
        _exit(Salva(B, Volte));
    // The parent saves its own version while the child is doing the same, which is what makes the
    // two compete.
    const int Mio = Salva(A, Volte);
    int Stato = 0;
    // Waits before judging the results, so the child has finished with the files when they are
    // read for the last time.
    ASSERT_EQ(waitpid(Figlio, &Stato, 0), Figlio);
    EXPECT_EQ(Mio, 0);
    // The exit status has a meaning only if the child ended normally and was not stopped by a
    // signal.
    ASSERT_TRUE(WIFEXITED(Stato));
    EXPECT_EQ(WEXITSTATUS(Stato), 0);
    const std::string G = Leggi(SettingsFileName());
    EXPECT_TRUE(G == GlobaleA || G == GlobaleB) << G.size();
}

// Opening the temporary name for writing would follow the link and overwrite its target. The save
// has to remove or replace the link itself, so the target keeps its text.
TEST_F(Impostazioni, ALinkPlantedAsTheTmpIsReplacedNotWrittenThrough)
{
    const fs::path Vittima = Dir.Path() / "vittima.txt";
    Scrivi(Vittima, "intatto");
    fs::create_symlink(Vittima, Profilo.string() + ".tmp");
    ASSERT_TRUE(SaveTrackProfile(Canzone, Personale()));
    EXPECT_EQ(Leggi(Vittima), "intatto");
    // symlink_status looks at the link and not at its target, so even a dangling link would count
    // as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Profilo.string() + ".tmp")));
}

// A song profile is read over the defaults the caller passes, key by key. The style is the
// exception: it comes from the song's own file or is 0, and never from those defaults.
TEST_F(Impostazioni, ASongProfileOverridesTheDefaultsAndWritesItsMediaName)
{
    TTrackProfile D = DefaultTrackProfile();
    D.Options.MidiStyle = 3;
    D.Options.Chorus = false;
    D.SoundFont = "/globale.sf2";
    EXPECT_EQ(ProfileFileName(Canzone), Profilo);

    // No profile: the defaults, style 0.
    TTrackProfile L = LoadTrackProfile(Canzone, D);
    EXPECT_EQ(L.Options.MidiStyle, 0);
    EXPECT_FALSE(L.Options.Chorus);

    TTrackProfile P = Personale();
    P.SoundFont = Canzone.string();  // any existing regular file
    // The file must exist before the load, because a song's SoundFont is accepted only if it names
    // an existing regular file.
    Scrivi(Canzone, "MThd");
    ASSERT_TRUE(SaveTrackProfile(Canzone, P));
    const std::string Testo = Leggi(Profilo);
    // MediaName holds the song's file name without its folder.
    EXPECT_EQ(Testo.rfind("[Profile]\nVersion=1\nMediaName=canzone.mid\n\n[SoundFont]\nlinux=", 0), 0u);
    // Here the style comes back as saved, 5, unlike with the global settings.
    StessoProfilo(LoadTrackProfile(Canzone, D), P);

    // A profile without a style key does not take the style of the defaults.
    Scrivi(Profilo, "[Profile]\nVersion=1\n[MidiOptions]\nReverb=0\n");
    // One load mixes three sources: Reverb from the file, Chorus and the SoundFont from D, and the
    // style from neither.
    L = LoadTrackProfile(Canzone, D);
    EXPECT_EQ(L.Options.MidiStyle, 0);
    EXPECT_FALSE(L.Options.Reverb);
    EXPECT_FALSE(L.Options.Chorus);
    EXPECT_EQ(L.SoundFont, "/globale.sf2");
}

// The global file tolerates a missing or unknown version, but a song profile needs a [Profile]
// section with version 1; otherwise the whole file is ignored. The style is still reset to 0 in
// that case.
TEST_F(Impostazioni, ASongProfileIsReadOnlyWhenItLooksLikeOne)
{
    TTrackProfile D = DefaultTrackProfile();
    D.SoundFont = "/globale.sf2";
    D.Options.MidiStyle = 3;
    // In order: no profile section, a newer version, a version that is not a number, and a correct
    // profile padded with a comment to more than 1 MiB.
    const std::vector<std::string> Ignorati = {
        "[Playback]\nTranspose=5\n",
        "[Profile]\nVersion=2\n[Playback]\nTranspose=5\n",
        "[Profile]\nVersion=uno\n[Playback]\nTranspose=5\n",
        "[Profile]\nVersion=1\n[Playback]\nTranspose=5\n" + std::string(1024 * 1024, ';'),
    };
    for (const std::string& Testo : Ignorati) {
        Scrivi(Profilo, Testo);
        const TTrackProfile L = LoadTrackProfile(Canzone, D);
        EXPECT_EQ(L.Transpose, 0) << Testo.substr(0, 40);
        EXPECT_EQ(L.Options.MidiStyle, 0);
    }
    // Relies on the loop having left its last case, the oversized one, on disk.
    EXPECT_FALSE(SaveTrackProfile(Canzone, Personale()));  // a huge file is left alone
    EXPECT_EQ(fs::file_size(Profilo), Ignorati.back().size());

    fs::remove(Profilo);
    // A folder under the profile's name cannot be read, so the load falls back to the defaults
    // given.
    fs::create_directory(Profilo);
    EXPECT_EQ(LoadTrackProfile(Canzone, D).SoundFont, "/globale.sf2");
    fs::remove(Profilo);

    // Its SoundFont must name an existing regular file by a full path.
    fs::create_directory(Dir.Path() / "cartella.sf2");
    Scrivi(Dir.Path() / "vero.sf2", "RIFF");
    // A missing path, a folder, a device, a relative name and an empty value all fall back to the
    // SoundFont of the defaults. /dev/null exists but is not a regular file, and "vero.sf2" exists
    // in the song's folder but is not a full path.
    const std::vector<std::pair<std::string, std::string>> Sf = {
        {(Dir.Path() / "manca.sf2").string(), "/globale.sf2"},
        {(Dir.Path() / "cartella.sf2").string(), "/globale.sf2"},
        {"/dev/null", "/globale.sf2"},
        {"vero.sf2", "/globale.sf2"},
        {"", "/globale.sf2"},
        {(Dir.Path() / "vero.sf2").string(), (Dir.Path() / "vero.sf2").string()},
    };
    for (const auto& [Valore, Atteso] : Sf) {
        Scrivi(Profilo, "[Profile]\nVersion=1\n[SoundFont]\nlinux=" + Valore + "\n");
        EXPECT_EQ(LoadTrackProfile(Canzone, D).SoundFont, Atteso) << Valore;
    }
}

// Song profiles recover in the same way as the global file: the backup is renamed back and then
// read.
TEST_F(Impostazioni, ASongProfileLostMidSaveComesBackFromItsBak)
{
    ASSERT_TRUE(SaveTrackProfile(Canzone, Personale()));
    fs::rename(Profilo, Profilo.string() + ".bak");
    EXPECT_EQ(LoadTrackProfile(Canzone, DefaultTrackProfile()).Transpose, -3);
    EXPECT_TRUE(fs::exists(Profilo));
    EXPECT_FALSE(fs::exists(Profilo.string() + ".bak"));
}

TEST_F(Impostazioni, SavingBesideASongInAReadOnlyFolderFailsAndLeavesItAsItWas)
{
    // The permission bits do not stop root, so the save would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const fs::path Cartella = Dir.Path() / "solalettura";
    fs::create_directory(Cartella);
    // Without write permission on the folder no new entry can be created in it, so the save has
    // nowhere to put its files.
    chmod(Cartella.c_str(), 0555);
    EXPECT_FALSE(SaveTrackProfile(Cartella / "a.mid", Personale()));
    chmod(Cartella.c_str(), 0755);
    // An empty folder shows that neither a profile nor a temporary file was left.
    EXPECT_TRUE(fs::is_empty(Cartella));
}

} // namespace
} // namespace kiv
