// Media songs in the main window: MP3, video and CD+G files played through
// the media player, the playback tick's media branch, the transport's return
// to rest, and seeking from the progress bar (MIDI songs too).
#include "app/kiv_player_main.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "app/kiv_player_id3lyrics.h"
#include "app/kiv_player_listbox.h"
#include "app/kiv_player_main_internal.h"
#include "app/kiv_player_textdisplay.h"
#include "engine/kiv_player_cdg.h"
#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_gst.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

using namespace interno;

namespace {

// Monotonic milliseconds, useful only as the difference between two calls. A change of the system
// clock cannot disturb the drag throttle in pbProgressMouseMove, which compares them.
int64_t OraMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The player's picture as the lyrics windows paint it (a deep copy: the
// window's picture outlives the player's buffer).
bool InImmagine(int W, int H, const std::vector<uint8_t>& Pixels, QImage& Out) {
    // Rows are packed at four bytes a pixel, so a 320 x 200 picture needs 256000 bytes. A shorter
    // buffer is refused because QImage would read past its end, and Out then keeps its previous
    // picture.
    if (W <= 0 || H <= 0 || Pixels.size() < static_cast<size_t>(W) * static_cast<size_t>(H) * 4) return false;
    Out = QImage(Pixels.data(), W, H, W * 4, QImage::Format_ARGB32).copy();
    return !Out.isNull();
}

// Runs Fai on whichever of the two windows exists; either pointer may be null, so callers need no
// test of their own.
template <typename F>
void Finestre(TTextDisplayForm* A, TTextDisplayForm* B, F&& Fai) {
    for (TTextDisplayForm* W : {A, B})
        if (W) Fai(*W);
}

}  // namespace

// Stores each line's time in milliseconds in the Tick field, so for these lyrics UpdateLyrics must
// be given milliseconds too, as MediaTimerTick does. The old events and note ticks go first: a
// song without lyric tags would otherwise show those of the song before it.
void TFMain::LoadMp3Lyrics(const std::string& Path) {
    LyricEvents.clear();
    LyricIndex = -1;
    LyricDivision = 0;
    for (TLyricTickArr& T : NoteTicks) T.clear();
    // The reader hands the lines sorted by time, which the display relies on.
    for (const TId3LyricLine& L : CaricaTestiId3(Path)) {
        TLyricEvent E;
        E.Tick = L.TempoMs;
        E.Text = L.Testo;
        LyricEvents.push_back(std::move(E));
    }
    CostruisciRigheTesti(true, false);
    SendLyricText("");
}

// The windows receive the address of the member VideoFrame. MediaTimerTick refills that same
// member and then only asks for a repaint, so the picture is not handed over again on each tick.
void TFMain::ShowVideoInWindows(bool Video) {
    // An MP3 without lyrics has nothing to show, so it does not place the windows.
    if (Video || !LyricEvents.empty()) PlaceLyricsWindows();
    Finestre(LyricsWindow, MirrorWindow, [&](TTextDisplayForm& W) {
        if (Video)
            W.ShowVideo(&VideoFrame);
        else
            W.HideVideo();
    });
}

// Silences the MIDI engine and closes the previous medium before opening the new one, so two songs
// never sound together. The player and the decoder are created on first use and kept for later
// songs. The playback timer starts near the end, when player, lyrics and windows are ready for a
// tick.
void TFMain::PlayMedia(const std::string& Path) {
    if (Engine) Engine->Stop();
    if (!MediaPlayer) MediaPlayer = std::make_unique<TGstPlayer>();
    if (!CdgDecoder) CdgDecoder = std::make_unique<TCdgDecoder>();
    MediaPlayer->Close();
    CdgPlaying = false;
    VideoFrame = QImage();

    // Nothing plays after a failed start: the transport goes back to rest,
    // so no tick runs on and writes over the reason.
    const auto Fallito = [this](std::string Motivo) {
        ResetTransport(true);
        SetStatus(Motivo);
    };

    // Path and Audio differ only for a .cdg, which holds graphics and needs a sound file of the
    // same name. With song.cdg and song.mp3, IsCdg is true and Mp3 below is true as well, so lyric
    // tags are read from song.mp3.
    std::string Audio = Path;
    const bool IsCdg = EstensioneMinuscola(Path) == ".cdg";
    if (IsCdg) {
        Audio = FindCompanionFile(Path, {".mp3", ".wav", ".ogg", ".flac", ".m4a"});
        if (Audio.empty()) return Fallito(Traduci("Audio del CDG non trovato (stesso nome, ad esempio .mp3)"));
        if (!CdgDecoder->LoadFromFile(Path)) return Fallito(Traduci("File CDG non valido"));
    }
    // Given before Open, which applies it before the preroll: set after it,
    // the first moments of the song would sound in the previous key.
    MediaPlayer->SetTranspose(Transpose);  // limited to -3..3 by the player
    if (!MediaPlayer->Open(Audio)) return Fallito(MediaPlayer->LastError);
    if (!MediaPlayer->Play()) return Fallito(MediaPlayer->LastError);
    MediaPlaying = true;
    TestoEtichetta(lblTopStatus, Traduci("Motore audio: GStreamer"));
    CdgPlaying = IsCdg;
    if (IsCdg) CdgDecoder->Rewind();

    const bool Mp3 = EstensioneMinuscola(Audio) == ".mp3";
    if (Mp3) {
        LoadMp3Lyrics(Audio);
    } else {
        LyricEvents.clear();
        LyricIndex = -1;
        SendLyricText("");
    }
    // True for a .cdg even when its sound is an MP3, and for each other file that is not an MP3,
    // such as .mp4 or .wav. Only a plain MP3 gives false. It comes after the lyrics are loaded
    // because the placing of the windows depends on LyricEvents.
    ShowVideoInWindows(IsCdg || !Mp3);

    FPosizione = {};
    // The length may still be unknown at this point; the tick writes it again as soon as the
    // player reports one above zero.
    FDurata = {Arrotonda(MediaPlayer->DurationSeconds() * 1000.0), false};
    MostraDidascalie();
    pbProgress->setValue(0);
    btnPause->setEnabled(true);
    btnPause->setText(Q(Traduci("Pausa")));
    btnStop->setEnabled(true);
    PlaybackTimer->start();
    SetStatus(Traduci("Riproduzione con GStreamer · tonalità ") + lblTransposeValue->text().toStdString());
}

// One step of media playback: picture, position, captions, lyrics and, last, the player's
// messages. The messages come last because the end of the song or an error calls ResetTransport,
// which closes the player and empties the picture used by the steps before.
void TFMain::MediaTimerTick() {
    if (!MediaPlayer || !MediaPlayer->IsOpen()) {
        ResetTransport(true);
        return;
    }
    const double Dur = MediaPlayer->DurationSeconds();
    const double Pos = MediaPlayer->PositionSeconds();
    bool Nuovo = false;
    if (CdgPlaying) {
        CdgDecoder->AdvanceTo(Pos);
        TCdgBitmap B;
        // An unchanged CD+G screen is not rendered again. Nuovo then stays false and the windows
        // are not repainted.
        if (CdgDecoder->Dirty() && CdgDecoder->RenderTo(&B)) Nuovo = InImmagine(B.Width, B.Height, B.Pixels, VideoFrame);
    } else {
        TBitmapVideo B;
        if (MediaPlayer->GetVideoFrame(B)) Nuovo = InImmagine(B.Width, B.Height, B.Pixels, VideoFrame);
    }
    if (Nuovo) Finestre(LyricsWindow, MirrorWindow, [](TTextDisplayForm& W) { W.RepaintVideo(); });

    FPosizione = {Arrotonda(Pos * 1000.0), false};
    if (Dur > 0) {
        FDurata = {Arrotonda(Dur * 1000.0), false};
        // The bar counts in thousandths: 45 s of a 180 s song give 250. The clamp covers a
        // position that runs slightly past the reported length.
        pbProgress->setValue(static_cast<int>(std::clamp<int64_t>(Arrotonda(Pos * 1000.0 / Dur), 0, 1000)));
    }
    MostraDidascalie();
    if (!LyricEvents.empty()) UpdateLyrics(static_cast<int32_t>(Arrotonda(Pos * 1000.0)));

    switch (MediaPlayer->PollBus()) {
    case KGstFine:
        ResetTransport(true);
        SetStatus(Traduci("Riproduzione terminata"));
        break;
    case KGstErrore: {
        const std::string Motivo = MediaPlayer->LastError;
        SetStatus(Motivo);
        ResetTransport(true);
        break;
    }
    default: break;
    }
}

// Brings the media side to rest after a failed start, the end of a song or an error. The timer
// stops first, so no tick meets a closed player. The MIDI engine and the loaded lyrics are left
// alone, and with ResetPosition false the bar and the time stay where they were.
void TFMain::ResetTransport(bool ResetPosition) {
    PlaybackTimer->stop();
    MediaPlaying = false;
    CdgPlaying = false;
    if (MediaPlayer) MediaPlayer->Close();
    // The windows let go of the video before VideoFrame is emptied, since ShowVideo gave them its
    // address.
    Finestre(LyricsWindow, MirrorWindow, [](TTextDisplayForm& W) { W.HideVideo(); });
    VideoFrame = QImage();
    btnPause->setEnabled(false);
    btnPause->setText(Q(Traduci("Pausa")));
    btnStop->setEnabled(false);
    if (ResetPosition) {
        pbProgress->setValue(0);
        FPosizione = {};
        MostraDidascalie();
    }
}

// A press seeks at once, without the throttle, but records its time so that the first drag
// movement waits its turn. X is relative to the bar: 150 on a bar 600 wide gives 0.25. The width
// test keeps the division from meeting zero.
void TFMain::pbProgressMouseDown(Qt::MouseButton Button, int X) {
    if (Button != Qt::LeftButton || pbProgress->width() <= 0) return;
    DebugLog("pbProgress: MouseDown");
    LastSeekTime = OraMs();
    SeekToFraction(static_cast<double>(X) / pbProgress->width());
    DebugLog("pbProgress: MouseDown fine");
}

void TFMain::pbProgressMouseMove(Qt::MouseButtons Buttons, int X) {
    if (!(Buttons & Qt::LeftButton) || pbProgress->width() <= 0) return;
    // Dragging seeks at most about seven times a second.
    const int64_t Ora = OraMs();
    if (Ora - LastSeekTime < 150) return;
    LastSeekTime = Ora;
    DebugLog("pbProgress: MouseMove seek");
    SeekToFraction(static_cast<double>(X) / pbProgress->width());
    DebugLog("pbProgress: MouseMove fine");
}

// Seeks in whichever source is playing: the media player works in seconds, the MIDI engine in
// ticks.
void TFMain::SeekToFraction(double F) {
    if (FInPlay) return;
    // A drag can leave the bar on either side; X = -20 becomes 0 and an X beyond the width becomes
    // 1.
    F = std::clamp(F, 0.0, 1.0);
    // With nothing playing or paused, a click on the bar first starts the selected song. The state
    // is read afresh below because that song may be a medium or a MIDI file, or may have failed to
    // start.
    if (!MediaPlaying && Engine && lbPlaylist->ItemIndex() >= 0 && !Engine->IsPlaying() && !Engine->IsPaused())
        btnPlayClick();

    if (MediaPlaying) {
        const double Dur = MediaPlayer->DurationSeconds();
        // Without a known length a fraction names no position, so nothing moves.
        if (Dur <= 0) return;
        if (MediaPlayer->SeekSeconds(F * Dur)) {
            pbProgress->setValue(static_cast<int>(Arrotonda(F * 1000.0)));
            FPosizione = {Arrotonda(F * Dur * 1000.0), false};
            MostraDidascalie();
            // The lyrics find their line again from the start.
            LyricIndex = -1;
        } else {
            SetStatus(MediaPlayer->LastError);
        }
        return;
    }
    if (!Engine || (!Engine->IsPlaying() && !Engine->IsPaused())) return;
    const int64_t Total = Engine->GetTotalTicks();
    if (Total <= 0) return;
    // The last valid target is Total - 1: in a song of 9600 ticks the right edge of the bar gives
    // 9600, which is cut to 9599.
    const int32_t T = static_cast<int32_t>(std::clamp<int64_t>(Arrotonda(static_cast<double>(Total) * F), 0, Total - 1));
    PendingPause = false;
    if (DebugSkip('S') || Engine->Seek(T)) {
        DebugLog("SeekToFraction: prima UpdateLyrics");
        // As in the media branch, -1 makes the lyrics look for their line from the start, which a
        // jump backwards needs.
        LyricIndex = -1;
        UpdateLyrics(T);
        DebugLog("SeekToFraction: dopo UpdateLyrics");
        UpdatePlaybackCaptions();
        DebugLog("SeekToFraction: fine");
        AzzeraMonitorTick();
    } else {
        SetStatus(Engine->LastError);
    }
}

}  // namespace kiv
