/*
 * Plays one media file at a time through a GStreamer playbin and hands its pictures to the caller
 * as plain pixels. Open builds an audio filter bin and a video sink bin, gives both to the playbin
 * and prerolls it paused; Play, Pause and SeekSeconds then act on that pipeline. PollBus and
 * GetVideoFrame never wait, so the caller has to keep calling them to learn of errors and the end
 * of the stream and to receive pictures. GStreamer functions are reached through the Gst table,
 * which is usable only after LoadLib has succeeded. The chosen key outlives the pipeline and is
 * applied again at each Open.
 */
#include "engine/kiv_player_gst.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_gstlib.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

namespace fs = std::filesystem;

// The converters on both sides let the pitch element negotiate a sample format of its own. Open
// finds the element by the name kivpitch, so the two texts must change together, or SetTranspose
// has nothing to act on.
const char* const KTestoFiltroAudio = "audioconvert ! audioresample ! pitch name=kivpitch ! audioconvert";
// BGRx fixes four bytes per pixel, which CopiaFotogrammaBGRx relies on. With at most two queued
// buffers and drop=true a slow reader loses old pictures instead of blocking the pipeline, and
// sync=true releases each one at its time on the clock. Open looks up the name kivsink.
const char* const KTestoUscitaVideo =
    "videoconvert ! video/x-raw,format=BGRx ! appsink name=kivsink max-buffers=2 drop=true sync=true";
// What to do when the SoundTouch element is missing, for this platform.
const char* const KSuggerimentoPitch = "installare il pacchetto gstreamer1.0-plugins-bad";
const char* const KSuggerimentoLibreria = "installare i pacchetti gstreamer1.0";

// An unchecked cast: the usual G_OBJECT macro may call into GObject, which is reached here only
// through the Gst table.
GObject* Oggetto(void* P) { return reinterpret_cast<GObject*>(P); }

// Stores an element into an object property through a value of the
// element's own type.
void SetObjectProperty(GstElement* Target, const char* Name, GstElement* Value)
{
    GValue V = G_VALUE_INIT;
    Gst.g_value_init(&V, G_OBJECT_TYPE(Value));
    // The value takes its own reference to the element and the unset below drops it, so what
    // remains afterwards is the reference held by the target.
    Gst.g_value_set_object(&V, Value);
    Gst.g_object_set_property(Oggetto(Target), Name, &V);
    Gst.g_value_unset(&V);
}

// Accepts null and clears the caller's pointer, so releasing the same member twice does nothing
// the second time.
void Rilascia(GstElement*& E)
{
    if (E) Gst.gst_object_unref(E);
    E = nullptr;
}

// A missing error or a missing message gives an empty text, because building a std::string from a
// null pointer is not allowed.
std::string TestoErrore(GError* Err) { return Err && Err->message ? Err->message : ""; }

bool SampleToBitmap(GstSample* Sample, TBitmapVideo& Bitmap)
{
    // Buffer and caps are borrowed from the sample: they are not released here and stay valid only
    // while the caller holds its reference.
    GstBuffer* Buffer = Gst.gst_sample_get_buffer(Sample);
    GstCaps* Caps = Gst.gst_sample_get_caps(Sample);
    if (!Buffer || !Caps) return false;
    const GstStructure* S = Gst.gst_caps_get_structure(Caps, 0);
    int W = 0, H = 0;
    if (!S || !Gst.gst_structure_get_int(S, "width", &W) || !Gst.gst_structure_get_int(S, "height", &H))
        return false;
    GstMapInfo Map;
    if (!Gst.gst_buffer_map(Buffer, &Map, GST_MAP_READ)) return false;
    // The pixels are copied while the buffer is mapped, since Map.data may not be used after the
    // unmap. The unmap runs whether or not the copy succeeded.
    const bool Ok = CopiaFotogrammaBGRx(Map.data, Map.size, W, H, Bitmap);
    Gst.gst_buffer_unmap(Buffer, &Map);
    return Ok;
}

} // namespace

std::string TestoPitch(int Semitones)
{
    // Twelve semitones double the frequency, so 3 gives "1.189207", 0 gives "1.000000" and -3
    // gives "0.840896". A request of 5 is clamped and gives the same text as 3.
    const int N = std::clamp(Semitones, -3, 3);
    char B[32];
    // to_chars never looks at the locale: always a decimal point.
    auto R = std::to_chars(B, B + sizeof B, std::pow(2.0, N / 12.0), std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the end of the text comes from R.ptr.
    return std::string(B, R.ptr);
}

bool CopiaFotogrammaBGRx(const uint8_t* Data, size_t Size, int Width, int Height, TBitmapVideo& Bitmap)
{
    if (!Data || Width <= 0 || Height <= 0) return false;
    const size_t Row = static_cast<size_t>(Width) * 4;
    // Rows may be padded at the end. For a 2 x 2 picture Row is 8: 24 bytes split into two rows of
    // 12, so Stride becomes 12; 17 bytes do not split evenly, so Stride stays 8 and the last byte
    // is ignored.
    size_t Stride = Row;
    if (Size % static_cast<size_t>(Height) == 0 && Size / static_cast<size_t>(Height) >= Row)
        Stride = Size / static_cast<size_t>(Height);
    // Checked before Bitmap is touched, so a refused buffer leaves the previous picture as it was.
    // A 2 x 2 picture in 12 bytes fails here: Stride stays 8 and 16 bytes are needed.
    if (Size < static_cast<size_t>(Height) * Stride) return false;
    Bitmap.Width = Width;
    Bitmap.Height = Height;
    Bitmap.Pixels.resize(Row * static_cast<size_t>(Height));
    for (int Y = 0; Y < Height; ++Y) {
        uint8_t* Dst = Bitmap.Pixels.data() + static_cast<size_t>(Y) * Row;
        // Source rows advance by Stride and destination rows by Row, which removes the padding.
        std::memcpy(Dst, Data + static_cast<size_t>(Y) * Stride, Row);
        // The fourth byte of BGRx carries no colour: opaque alpha.
        for (size_t X = 3; X < Row; X += 4) Dst[X] = 255;
    }
    return true;
}

// The sink comes back with the floating reference of a new element. Open hands it to the playbin,
// which takes it over, and for that reason keeps no pointer to it.
GstElement* CreaSinkAudioDispositivo(const std::string& Id)
{
    if (!LibreriaGstCaricata()) return nullptr;
    GstElement* Sink = Gst.gst_element_factory_make("pulsesink", "kivaudiosink");
    if (!Sink) return nullptr;
    GValue V = G_VALUE_INIT;
    Gst.g_value_init(&V, G_TYPE_STRING);
    Gst.g_value_set_string(&V, Id.c_str());
    Gst.g_object_set_property(Oggetto(Sink), "device", &V);
    Gst.g_value_unset(&V);
    return Sink;
}

TGstPlayer::~TGstPlayer() { FreePipeline(); }

// Turns the result of the load into LastError. It runs on each Open, but once the library is
// loaded the call returns at once.
bool TGstPlayer::LoadLib()
{
    std::string Mancante;
    switch (CaricaLibreriaGst(Mancante)) {
    case TEsitoLibreriaGst::Caricata:
        return true;
    case TEsitoLibreriaGst::NonTrovata:
        LastError = Traduci("GStreamer non trovato (") + Mancante + "): " + Traduci(KSuggerimentoLibreria);
        return false;
    case TEsitoLibreriaGst::Incompleta:
        LastError = Traduci("Librerie GStreamer incomplete (gstapp/gobject/glib)");
        return false;
    case TEsitoLibreriaGst::ApiIncompleta:
        LastError = Traduci("API GStreamer incompleta (serve GStreamer 1.10 o successivo)");
        return false;
    }
    return false;
}

// Returns the player to the closed state and may be called at any stage of a half-built Open,
// because each pointer is tested first. Transpose_ and LastError are left alone, so a failed Open
// can set its message before calling this.
void TGstPlayer::FreePipeline()
{
    Playing_ = false;
    PrerollPending_ = false;
    // Without the library the slots of Gst are null and must not be called.
    if (!LibreriaGstCaricata()) return;
    if (Bus_) Gst.gst_object_unref(Bus_);
    Bus_ = nullptr;
    Rilascia(AppSink_);
    Rilascia(PitchElement_);
    if (Playbin_) {
        // GStreamer requires an element to be in the NULL state before its last reference goes;
        // this also stops the streaming threads.
        Gst.gst_element_set_state(Playbin_, GST_STATE_NULL);
        Rilascia(Playbin_);
    }
    // Bins not yet handed to the playbin (an Open that failed half-way)
    // are still ours.
    if (!BinsAttached_) {
        Rilascia(AudioFilter_);
        Rilascia(VideoSinkBin_);
    }
    // Once attached, the bins went away with the playbin's own references, so the pointers are
    // only cleared; releasing them here would be one unref too many.
    AudioFilter_ = nullptr;
    VideoSinkBin_ = nullptr;
    BinsAttached_ = false;
}

bool TGstPlayer::Open(const std::string& FileName)
{
    LastError.clear();
    GstLog("Open: " + FileName);
    FreePipeline();

    std::error_code Ec;
    // The error_code form of exists does not throw on an unreadable path; such a path counts as
    // not found.
    if (FileName.empty() || !fs::exists(fs::path(FileName), Ec)) {
        LastError = Traduci("File non trovato: ") + FileName;
        GstLog("Open: file non trovato");
        return false;
    }
    if (!LoadLib()) {
        GstLog("Open: LoadLib fallita: " + LastError);
        return false;
    }

    Playbin_ = Gst.gst_element_factory_make("playbin", "kivplay");
    if (!Playbin_) {
        LastError = Traduci("GStreamer: elemento playbin non disponibile (gstreamer1.0-plugins-base)");
        GstLog("Open: playbin non creato");
        return false;
    }
    // A parser may hand back a partial bin with a recoverable error: without
    // the pitch element there is no transposition, so that is a failure too.
    GError* Err = nullptr;
    // TRUE turns the unlinked pads at both ends of the chain into pads of the bin, so the playbin
    // can link it like a single element.
    AudioFilter_ = Gst.gst_parse_bin_from_description(KTestoFiltroAudio, TRUE, &Err);
    if (!AudioFilter_ || Err) {
        GstLog("Open: filtro audio (pitch) NON creato");
        if (Err) {
            LastError = Traduci("Filtro audio non creato (plugin SoundTouch \"pitch\" non caricato; ") +
                        Traduci(KSuggerimentoPitch) + "): " + TestoErrore(Err);
            GstLog("Open: " + LastError);
            Gst.g_error_free(Err);
        } else {
            LastError = Traduci("Filtro audio pitch non disponibile (") + Traduci(KSuggerimentoPitch) + ")";
        }
        FreePipeline();
        return false;
    }
    PitchElement_ = Gst.gst_bin_get_by_name(reinterpret_cast<GstBin*>(AudioFilter_), "kivpitch");
    // The key is set before the preroll: what the preroll pushes through the
    // filter is heard first, and at the old pitch the song would start in
    // the wrong key.
    SetTranspose(Transpose_);

    // Err is still null here, as GLib requires for an error argument: a filter error has already
    // led to a return.
    VideoSinkBin_ = Gst.gst_parse_bin_from_description(KTestoUscitaVideo, TRUE, &Err);
    if (!VideoSinkBin_ || Err) {
        LastError = Err ? Traduci("Uscita video non creata: ") + TestoErrore(Err) : Traduci("Uscita video non creata");
        if (Err) Gst.g_error_free(Err);
        FreePipeline();
        return false;
    }
    AppSink_ = Gst.gst_bin_get_by_name(reinterpret_cast<GstBin*>(VideoSinkBin_), "kivsink");
    GstLog("Open: playbin, filtro audio e uscita video creati");
    // The playbin takes over the floating references of both bins. BinsAttached_ must be set right
    // after, since it tells FreePipeline to leave them alone.
    SetObjectProperty(Playbin_, "audio-filter", AudioFilter_);
    SetObjectProperty(Playbin_, "video-sink", VideoSinkBin_);
    BinsAttached_ = true;

    const std::string Device = IdUscitaAudio();
    if (!Device.empty()) {
        // A sink that cannot be made is not an error: the property stays unset and the playbin
        // chooses its own output.
        if (GstElement* Sink = CreaSinkAudioDispositivo(Device))
            SetObjectProperty(Playbin_, "audio-sink", Sink);
        else
            GstLog("Open: sink audio con device non creato, uso l'uscita di sistema");
    }

    std::string Full = FileName;
    {
        // Makes the path absolute and folds parts such as "a/../b" into "b" before it becomes a
        // URI. If that fails, the name is used as given.
        const fs::path Abs = fs::absolute(fs::path(FileName), Ec);
        if (!Ec) Full = Abs.lexically_normal().string();
    }
    gchar* Uri = Gst.gst_filename_to_uri(Full.c_str(), &Err);
    if (!Uri) {
        LastError = Traduci("Percorso non valido");
        GstLog("Open: percorso non valido");
        if (Err) Gst.g_error_free(Err);
        FreePipeline();
        return false;
    }
    if (Err) Gst.g_error_free(Err);
    Err = nullptr;
    GstLog(std::string("Open: uri=") + Uri);
    Gst.gst_util_set_object_arg(Oggetto(Playbin_), "uri", Uri);
    Gst.g_free(Uri);
    // PollBus reports nothing while Bus_ is null, so the bus has to be fetched before the preroll
    // check below.
    Bus_ = Gst.gst_element_get_bus(Playbin_);

    if (Gst.gst_element_set_state(Playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        LastError = Traduci("GStreamer non riesce ad aprire il file");
        GstLog("Open: set_state(PAUSED) rifiutato subito (GST_STATE_CHANGE_FAILURE)");
        FreePipeline();
        return false;
    }
    GstLog("Open: attesa preroll...");
    GstState Cur = GST_STATE_VOID_PENDING, Pend = GST_STATE_VOID_PENDING;
    // The state change normally runs in other threads, so this waits for its result. After five
    // seconds the call returns ASYNC, which is not a failure: Open goes on and later errors arrive
    // through PollBus.
    const GstStateChangeReturn Preroll = Gst.gst_element_get_state(Playbin_, &Cur, &Pend, 5 * GST_SECOND);
    GstLog("Open: dopo attesa preroll, stato=" + std::to_string(static_cast<int>(Cur)) +
           " pending=" + std::to_string(static_cast<int>(Pend)));
    // The bus is asked before the return value is judged, because its message says why the preroll
    // failed and the general text below does not.
    if (PollBus() == KGstErrore) {
        GstLog("Open: errore dal bus durante il preroll: " + LastError);
        FreePipeline();
        return false;
    }
    // A preroll that failed is a failed Open even when its error has not
    // reached the bus yet: the file never plays.
    if (Preroll == GST_STATE_CHANGE_FAILURE) {
        LastError = Traduci("GStreamer non riesce ad aprire il file");
        GstLog("Open: preroll fallito senza messaggio dal bus");
        FreePipeline();
        return false;
    }
    PrerollPending_ = true;
    GstLog("Open: riuscito");
    return true;
}

// A change still in progress counts as accepted. Playing_ therefore records what was asked for,
// and a failure that comes later is seen only through PollBus.
bool TGstPlayer::Play()
{
    if (Playbin_ && Gst.gst_element_set_state(Playbin_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        Playing_ = true;
        return true;
    }
    LastError = Traduci("GStreamer non riesce ad avviare la riproduzione");
    GstLog("Play: set_state(PLAYING) rifiutato");
    return false;
}

bool TGstPlayer::Pause()
{
    if (Playbin_ && Gst.gst_element_set_state(Playbin_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
        Playing_ = false;
        return true;
    }
    LastError = Traduci("GStreamer non riesce a mettere in pausa");
    GstLog("Pause: set_state(PAUSED) rifiutato");
    return false;
}

bool TGstPlayer::SeekSeconds(double Seconds)
{
    const double S = Seconds < 0 ? 0 : Seconds;
    if (Playbin_) {
        // GStreamer counts time in nanoseconds: 1.5 seconds becomes 1500000000.
        const gint64 Ns = Arrotonda(S * 1e9);
        if (Gst.gst_element_seek_simple(Playbin_, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        Ns)) {
            // The flush discards the queued pictures and a paused pipeline prerolls again, so
            // GetVideoFrame must look for a new preroll picture.
            PrerollPending_ = true;
            return true;
        }
    }
    LastError = Traduci("GStreamer non riesce a riposizionare il brano");
    char B[64];
    std::snprintf(B, sizeof B, "%g", Seconds);
    GstLog(std::string("SeekSeconds(") + B + "): rifiutato");
    return false;
}

// The query answers in nanoseconds, so 2500000000 gives 2.5.
double TGstPlayer::PositionSeconds() const
{
    gint64 Ns = 0;
    if (!Playbin_ || !Gst.gst_element_query_position(Playbin_, GST_FORMAT_TIME, &Ns)) return 0;
    return static_cast<double>(Ns) / 1e9;
}

double TGstPlayer::DurationSeconds() const
{
    gint64 Ns = 0;
    if (!Playbin_ || !Gst.gst_element_query_duration(Playbin_, GST_FORMAT_TIME, &Ns)) return 0;
    return static_cast<double>(Ns) / 1e9;
}

bool TGstPlayer::SetTranspose(int Semitones)
{
    // Stored before the element is tested, so a key chosen while closed returns false but still
    // takes effect at the next Open.
    Transpose_ = std::clamp(Semitones, -3, 3);
    if (!PitchElement_) return false;
    Gst.gst_util_set_object_arg(Oggetto(PitchElement_), "pitch", TestoPitch(Transpose_).c_str());
    return true;
}

bool TGstPlayer::GetVideoFrame(TBitmapVideo& Bitmap)
{
    if (!AppSink_) return false;
    GstAppSink* Sink = reinterpret_cast<GstAppSink*>(AppSink_);
    GstSample* Sample = nullptr;
    // The preroll first: a sample pull while paused takes the queued
    // preroll away and returns nothing, so the paused picture would be lost.
    if (PrerollPending_) {
        Sample = Gst.gst_app_sink_try_pull_preroll(Sink, 0);
        // The flag stays set until a preroll picture really arrives, so an early call that finds
        // none tries again next time.
        if (Sample) PrerollPending_ = false;
    }
    // Each newer sample replaces the one in hand, which is released first, so the caller skips
    // straight to the latest picture. The limit of four keeps a fast stream from holding the
    // calling thread here.
    for (int I = 0; I < 4; ++I) {
        GstSample* Next = Gst.gst_app_sink_try_pull_sample(Sink, 0);
        if (!Next) break;
        if (Sample) Gst.gst_sample_unref(Sample);
        Sample = Next;
    }
    if (!Sample) return false;
    const bool Ok = SampleToBitmap(Sample, Bitmap);
    Gst.gst_sample_unref(Sample);
    return Ok;
}

// Empties the bus up to the first error. An end of stream followed by an error is reported as the
// error alone, and messages behind that error wait for the next call.
int TGstPlayer::PollBus()
{
    if (!Bus_) return KGstNiente;
    bool Fine = false;
    GstMessage* Errore = nullptr;
    // Every other kind of message is dropped by the filtered pop.
    while (GstMessage* M = Gst.gst_bus_pop_filtered(
               Bus_, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
        if (GST_MESSAGE_TYPE(M) == GST_MESSAGE_ERROR) {
            Errore = M;
            break;
        }
        Fine = true;
        Gst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(M));
    }
    if (Errore) {
        GError* Err = nullptr;
        gchar* Debug = nullptr;
        // Err and Debug become ours and are freed separately below; Debug may be null.
        Gst.gst_message_parse_error(Errore, &Err, &Debug);
        if (Err) {
            // GStreamer's own message follows as it comes.
            LastError = Traduci("GStreamer: ") + TestoErrore(Err);
            GstLog("PollBus ERRORE: msg=\"" + TestoErrore(Err) + "\" dominio=" +
                   std::to_string(static_cast<unsigned>(Err->domain)) + " codice=" + std::to_string(Err->code) +
                   " debug=\"" + (Debug ? Debug : "") + "\"");
            Gst.g_error_free(Err);
        } else {
            LastError = Traduci("GStreamer: errore sconosciuto");
            GstLog("PollBus ERRORE: nessun dettaglio GError");
        }
        if (Debug) Gst.g_free(Debug);
        Gst.gst_mini_object_unref(GST_MINI_OBJECT_CAST(Errore));
        return KGstErrore;
    }
    if (Fine) {
        // The pipeline itself is not stopped at the end of the stream; only the flag behind
        // IsPlaying changes.
        Playing_ = false;
        return KGstFine;
    }
    return KGstNiente;
}

void TGstPlayer::Close() { FreePipeline(); }

} // namespace kiv
