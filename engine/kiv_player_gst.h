// The media player: MP3 files, videos and the companion audio of a CD+G song
// through one GStreamer playbin per opened file, with the program's key
// transposition (the "pitch" element) and decoded pictures pulled from an
// application sink. GStreamer is loaded at first use (kiv_player_gstlib.h).
// GUI thread only; nothing waits on the pipeline except Open's preroll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;

namespace kiv {

// A decoded picture: Width x Height pixels, bytes blue, green, red, alpha
// (alpha always 255), rows top first without padding (stride Width x 4).
struct TBitmapVideo {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
};

// What PollBus reports.
constexpr int KGstNiente = 0;
constexpr int KGstFine = 1;   // end of stream
constexpr int KGstErrore = 2; // LastError set

class TGstPlayer {
public:
    TGstPlayer() = default;
    ~TGstPlayer();
    TGstPlayer(const TGstPlayer&) = delete;
    TGstPlayer& operator=(const TGstPlayer&) = delete;

    // Builds the pipeline for the file and prerolls it paused (at most 5 s;
    // a slower source still counts as opened). False with LastError, and the
    // player closed, on any failure.
    bool Open(const std::string& FileName);
    bool Play();
    bool Pause();
    // Flushing, accurate seek; a negative time seeks to the start.
    bool SeekSeconds(double Seconds);
    // 0 while closed or when GStreamer cannot tell.
    double PositionSeconds() const;
    double DurationSeconds() const;
    // Clamps to -3..3 and keeps it for every later Open; true when the pitch
    // element of an open pipeline took it.
    bool SetTranspose(int Semitones);
    int Transpose() const { return Transpose_; }
    // The newest decoded picture since the last call (never waits); false
    // when there is none.
    bool GetVideoFrame(TBitmapVideo& Bitmap);
    // One bus event per call: KGstNiente, KGstFine or KGstErrore. An error
    // wins over an end of stream waiting with it.
    int PollBus();
    void Close();
    bool IsOpen() const { return Playbin_ != nullptr; }
    bool IsPlaying() const { return Playbin_ != nullptr && Playing_; }

    // The pipeline and its bus (tests, and whoever needs to look inside).
    GstElement* Playbin() const { return Playbin_; }
    GstBus* Bus() const { return Bus_; }

    std::string LastError;

private:
    bool LoadLib();
    void FreePipeline();

    GstElement* Playbin_ = nullptr;
    GstElement* AudioFilter_ = nullptr;  // owned by the playbin once attached
    GstElement* VideoSinkBin_ = nullptr; // owned by the playbin once attached
    GstElement* AppSink_ = nullptr;      // own reference
    GstElement* PitchElement_ = nullptr; // own reference; may be missing
    GstBus* Bus_ = nullptr;              // own reference
    int Transpose_ = 0;
    bool BinsAttached_ = false;          // the playbin owns both bins
    bool PrerollPending_ = false;
    bool Playing_ = false;
};

// The "pitch" text for a transposition (clamped to -3..3): 2^(n/12) with six
// decimals and a point, whatever the locale.
std::string TestoPitch(int Semitones);

// Copies a BGRx picture of Width x Height out of a mapped buffer of Size
// bytes into Bitmap, alpha forced to 255. The row stride is Width x 4, or
// Size / Height when the buffer splits evenly into longer rows. False when
// the sizes are not positive or the buffer is too short for the picture.
bool CopiaFotogrammaBGRx(const uint8_t* Data, size_t Size, int Width, int Height, TBitmapVideo& Bitmap);

// The sink for a chosen audio output: a "pulsesink" whose "device" is the
// output's id, set as a property so no character of it is ever parsed. Null
// when the element cannot be made (GStreamer must be loaded).
GstElement* CreaSinkAudioDispositivo(const std::string& Id);

} // namespace kiv
