// The lyrics of a KAR song in the main window: loaded before Play, shown in
// the docked mirror in time, in the three modes, and the mode kept per song.
#include "app/kiv_player_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/kiv_player_karaoke.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_settings.h"
#include "app/kiv_player_textdisplay.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/engine/kiv_offline_driver.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

// The SoundFont used for Play. The test that renders sound is skipped when this file is not
// installed.
const std::string KSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

std::string T(const QLabel* L) { return L->text().toStdString(); }

// Two seconds at 120 bpm (960 ticks a second): "Ciao a tutti" then "voi
// cantiamo" as KAR syllables, over a melody.
std::string ScriviKar(const std::string& Path) {
    test::TrackBuilder Tempo;
    Tempo.Tempo(0, 500000).End(0);
    test::TrackBuilder L;
    // Type 5 is the lyric event and "/" opens a new line in KAR text. Adding up the deltas, the
    // syllables fall on ticks 0, 240, 480, 600, 960, 1440, 1680 and 1920, so "tutti" is split
    // between 480 and 600.
    L.Text(0, 5, "Ciao ").Text(240, 5, "a ").Text(240, 5, "tut").Text(120, 5, "ti").Text(360, 5, "/voi ")
        .Text(480, 5, "can").Text(240, 5, "tia").Text(240, 5, "mo").End(0);
    test::TrackBuilder M;
    M.Program(0, 0, 0);
    // One note a beat, 440 ticks long with a gap of 40. The melody gives Play something to sound
    // for while the lyrics advance.
    for (int Q = 0; Q < 4; ++Q) M.NoteOn(Q == 0 ? 0 : 40, 0, 60 + Q, 100).NoteOff(440, 0, 60 + Q);
    M.End(0);
    return test::SmfBuilder().Format(1).Division(480).Track(Tempo).Track(L).Track(M).Write(Path);
}

std::string ScriviSenzaTesti(const std::string& Path) {
    test::TrackBuilder M;
    // A valid song with a single note and no text events, so that having no lyrics is told apart
    // from not being readable.
    M.Tempo(0, 500000).Program(0, 0, 0).NoteOn(0, 0, 60, 100).NoteOff(480, 0, 60).End(0);
    return test::SmfBuilder().Format(0).Division(480).Track(M).Write(Path);
}

void Clic(QWidget* W) {
    const QPointF P(2, 2);
    QMouseEvent Giu(QEvent::MouseButtonPress, P, W->mapToGlobal(P), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // The release carries no held buttons, as in a real click: the button is already up when the
    // event arrives. sendEvent delivers at once, so the result can be checked on the next line.
    QMouseEvent Su(QEvent::MouseButtonRelease, P, W->mapToGlobal(P), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(W, &Giu);
    QApplication::sendEvent(W, &Su);
}

struct MainLyrics : ::testing::Test {
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    // Declared before W and so destroyed after it, which keeps the output alive while the window's
    // engine closes.
    test::TOfflineDriver Out;
    std::unique_ptr<TFMain> W;

    void SetUp() override {
        test::AssicuraApp();
        SalvaImpostazioneLingua("it");
        W = std::make_unique<TFMain>();
        W->Engine->UscitaEsterna = &Out;
        // isVisible() is true only when the parents are shown as well, so the checks on the docked
        // mirror need the window on screen.
        W->show();
    }
    void TearDown() override {
        // The window goes first, so that the change of language below does not meet a live one.
        W.reset();
        ImpostaLingua(0);
    }
    TKaraokeDisplay& Mirror() { return *W->MirrorWindow->KaraokeDisplay; }
    // Goes through the handler for dropped files, which also makes the first song active, unlike
    // filling the list by hand.
    void Aggiungi(const std::vector<std::string>& Files) { W->FormDropFiles(Files); }
};

TEST_F(MainLyrics, AKarSongShowsItsLyricsInTheDockedMirrorInEveryMode) {
    if (!std::filesystem::exists(KSoundFont)) GTEST_SKIP() << "no SoundFont";
    const std::string Kar = ScriviKar(Dir.File("canzone.kar"));
    Aggiungi({Kar});
    // Set after the song is added, since selecting it applies its profile, SoundFont included.
    W->SoundFontPath = KSoundFont;
    W->SetLyricsMode(0);

    W->btnPlayClick();
    ASSERT_TRUE(W->btnStop->isEnabled()) << T(W->lblPlayerStatus);
    // One monitor: the mirror is docked in the playlist panel and shown.
    EXPECT_TRUE(W->MirrorWindow->IsIncorporata());
    EXPECT_TRUE(W->MirrorWindow->isVisible());
    EXPECT_FALSE(W->btnMirrorMain->isVisible());
    EXPECT_FALSE(W->LyricsWindow->isVisible());
    EXPECT_FALSE(W->SrtLines.empty());
    // The two KAR lines are joined into one phrase here; the line break at "/" shows only in the
    // word and roll modes.
    EXPECT_EQ(W->SrtLines[0].Text, "Ciao a tutti voi cantiamo");

    // Word mode at about tick 290: "a" is sung, "Ciao a tutti" shown with it lit.
    ASSERT_TRUE(Out.RenderSecondi(0.3));
    W->PlaybackTimerTick();
    EXPECT_EQ(Mirror().GetText().substr(0, 13), "Ciao a tutti\n");
    // Offsets count characters of the shown text: "Ciao " takes 0 to 4, so "a" is at 5.
    EXPECT_EQ(Mirror().GetHighlightStart(), 5);
    EXPECT_EQ(Mirror().GetHighlightLength(), 1);
    EXPECT_FALSE(Mirror().IsRoll());
    EXPECT_EQ(W->LyricsWindow->KaraokeDisplay->GetText(), Mirror().GetText()) << "both windows get the text";

    // Later in the word "tutti": the whole word lights up.
    ASSERT_TRUE(Out.RenderSecondi(0.3));
    W->PlaybackTimerTick();
    // About 0.6 seconds is tick 576: "tut" began at 480 and "ti" comes only at 600. The highlight
    // still covers all five letters from offset 7, because it goes by words and not by syllables.
    EXPECT_EQ(Mirror().GetHighlightStart(), 7);
    EXPECT_EQ(Mirror().GetHighlightLength(), 5);

    // The switch shows the new mode at once, without waiting for a tick.
    W->SetLyricsMode(1);
    EXPECT_TRUE(Mirror().IsFourLines());
    // The phrase and three empty lines: the text keeps four lines even when there is nothing to
    // follow.
    EXPECT_EQ(Mirror().GetText(), "Ciao a tutti voi cantiamo\n\n\n");
    W->SetLyricsMode(2);
    EXPECT_TRUE(Mirror().IsRoll());
    // "tutti" ends its line and the next one is less than half a second away:
    // the roll has moved on.
    EXPECT_EQ(Mirror().GetText(), "Ciao a tutti\nvoi cantiamo\n");

    W->btnStopClick();
    EXPECT_EQ(Mirror().GetText(), "");
    EXPECT_FALSE(W->MirrorWindow->isVisible());
    // -1 means that no line is current, so the next Play looks for its line from the start.
    EXPECT_EQ(W->LyricIndex, -1);
}

TEST_F(MainLyrics, ASongWithoutLyricsSaysSoInBothWindows) {
    W->LoadMidiLyrics(ScriviSenzaTesti(Dir.File("muto.mid")));
    EXPECT_TRUE(W->LyricEvents.empty());
    EXPECT_EQ(Mirror().GetText(), "Nessun testo sincronizzato nel file MIDI/KAR");
    EXPECT_EQ(W->LyricsWindow->KaraokeDisplay->GetText(), "Nessun testo sincronizzato nel file MIDI/KAR");
    // Not a MIDI file at all: the windows keep what they show.
    W->LoadMidiLyrics(Dir.File("manca.kar"));
    EXPECT_EQ(Mirror().GetText(), "Nessun testo sincronizzato nel file MIDI/KAR");
}

TEST_F(MainLyrics, WithLyricsSkippedOnlyTheFontReferenceReachesTheWindows) {
    // Stays set until the end of the test, so it holds both while the lyrics are loaded and while
    // they are updated.
    test::Ambiente Salta{"KIV_SKIP", "xLy"};
    const std::string Prima = Mirror().GetText();
    W->LoadMidiLyrics(ScriviKar(Dir.File("canzone.kar")));
    ASSERT_FALSE(W->LyricEvents.empty());
    // Tick 300 falls on the syllable "a", where the text would normally change; the mirror must
    // still show what it did before loading.
    W->UpdateLyrics(300);
    EXPECT_EQ(Mirror().GetText(), Prima);
    EXPECT_EQ(Mirror().GetFitText(), "Ciao a tutti voi cantiamo");
    EXPECT_EQ(W->LyricsWindow->KaraokeDisplay->GetFitText(), "Ciao a tutti voi cantiamo");
}

TEST_F(MainLyrics, TheLyricsModeIsKeptPerSongAndGloballyWithoutOne) {
    const std::string A = ScriviKar(Dir.File("a.kar"));
    const std::string B = ScriviKar(Dir.File("b.kar"));
    Aggiungi({A, B});
    ASSERT_EQ(W->ActiveSongPath, A);

    // The click lands on the caption, not on the radio button, and must select the button as well
    // as save the mode.
    Clic(W->lblLyricsRoll);
    EXPECT_TRUE(W->rbLyricsRoll->isChecked());
    EXPECT_FALSE(W->rbLyricsPhrase->isChecked());
    EXPECT_EQ(T(W->lblPlayerStatus), "Testi MIDI/KAR: scorrimento verticale");
    EXPECT_EQ(LoadTrackProfile(A, W->GlobalSettings).LyricsMode, 2);
    EXPECT_EQ(LoadSettings().LyricsMode, 1) << "the global default stays";

    W->lbPlaylist->SetItemIndex(1);
    // The list does not apply the song by itself when the index is set from code, so the click
    // handler is called as well.
    W->lbPlaylistClick();
    EXPECT_EQ(W->ActiveSongPath, B);
    // B has no profile and takes the global mode 1, not the mode 2 just chosen for A.
    EXPECT_TRUE(W->rbLyricsPhrase->isChecked());
    EXPECT_EQ(W->LyricsMode, 1);
    EXPECT_FALSE(std::filesystem::exists(ProfileFileName(B))) << "applying a profile saves nothing";

    W->lbPlaylist->SetItemIndex(0);
    W->lbPlaylistClick();
    EXPECT_TRUE(W->rbLyricsRoll->isChecked());
    EXPECT_EQ(W->LyricsMode, 2);

    // Without a song the change goes to the settings file.
    W->btnRemoveFromPlaylistClick();
    W->btnRemoveFromPlaylistClick();
    ASSERT_TRUE(W->ActiveSongPath.empty());
    Clic(W->lblLyricsWord);
    EXPECT_EQ(T(W->lblPlayerStatus), "Testi MIDI/KAR: parola per parola");
    EXPECT_EQ(LoadSettings().LyricsMode, 0);
}

TEST_F(MainLyrics, CaptionLabelsToggleTheirBoxOnceAndNotWhenDisabled) {
    ASSERT_TRUE(W->chkLyricsCountdown->isChecked());
    Clic(W->lblLyricsCountdown);
    EXPECT_FALSE(W->chkLyricsCountdown->isChecked());
    EXPECT_FALSE(LoadSettings().Countdown);
    // A caption handler that also reacted to the box would toggle it twice and leave it as it was.
    W->chkLyricsCountdown->click();  // the box itself: toggled once
    EXPECT_TRUE(W->chkLyricsCountdown->isChecked());
    EXPECT_TRUE(LoadSettings().Countdown);

    // A box given a separate caption keeps only its box.
    ASSERT_NE(W->lblDrumDry, nullptr);
    EXPECT_EQ(T(W->lblDrumDry), "Senza riverbero");
    EXPECT_TRUE(W->chkDrumDry->text().isEmpty());
    EXPECT_EQ(W->chkDrumDry->width(), 22);
    const bool Prima = W->chkDrumDry->isChecked();
    Clic(W->lblDrumDry);
    EXPECT_NE(W->chkDrumDry->isChecked(), Prima);
    W->chkDrumDry->setEnabled(false);
    Clic(W->lblDrumDry);
    // Still the opposite of the first state: the click on the caption before disabling changed it,
    // the one after did not.
    EXPECT_NE(W->chkDrumDry->isChecked(), Prima) << "a disabled box is not toggled by its caption";
}

TEST_F(MainLyrics, AMissingSoundFontBlinksInTheStatusLine) {
    const std::string Kar = ScriviKar(Dir.File("canzone.kar"));
    Aggiungi({Kar});
    W->SoundFontPath = Dir.File("sparito.sf2");
    W->btnPlayClick();
    // rfind with position 0 tests for the beginning only, as the path of the file follows the
    // text.
    ASSERT_EQ(T(W->lblPlayerStatus).rfind("SoundFont non trovato: ", 0), 0u) << T(W->lblPlayerStatus);
    EXPECT_TRUE(W->lblPlayerStatus->font().bold());
    EXPECT_TRUE(W->BlinkTimer->isActive());
    const QColor Acceso = W->lblPlayerStatus->palette().color(QPalette::WindowText);
    // Called by hand to step the blink: one step changes the colour and the second brings back the
    // first, whatever the two colours are.
    W->SfBlinkTick();
    EXPECT_NE(W->lblPlayerStatus->palette().color(QPalette::WindowText), Acceso);
    W->SfBlinkTick();
    EXPECT_EQ(W->lblPlayerStatus->palette().color(QPalette::WindowText), Acceso);

    W->SetStatus("Pronto");
    // Asks for the state again after the text changed. The status line stops standing out once it
    // no longer carries the message, while the SoundFont name stays bold because its file is still
    // not there.
    W->AggiornaLampeggioSf();
    EXPECT_FALSE(W->lblPlayerStatus->font().bold());
    EXPECT_TRUE(W->lblSoundFontName->font().bold()) << "the SoundFont itself is still missing";
    // An empty path means that no SoundFont is chosen, which is not the same as a chosen one that
    // cannot be found, so nothing is left to blink for.
    W->SoundFontPath.clear();
    W->AggiornaLampeggioSf();
    EXPECT_FALSE(W->BlinkTimer->isActive());
}

} // namespace
} // namespace kiv
