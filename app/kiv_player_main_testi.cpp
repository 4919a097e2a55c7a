// The lyrics in the main window: loading a song's lyrics before it plays,
// following the playing position, the hand-off to both lyrics windows, and
// the lyrics mode controls.
#include "app/kiv_player_main.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRadioButton>

#include "app/kiv_player_lyricsload.h"
#include "app/kiv_player_lyriclines.h"
#include "app/kiv_player_lyricsview.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_popup.h"
#include "app/kiv_player_textdisplay.h"
#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_fluidsynth.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_widgets.h"

namespace kiv {

using namespace interno;

// ---- Hand-off to the two lyrics windows ---------------------------------------

template <typename F>
void TFMain::PerOgniFinestraTesti(F&& Fai) {
    // Either window may be missing, so each pointer is tested before use.
    for (TTextDisplayForm* W : {LyricsWindow, MirrorWindow})
        if (W) Fai(*W);
}

void TFMain::SendLyricText(const std::string& Text) {
    if (DebugSkip('L')) return;
    PerOgniFinestraTesti([&](TTextDisplayForm& W) { W.ShowText(Text); });
}

// Animation is switched on each time because a countdown shown before may have switched it off.
// The last argument tells the window whether the vertical scroll mode, number 2, is chosen.
void TFMain::SendKaraokeText(const std::string& Text, int32_t Start, int32_t Length) {
    if (DebugSkip('L')) return;
    PerOgniFinestraTesti([&](TTextDisplayForm& W) {
        W.SetAnimation(true);
        W.ShowKaraoke(Text, Start, Length, LyricsMode == 2);
    });
}

// A countdown has no sung word, so -1 and 0 stand in for the start and length. Animation goes off
// and the text is dimmed until the next kind of view is sent.
void TFMain::SendCountdownText(const std::string& Text) {
    if (DebugSkip('L')) return;
    PerOgniFinestraTesti([&](TTextDisplayForm& W) {
        W.SetAnimation(false);
        W.ShowKaraoke(Text, -1, 0, true);
        W.SetDimmed(true);
    });
}

void TFMain::SendFourLines(const std::string& Text) {
    if (DebugSkip('L')) return;
    PerOgniFinestraTesti([&](TTextDisplayForm& W) { W.ShowFourLines(Text); });
}

void TFMain::SendFitText(const std::string& Text) {
    // The font fit follows the song even when the lyric texts are skipped.
    PerOgniFinestraTesti([&](TTextDisplayForm& W) { W.SetFitText(Text); });
}

// ---- Loading ------------------------------------------------------------------

void TFMain::CostruisciRigheTesti(bool Millisecondi, bool DaMLive) {
    // Shared by the MP3 and MIDI loaders, which must fill LyricEvents, NoteTicks and LyricDivision
    // beforehand. The engine's own division is offered as well, or 0 when there is no engine.
    const int32_t Divisione = DivisioneTesti(LyricDivision, Engine ? Engine->GetDivision() : 0, Millisecondi);
    // Skipped for events that come from M-Live data; the splitting of long lines below runs for
    // both kinds.
    if (!DaMLive) BuildLyricLines(LyricEvents, NoteTicks, Divisione);
    SplitLongLines(LyricEvents);
    std::string Riferimento;
    // Built after the split, so that these lines match the final events; UpdateLyrics passes both
    // to the same decision. Riferimento comes back as the text the windows fit their font to.
    SrtLines = BuildSrtLines(LyricEvents, Divisione, Riferimento);
    SendFitText(Riferimento);
}

// The old lyrics are dropped before the file is read, so after a failed read no events of the
// previous song are followed. The division must be stored before the lines are built, because
// CostruisciRigheTesti reads it.
void TFMain::LoadMidiLyrics(const std::string& Path) {
    LyricEvents.clear();
    LyricIndex = -1;
    LyricDivision = 0;
    for (TLyricTickArr& T : NoteTicks) T.clear();
    TMidiLyricsLetti Letti;
    if (!LeggiTestiMidi(Path, Letti)) return;  // not a MIDI file: the windows keep what they show
    LyricEvents = std::move(Letti.Events);
    NoteTicks = std::move(Letti.NoteTicks);
    LyricDivision = Letti.Division;
    CostruisciRigheTesti(false, Letti.FromMLive);
    SendLyricText(LyricEvents.empty() ? Traduci("Nessun testo sincronizzato nel file MIDI/KAR") : std::string());
}

// ---- Following the position ---------------------------------------------------

void TFMain::UpdateLyrics(int32_t Tick) {
    // Tick is in milliseconds while a medium plays and in MIDI ticks otherwise. MediaPlaying
    // therefore goes into the conversion, and without an engine the division and tempo are passed
    // as 0.
    const int32_t Tps = Engine ? TicksPerSecondo(MediaPlaying, Engine->GetDivision(), Engine->GetBpm())
                               : TicksPerSecondo(MediaPlaying, 0, 0);
    const TVistaTesti V = DecidiVistaTesti(LyricEvents, SrtLines, LyricIndex, Tick, Tps, LyricsMode,
                                           chkLyricsCountdown->isChecked(), NoteTicks);
    // The choice of view is made by DecidiVistaTesti; this switch only routes it. Nulla sends
    // nothing, so the windows keep their present text.
    switch (V.Tipo) {
    case TVistaTesti::TTipo::Nulla: break;
    case TVistaTesti::TTipo::Testo: SendLyricText(V.Text); break;
    case TVistaTesti::TTipo::Karaoke: SendKaraokeText(V.Text, V.Start, V.Length); break;
    case TVistaTesti::TTipo::Countdown: SendCountdownText(V.Text); break;
    case TVistaTesti::TTipo::QuattroRighe: SendFourLines(V.Text); break;
    }
}

void TFMain::ShowCorrectionsReport() {
    // Recorded even when the report turns out empty, so the song counts as dealt with either way.
    ReportShownFor = ActiveSongPath;
    const std::string Report = Engine ? Engine->DoublingReport() : std::string();
    if (!Report.empty())
        MostraPopup(Traduci("kiv-player · come intervengo sugli strumenti"), Report,
                    TTipoDialogo::Informazione, {TPulsante::OK});
}

// ---- Lyrics mode controls -----------------------------------------------------

void TFMain::SetLyricsMode(int32_t Mode) {
    // Checking the radio buttons below can lead back here through rbLyricsClick. The flag ends
    // that second call before it changes or saves anything.
    if (UpdatingLyricsMode) return;
    const TBandieraAttiva Guardia(UpdatingLyricsMode);
    LyricsMode = Mode;
    rbLyricsWord->setChecked(Mode == 0);
    rbLyricsPhrase->setChecked(Mode == 1);
    rbLyricsRoll->setChecked(Mode == 2);
    if (Mode == 0)
        SetStatus(Traduci("Testi MIDI/KAR: parola per parola"));
    else if (Mode == 2)
        SetStatus(Traduci("Testi MIDI/KAR: scorrimento verticale"));
    else
        SetStatus(Traduci("Testi MIDI/KAR: frase per frase"));
    if (Engine) UpdateLyrics(Engine->GetCurrentTick());
    // A mode that comes from a profile being applied is already stored there, so it is neither
    // marked as changed nor saved.
    if (ApplyingProfile) return;
    ProfileDirty = true;
    // With an active song the choice belongs to that song's profile; without one it becomes the
    // general setting.
    if (!ActiveSongPath.empty()) {
        SaveActiveTrackProfile();
    } else {
        GlobalSettings.LyricsMode = Mode;
        SaveSettings(GlobalSettings);
    }
}

void TFMain::rbLyricsClick(QObject* Sender) {
    // Any sender other than the word and scroll buttons means phrase mode, 1.
    SetLyricsMode(Sender == rbLyricsWord ? 0 : Sender == rbLyricsRoll ? 2 : 1);
}

void TFMain::LyricsCountdownClick(QObject* Sender) {
    if (ApplyingProfile) return;
    // A click on the box has already toggled it, while a click on its separate caption has not, so
    // only the caption toggles here.
    if (Sender == lblLyricsCountdown) chkLyricsCountdown->setChecked(!chkLyricsCountdown->isChecked());
    if (!ActiveSongPath.empty()) {
        ProfileDirty = true;
        SaveActiveTrackProfile();
    } else {
        GlobalSettings.Countdown = chkLyricsCountdown->isChecked();
        SaveSettings(GlobalSettings);
    }
    if (Engine) UpdateLyrics(Engine->GetCurrentTick());
}

// ---- Clickable captions -------------------------------------------------------

void TFMain::RendiCliccabile(QLabel* Etichetta, std::function<void()> Azione) {
    // Makes a label act as a button. The pair stored in FClic is looked up by eventFilter, so the
    // label must outlive the pointer kept there.
    Etichetta->setCursor(Qt::PointingHandCursor);
    Etichetta->installEventFilter(this);
    FClic.emplace_back(Etichetta, std::move(Azione));
}

bool TFMain::eventFilter(QObject* O, QEvent* E) {
    // The bar's press and move events are acted on but not consumed; they continue to the base
    // class below.
    if (O == pbProgress && pbProgress) {
        if (E->type() == QEvent::MouseButtonPress) {
            const auto* M = static_cast<QMouseEvent*>(E);
            pbProgressMouseDown(M->button(), static_cast<int>(M->position().x()));
        } else if (E->type() == QEvent::MouseMove) {
            const auto* M = static_cast<QMouseEvent*>(E);
            pbProgressMouseMove(M->buttons(), static_cast<int>(M->position().x()));
        }
    }
    if (E->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(E)->button() == Qt::LeftButton)
        for (auto& [Chi, Azione] : FClic)
            if (Chi == O) {
                // The function returns straight after the action, so the loop does not go on over
                // FClic if the action adds to it.
                Azione();
                return true;
            }
    return QWidget::eventFilter(O, E);
}

// Replaces a check box's own text with a separate label that can be coloured and clicked. The
// label takes over font, tooltip and enabled state before the box is stripped of its text and
// tooltip.
QLabel* TFMain::EtichettaPerCasella(QCheckBox* CheckBox, const std::string& Caption) {
    auto* L = new QLabel(Q(Caption), CheckBox->parentWidget());
    L->setTextFormat(Qt::PlainText);
    L->setFont(CheckBox->font());
    ColoraWidget(L, QPalette::WindowText, lblMainStyle->palette().color(QPalette::WindowText));
    L->setToolTip(CheckBox->toolTip());
    L->setEnabled(CheckBox->isEnabled());
    L->setBuddy(CheckBox);
    // Computed before the box shrinks to 22 pixels, as it uses the full width: a box at x 16 and
    // 200 wide gives a label at x 40, 176 wide.
    L->setGeometry(CheckBox->x() + 24, CheckBox->y() + 3, CheckBox->width() - 24, CheckBox->height() - 3);
    L->show();
    RendiCliccabile(L, [this, L] { lblCheckClick(L); });
    CheckBox->setText(QString());
    CheckBox->resize(22, CheckBox->height());
    CheckBox->setToolTip(QString());
    return L;
}

void TFMain::lblCheckClick(QObject* Sender) {
    auto* L = qobject_cast<QLabel*>(Sender);
    if (!L) return;
    // The buddy set in EtichettaPerCasella is the way back from the label to its box.
    auto* C = qobject_cast<QCheckBox*>(L->buddy());
    // click() behaves like the user's click on the box: toggled, then its handlers.
    if (C && C->isEnabled()) C->click();
}

} // namespace kiv
