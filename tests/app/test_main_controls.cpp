// The style list with its boxes, the impulse-response and drum kit lists and
// the export of the prepared MIDI file in the main window.
#include "app/kiv_player_main.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QPlainTextEdit>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/kiv_player_listbox.h"
#include "app/kiv_player_popup.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_songs.h"
#include "tests/fixtures/kiv_test_wav.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Runs the main window with its controls set from code, as if by the user, and with an offline
// driver in place of a sound card. The effects are read where they end up: status text, options,
// saved settings and song profiles, the prepared MIDI file, rendered samples and exported files.
// MainControls keeps configuration in a temporary folder and hands out windows wired to the
// driver; MainExport adds a prepared file and answers the save dialog. Playback has to start
// before anything is rendered, and a driver must live longer than the window using it. Playing
// needs the sound font at this path.
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string T(const QLabel* L) { return L->text().toStdString(); }

// Reads in binary so that files can be compared byte for byte. A file that cannot be opened reads
// as an empty string.
std::string Leggi(const std::string& P) {
    std::ifstream F(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(F), {});
}

// The stream is a temporary, closed at the end of the statement, so the file is complete on
// return. Existing content is replaced.
void Scrivi(const std::string& P, const std::string& Testo) { std::ofstream(P, std::ios::binary) << Testo; }

// A short room response: 0.3 s of decaying noise.
void ScriviRisposta(const std::string& Path) {
    // 13230 frames at 44100 per second are the 0.3 s.
    test::WriteBytes(Path, test::MakeWav({}, test::DecayingNoise(13230, 1, 0.3, 44100, 7)));
}

// Half a second of silence, then kick and snare hits with the song's own kit.
std::string CanzoneBatteria(const std::string& Path, int Kit) {
    test::TrackBuilder M;
    M.Tempo(0, 500000).Program(0, 9, Kit);
    // The first hit waits 480 ticks, which at 480 ticks and 500000 microseconds to the quarter
    // note is half a second. That leaves time to change the kit before any drum sounds. Channel 9,
    // counted from 0, is the percussion channel of General MIDI.
    for (int I = 0; I < 4; ++I) M.Note(I == 0 ? 480 : 120, 9, 36, 120, 120).Note(0, 9, 38, 110, 120);
    M.End(0);
    return test::SmfBuilder().Format(0).Division(480).Track(M).Write(Path);
}

std::string CanzonePiano(const std::string& Path) {
    test::TrackBuilder M;
    M.Tempo(0, 500000).Program(0, 0, 0).Note(0, 0, 60, 100, 400).Note(80, 0, 64, 100, 400).End(0);
    return test::SmfBuilder().Format(0).Division(480).Track(M).Write(Path);
}

struct MainControls : ::testing::Test {
    // Declared before Config because Config takes its path; members are built in this order and
    // destroyed in reverse, so the folder is still there when the variable's object goes away.
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    test::TOfflineDriver Out;  // outlives the window's engine, which closes it

    void SetUp() override {
        test::AssicuraApp();
        // Saved before a window is built, because the texts compared in the tests are the Italian
        // ones.
        SalvaImpostazioneLingua("it");
    }
    void TearDown() override { ImpostaLingua(0); }

    // The window's engine receives a plain pointer to the driver, so the driver must be declared
    // before the window or outside its scope. It is set before any playback starts.
    std::unique_ptr<TFMain> Finestra(test::TOfflineDriver& Uscita) {
        auto W = std::make_unique<TFMain>();
        W->Engine->UscitaEsterna = &Uscita;
        W->SoundFontPath = KSoundFont;
        W->Options.ChannelBalance = false;  // no measurement needed here
        return W;
    }
    std::unique_ptr<TFMain> Finestra() { return Finestra(Out); }
    // Adds the song to the paths and to the visible list together, since the two are matched by
    // row, then plays the selected row. ActiveSongPath is left for the test to set: without it,
    // choices are saved as general defaults and not in a song's profile. A failed assertion here
    // leaves this function but not the calling test.
    static void Suona(TFMain& W, const std::string& Path) {
        W.PlaylistPaths.push_back(Path);
        W.lbPlaylist->AddItem(fs::path(Path).filename().string());
        W.lbPlaylist->SetItemIndex(W.lbPlaylist->Count() - 1);
        W.btnPlayClick();
        ASSERT_TRUE(W.Engine->IsPlaying()) << T(W.lblPlayerStatus);
    }
    std::string Ir(const std::string& Name = "") const {
        return Name.empty() ? (Dir.Path() / "ir").string() : (Dir.Path() / "ir" / Name).string();
    }
    // A folder of responses, with a file and a folder that are not ones.
    void CartellaRisposte() {
        // Creates the response folder too, as the parent of a folder whose name looks like a WAV
        // file. The names Sala.wav and sala.wav together need a file system that tells letter case
        // apart.
        fs::create_directories(Ir("cartella.wav"));
        for (const char* N : {"sala.wav", "Stanza.WAV", "Piastra.wav", "Sala.wav"}) ScriviRisposta(Ir(N));
        Scrivi(Ir("leggimi.txt"), "x");
    }
};

std::vector<std::string> Voci(const QComboBox* C) {
    std::vector<std::string> R;
    for (int I = 0; I < C->count(); ++I) R.push_back(C->itemText(I).toStdString());
    return R;
}

TEST_F(MainControls, TheReverbListHoldsTheWavFilesOfItsFolderSortedIgnoringCase) {
    CartellaRisposte();
    // Names equal but for case still need a fixed order, and here the capital comes first. The
    // extension is accepted in any case, while the folder ending in .wav is left out.
    const std::vector<std::string> Attesi = {"Piastra.wav", "Sala.wav", "sala.wav", "Stanza.WAV"};
    EXPECT_EQ(ElencoRisposteIr(Ir()), Attesi);
    EXPECT_TRUE(ElencoRisposteIr(Ir("manca")).empty());

    auto W = Finestra();
    W->CartellaIr = Ir();
    W->FillReverbIrList();
    EXPECT_EQ(W->IrFiles, Attesi);
    // Row 0 stands for no response, so a file's row is its index in IrFiles plus one. The
    // extension is removed for display only.
    EXPECT_EQ(Voci(W->cbReverbIr), (std::vector<std::string>{"Nessuno", "Piastra", "Sala", "sala", "Stanza"}));
    // A folder that is missing must clear the earlier entries, or a row would point at a file no
    // longer in IrFiles.
    W->CartellaIr = Ir("manca");
    W->FillReverbIrList();
    EXPECT_TRUE(W->IrFiles.empty());
    EXPECT_EQ(Voci(W->cbReverbIr), std::vector<std::string>{"Nessuno"});
    EXPECT_EQ(W->cbReverbIr->currentIndex(), 0);
}

TEST_F(MainControls, AProfileSelectsTheResponseOfItsExactNameElseOneDifferingOnlyInCase) {
    CartellaRisposte();
    auto W = Finestra();
    W->CartellaIr = Ir();
    W->FillReverbIrList();
    struct Caso {
        std::string Profilo;
        int Riga;
        std::string File;  // what the engine is given
    };
    // With two names differing only in case, the exact match has to win: Sala.wav is row 2 and
    // sala.wav row 3. When case is the one difference, the path uses the name found on disk, since
    // the profile's spelling would not open there.
    const Caso Casi[] = {
        {"Sala.wav", 2, "Sala.wav"},
        {"sala.wav", 3, "sala.wav"},
        {"stanza.wav", 4, "Stanza.WAV"},  // other letter case than on disk
        {"manca.wav", 0, ""},
        {"", 0, ""},
    };
    for (const Caso& C : Casi) {
        TTrackProfile P = DefaultTrackProfile();
        P.Options.ReverbIr = C.Profilo;
        W->ApplyProfileToUi(P);
        EXPECT_EQ(W->cbReverbIr->currentIndex(), C.Riga) << C.Profilo;
        EXPECT_EQ(W->ReverbIrPath(), C.File.empty() ? "" : Ir(C.File)) << C.Profilo;
        EXPECT_EQ(W->Options.ReverbIr, C.Profilo) << "the profile keeps its name";
        EXPECT_FALSE(W->ApplyingProfile);
        EXPECT_FALSE(W->ProfileDirty) << "showing a profile changes nothing";
    }
}

TEST_F(MainControls, AChosenResponseReachesTheEngineAndIsTheReverbOfThePlayback) {
    fs::create_directories(Ir());
    ScriviRisposta(Ir("Sala.wav"));
    // Listed like the others, because the list goes by name; the content is found to be bad when
    // it is loaded.
    Scrivi(Ir("Rotta.wav"), "non e' un WAV");
    auto W = Finestra();
    W->CartellaIr = Ir();
    W->FillReverbIrList();
    ASSERT_EQ(W->IrFiles, (std::vector<std::string>{"Rotta.wav", "Sala.wav"}));

    // Changing the row from code raises the same signal as a choice by the user. Row 2 is the
    // second file, after "Nessuno" and "Rotta".
    W->cbReverbIr->setCurrentIndex(2);
    EXPECT_EQ(W->Options.ReverbIr, "Sala.wav");
    EXPECT_EQ(W->Engine->IrFile, Ir("Sala.wav"));
    EXPECT_EQ(LoadSettings().Options.ReverbIr, "Sala.wav") << "no song: saved as the default";

    Suona(*W, CanzonePiano(Dir.File("piano.mid")));
    EXPECT_TRUE(W->Engine->IrActive);
    EXPECT_EQ(W->Engine->LoadedIrFile, Ir("Sala.wav"));
    ASSERT_TRUE(Out.RenderSecondi(0.1));

    W->cbReverbIr->setCurrentIndex(0);
    EXPECT_EQ(T(W->lblPlayerStatus), "Riverbero: nessuno");
    EXPECT_EQ(W->Engine->IrFile, "");
    EXPECT_FALSE(W->Engine->IrActive);
    W->cbReverbIr->setCurrentIndex(1);
    // Only the beginning is compared, since the rest is the reason given for the failure.
    EXPECT_EQ(T(W->lblPlayerStatus).rfind("Riverbero IR: ", 0), 0u) << T(W->lblPlayerStatus);
    EXPECT_EQ(W->Options.ReverbIr, "Rotta.wav") << "the choice is kept all the same";
    W->cbReverbIr->setCurrentIndex(2);
    EXPECT_EQ(T(W->lblPlayerStatus), "Riverbero: Sala");
    EXPECT_TRUE(W->Engine->IrActive);

    // A media song leaves the engine alone.
    W->ActiveSongPath = Dir.File("canzone.mp3");
    // The file is not created, so the song is taken for media by its path alone. Row 0 is chosen,
    // yet the engine still holds the earlier response.
    W->cbReverbIr->setCurrentIndex(0);
    EXPECT_EQ(T(W->lblPlayerStatus), "Il riverbero riguarda solo i file MIDI/KAR");
    EXPECT_EQ(W->Engine->IrFile, Ir("Sala.wav"));
}

// Largest sample of A - B from frame From on, over the peak of A there.
double Scarto(const test::TOfflineDriver& A, const test::TOfflineDriver& B, int64_t From) {
    double D = 0, P = 0;
    const size_t N = std::min(A.Left().size(), B.Left().size());
    for (size_t I = static_cast<size_t>(From); I < N; ++I) {
        D = std::max({D, double(std::fabs(A.Left()[I] - B.Left()[I])), double(std::fabs(A.Right()[I] - B.Right()[I]))});
        P = std::max({P, double(std::fabs(A.Left()[I])), double(std::fabs(A.Right()[I]))});
    }
    // If A is silent from From on, the result is 1 and not 0, so two silent renderings cannot pass
    // as equal.
    return P > 0 ? D / P : 1.0;
}

TEST_F(MainControls, ADrumKitChosenDuringPlaybackIsTheKitHeard) {
    const std::string Song = CanzoneBatteria(Dir.File("batteria.mid"), 0);
    // Plays the song with the kit Forced from the start, choosing row Row
    // of the drum list (when >= 0) while it plays, before the first hit.
    const auto Rendi = [&](test::TOfflineDriver& Uscita, int Forced, int Row) {
        auto W = Finestra(Uscita);
        // Set explicitly each time, because the first run saves kit 25 as the default and later
        // windows would otherwise start from it.
        W->Options.DrumKit = Forced;
        Suona(*W, Song);
        ASSERT_TRUE(Uscita.RenderSecondi(0.1));
        if (Row >= 0) {
            // Only 0.1 s has been rendered at this point and the first hit comes at 0.5 s, so the
            // change falls in the silence.
            W->cbDrumKit->setCurrentIndex(Row);
            EXPECT_EQ(W->Options.DrumKit, DrumKitPrograms[static_cast<size_t>(Row)]);
            EXPECT_EQ(T(W->lblPlayerStatus), "Batteria: " + W->cbDrumKit->currentText().toStdString());
        }
        // All three runs render in the same two parts, 0.1 and 1.4 s, so their samples line up for
        // the comparison.
        ASSERT_TRUE(Uscita.RenderSecondi(1.4));
    };
    test::TOfflineDriver Scelto, DallInizio, Proprio;
    Rendi(Scelto, -1, 5);  // "TR-808"
    EXPECT_EQ(LoadSettings().Options.DrumKit, 25) << "no song: saved as the default";
    Rendi(DallInizio, 25, -1);
    Rendi(Proprio, -1, -1);
    // Frame 19845, a little before the first hit, so what happens in the silence while the kit
    // changes is not measured.
    const int64_t Colpi = static_cast<int64_t>(0.45 * 44100);
    EXPECT_LT(Scarto(Scelto, DallInizio, Colpi), 1e-3) << "sounds as the TR-808 kit given at Play";
    // Guards the check above: if both kits sounded alike, a choice without any effect would pass
    // it.
    EXPECT_GT(Scarto(Scelto, Proprio, Colpi), 0.3) << "and not as the song's own kit";
}

TEST_F(MainControls, AProfileShowsItsDrumKitRowAndDryDrumsBox) {
    auto W = Finestra();
    // Pairs of kit program and list row: -1 is the song's own kit on row 0. Kit 5 has no row and
    // shows row 0 as well, so the row alone does not tell which kit is in the options.
    const std::pair<int, int> Casi[] = {{-1, 0}, {0, 1}, {25, 5}, {48, 8}, {5, 0}};
    for (const auto& [Kit, Riga] : Casi) {
        for (const bool Dry : {false, true}) {
            TTrackProfile P = DefaultTrackProfile();
            P.Options.DrumKit = Kit;
            P.Options.DryDrums = Dry;
            W->ApplyProfileToUi(P);
            EXPECT_EQ(W->cbDrumKit->currentIndex(), Riga) << Kit;
            EXPECT_EQ(W->chkDrumDry->isChecked(), Dry);
            EXPECT_EQ(W->Options.DrumKit, Kit) << "a kit outside the list still reaches the engine";
            EXPECT_FALSE(W->ProfileDirty);
        }
    }
}

TEST_F(MainControls, TheKeepBoxIsEnabledExactlyWhenAStyleIsChosen) {
    auto W = Finestra();
    ASSERT_NE(W->lblMainKeep, nullptr);
    // The label is checked together with the box, because they are two widgets that have to change
    // at the same time.
    const auto Abilitato = [&](bool Atteso, const char* Quando) {
        EXPECT_EQ(W->chkMainKeep->isEnabled(), Atteso) << Quando;
        EXPECT_EQ(W->lblMainKeep->isEnabled(), Atteso) << Quando;
    };
    Abilitato(false, "at start with the song's own style");
    W->cbMainStyle->setCurrentIndex(1);
    Abilitato(true, "Rock");
    W->cbMainStyle->setCurrentIndex(0);
    Abilitato(false, "back to Originale");
    // Showing a profile is a second way to change the style, apart from a choice in the list. Each
    // way has to both enable and disable the box.
    TTrackProfile P = DefaultTrackProfile();
    P.Options.MidiStyle = 4;
    W->ApplyProfileToUi(P);
    Abilitato(true, "a profile with Jazz");
    P.Options.MidiStyle = 0;
    W->ApplyProfileToUi(P);
    Abilitato(false, "a profile without a style");
}

TEST_F(MainControls, AStyleChosenDuringPlaybackRearrangesTheSongOrSaysWhyNot) {
    // The band song leaves channel 1 free: the new bass goes there (the
    // song's own preparation may put a few fret noises on it).
    const std::string Band = Dir.File("band.mid");
    test::WriteFile(Band, test::BandSong(8));
    // Reads the prepared file again on each call, so the count follows the latest preparation.
    // Status 0x90 is a note-on of the first channel, and one with velocity 0 is left out because
    // it means note-off.
    const auto NoteCanale1 = [] {
        int N = 0;
        for (const test::Decoded& E : test::DecodeSmfFile(LastProcessedMidiPath()).Events)
            N += E.Status == 0x90 && E.Data[1] > 0;
        return N;
    };
    auto W = Finestra();
    Suona(*W, Band);
    // Makes the playing song the active one, so that a style choice concerns this song.
    W->ActiveSongPath = Band;
    const int Prima = NoteCanale1();
    EXPECT_LT(Prima, 8);
    W->cbMainStyle->setCurrentIndex(1);  // "Rock"
    EXPECT_EQ(T(W->lblPlayerStatus), "Stile aggiornato durante la riproduzione");
    // Sixteen more notes is well above the few fret noises, so the rise can only come from a new
    // part.
    EXPECT_GE(NoteCanale1(), Prima + 16);
    // Keeping the instruments gives the song's own parts back.
    W->chkMainKeep->setChecked(true);
    EXPECT_LT(NoteCanale1(), 8);
    W->chkMainKeep->setChecked(false);
    EXPECT_GE(NoteCanale1(), Prima + 16);
    // The second window uses the same Out while the first still exists, so the first one has to
    // stop before the other plays.
    W->btnStopClick();

    // A song in 5/4 is not re-arranged: the status says why, and the song plays.
    test::TrackBuilder M;
    // The time signature's second number is a power of two, as in the MIDI file format: 5 and 2
    // mean 5 over 2² = 4.
    M.Tempo(0, 500000).TimeSig(0, 5, 2).Program(0, 0, 73).Program(0, 1, 0);
    for (int I = 0; I < 40; ++I) M.Note(0, 0, 72 + I % 7, 90, 400).Note(0, 1, 48 + I % 3, 70, 400).Note(80, 1, 55, 70, 0);
    const std::string Cinque = test::SmfBuilder().Format(0).Track(M.End()).Write(Dir.File("cinque.mid"));
    auto P = Finestra();
    Suona(*P, Cinque);
    P->ActiveSongPath = Cinque;
    P->cbMainStyle->setCurrentIndex(1);
    EXPECT_EQ(T(P->lblPlayerStatus), "Stile aggiornato durante la riproduzione · Riarrangiamento non applicato: Il "
                                     "riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");
    EXPECT_TRUE(P->Engine->IsPlaying());
}

TEST_F(MainControls, StyleAndBoxesAreSavedToTheSongAndSayWhatTheyChanged) {
    const std::string Song = CanzonePiano(Dir.File("brano.mid"));
    auto W = Finestra();
    W->ActiveSongPath = Song;
    // Loads the profile from disk each time, so the checks see what was saved and not what the
    // window holds in memory.
    const auto Profilo = [&] { return LoadTrackProfile(Song, DefaultTrackProfile()).Options; };

    // Choosing this style also switches the treble boost on, and going back to row 0 does not undo
    // it. A change of style therefore can leave other options altered.
    W->cbMainStyle->setCurrentIndex(14);  // "R&B"
    EXPECT_EQ(T(W->lblPlayerStatus), "Stile salvato per il brano");
    EXPECT_EQ(Profilo().MidiStyle, 14);
    EXPECT_TRUE(Profilo().TrebleBoost);
    W->cbMainStyle->setCurrentIndex(0);
    EXPECT_EQ(Profilo().MidiStyle, 0);
    EXPECT_TRUE(W->Options.TrebleBoost) << "the treble boost of R&B stays";

    // Without a style the two re-arrangement boxes are saved silently.
    W->SetStatus("-");
    // Inverts the current state instead of setting a fixed one, because setting a box to the value
    // it already has raises no signal and nothing would be saved.
    W->chkMainRearrange->setChecked(!W->chkMainRearrange->isChecked());
    EXPECT_EQ(Profilo().MidiRearrange, W->chkMainRearrange->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "-");
    // With a style chosen, the same box now reports what it saved.
    W->cbMainStyle->setCurrentIndex(2);
    W->chkMainRearrange->setChecked(!W->chkMainRearrange->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "Riarrangiamento salvato per il brano");
    W->SetStatus("-");
    W->chkMainKeep->setChecked(!W->chkMainKeep->isChecked());
    EXPECT_EQ(Profilo().MidiKeepInstr, W->chkMainKeep->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "Stile salvato per il brano");
    W->chkMainRitocco->setChecked(!W->chkMainRitocco->isChecked());
    EXPECT_EQ(Profilo().MidiRitocco, W->chkMainRitocco->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "Ritocco salvato per il brano");
    W->chkDrumDry->setChecked(!W->chkDrumDry->isChecked());
    EXPECT_EQ(Profilo().DryDrums, W->chkDrumDry->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "Batteria salvata per il brano");

    // A media song: saved, and told that it does not apply.
    const std::string Media = Dir.File("video.mp4");
    // One byte is enough, since the path decides that this is a media song. The choice is still
    // kept in its profile.
    Scrivi(Media, "x");
    W->ActiveSongPath = Media;
    W->cbMainStyle->setCurrentIndex(3);
    EXPECT_EQ(T(W->lblPlayerStatus), "Lo stile riguarda solo i file MIDI/KAR");
    EXPECT_EQ(LoadTrackProfile(Media, DefaultTrackProfile()).Options.MidiStyle, 3);
    W->chkDrumDry->setChecked(!W->chkDrumDry->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "La batteria riguarda solo i file MIDI/KAR");
    W->SetStatus("-");
    W->chkMainRitocco->setChecked(!W->chkMainRitocco->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "-");
}

// ---- Export of the prepared MIDI -------------------------------------------

struct MainExport : MainControls {
    std::string Sorgente;
    std::string Proposto;
    void SetUp() override {
        MainControls::SetUp();
        // Read after the base SetUp, which prepares the environment. The second argument of
        // SaveProcessedCopy supplies the song's name for the later proposal and need not exist as
        // a file: "La Canzone.mid" is not created here.
        Sorgente = LastProcessedMidiPath();
        SaveProcessedCopy(CanzonePiano(Dir.File("pronto.mid")), Dir.File("La Canzone.mid"));
        ASSERT_EQ(Leggi(Sorgente), Leggi(Dir.File("pronto.mid")));
    }
    // Chooses Target in the save dialog, then answers the question that
    // follows with Risposta (when given).
    void Scegli(const std::string& Target, const QString& Risposta = {}) {
        Proposto.clear();
        test::AlProssimoModale([this, Target, Risposta](QDialog* D) {
            auto* F = qobject_cast<QFileDialog*>(D);
            // Any other dialog is rejected, so that an unexpected question fails the test instead
            // of blocking it.
            if (!F) return D->reject();
            if (!F->selectedFiles().isEmpty())
                Proposto = fs::path(F->selectedFiles().first().toStdString()).filename().string();
            // Arranged before accept, because accept itself may open the question about replacing
            // the file and wait for the answer.
            if (!Risposta.isEmpty()) test::Rispondi(Risposta);
            F->selectFile(QString::fromStdString(Target));
            D->accept();
        });
    }
};

TEST_F(MainExport, ExportBeforeAnyPlaybackShowsTheMessageAndOpensNoDialog) {
    // The window tells from this file whether a song has been prepared, so removing it restores
    // the state before the first playback.
    fs::remove(Sorgente);
    auto W = Finestra();
    // A dialog would block the click: this test's own watch closes it.
    bool Dialogo = false;
    // The timer also fires inside a dialog's event loop, which is the one place where code still
    // runs while the click is blocked.
    QTimer Guardia;
    Guardia.setInterval(5);
    QObject::connect(&Guardia, &QTimer::timeout, [&] {
        if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            Dialogo = true;
            D->reject();
        }
    });
    Guardia.start();
    W->btnExportMidiClick();
    EXPECT_FALSE(Dialogo);
    // The message is a modeless window, so the click has returned while it is still open. It is
    // closed at the end so that it does not remain for the next test.
    ASSERT_NE(ModelessPopup(), nullptr);
    auto* Testo = ModelessPopup()->findChild<QPlainTextEdit*>();
    ASSERT_NE(Testo, nullptr);
    EXPECT_EQ(Testo->toPlainText().toStdString(), "Nessun MIDI elaborato: avvia prima la riproduzione di un brano MIDI.");
    ModelessPopup()->close();
}

TEST_F(MainExport, ExportWritesTheCopyAndReplacesAFileOnlyAfterAskingYes) {
    auto W = Finestra();
    const std::string Target = Dir.File("esportato.mid");
    Scegli(Target);
    W->btnExportMidiClick();
    EXPECT_EQ(Proposto, "La Canzone_elaborato.mid");
    EXPECT_EQ(Leggi(Target), Leggi(Sorgente));
    EXPECT_EQ(T(W->lblPlayerStatus), "MIDI elaborato salvato: " + Target);

    // Known old content, so that a refused replacement can be told from one that went ahead.
    Scrivi(Target, "vecchio");
    W->SetStatus("-");
    Scegli(Target, "No");
    W->btnExportMidiClick();
    EXPECT_EQ(Leggi(Target), "vecchio");
    EXPECT_EQ(T(W->lblPlayerStatus), "-");
    Scegli(Target, "Sì");
    W->btnExportMidiClick();
    EXPECT_EQ(Leggi(Target), Leggi(Sorgente));
}

TEST_F(MainExport, AFailedExportLeavesTheOldFileWholeAndSaysWhy) {
    auto W = Finestra();
    const std::string Target = Dir.File("esportato.mid");
    // Fails the export at one step at a time: creating, writing and renaming. The old file
    // survives each of them because the copy is made under a temporary name and takes the target's
    // place at the last step.
    for (const TFaseScrittura Fase : {TFaseScrittura::Crea, TFaseScrittura::Scrivi, TFaseScrittura::Rinomina}) {
        Scrivi(Target, "vecchio");
        W->GuastoEsportazione = [Fase](TFaseScrittura F) { return F == Fase; };
        Scegli(Target, "Sì");
        W->btnExportMidiClick();
        EXPECT_EQ(Leggi(Target), "vecchio") << static_cast<int>(Fase);
        EXPECT_EQ(T(W->lblPlayerStatus).rfind("Impossibile salvare il MIDI elaborato: ", 0), 0u)
            << T(W->lblPlayerStatus);
        // Looks through the whole folder for the temporary name, which a failure after creation
        // could leave behind.
        for (const auto& E : fs::directory_iterator(Dir.Path()))
            EXPECT_EQ(E.path().filename().string().find(".kivsave-"), std::string::npos) << "no temporary file left";
    }
}

TEST_F(MainExport, ExportOntoItsOwnSourceKeepsTheSourceWhole) {
    auto W = Finestra();
    const std::string Prima = Leggi(Sorgente);
    // The same file spelled with an extra "." in its path: comparing the two strings would take
    // them for different files, and opening the target for writing could empty the source before
    // it is read.
    const std::string Stesso = (fs::path(Sorgente).parent_path() / "." / fs::path(Sorgente).filename()).string();
    for (const std::string& Target : {Sorgente, Stesso}) {
        Scegli(Target);  // nothing is replaced, so nothing is asked
        W->btnExportMidiClick();
        EXPECT_EQ(Leggi(Sorgente), Prima) << Target;
        EXPECT_EQ(T(W->lblPlayerStatus).rfind("MIDI elaborato salvato: ", 0), 0u);
    }
    std::string Errore;
    // Calls the copy directly as well, without window or dialog: copying a file onto itself counts
    // as success and leaves its bytes alone.
    EXPECT_TRUE(CopiaMidiElaborato(Sorgente, Stesso, Errore)) << Errore;
    EXPECT_EQ(Leggi(Sorgente), Prima);
}

} // namespace
} // namespace kiv
