// The playback engine of MIDI and KAR songs: FluidSynth's synthesizers and
// MIDI file player, the engine's own audio function with the sound chain and
// the song-end fade, the parallel doubling render, and the transport.
//
// Threads. Every member function runs on the user-interface thread. While a
// Player exists FluidSynth's audio thread runs AudioCallback and its player
// (inside the render) runs PlaybackCallback; the doubling worker renders the
// doubling synthesizer in parallel with each block. Fields marked "audio" are
// read by the audio thread and written only while no driver runs; "atomic"
// fields are the hand-over words between threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kiv_player_balprefetch.h"
#include "engine/kiv_player_doubling.h"
#include "engine/kiv_player_dsp.h"
#include "engine/kiv_player_fluidlib.h"
#include "engine/kiv_player_midiout.h"
#include "engine/kiv_player_sfcondiviso.h"
#include "model/kiv_player_finale.h"
#include "model/kiv_player_midi_ConfiniPedale.h"
#include "prepare/kiv_player_midifix.h"

namespace kiv {

class TFluidSynthEngine;

// Progress of the audio preparation, in percent (user-interface thread).
using TPrepareProgressEvent = std::function<void(int Percent)>;

// An auto-reset event the audio thread may set and wait on with a time limit
// without taking a lock (a futex word).
class TEventoAuto {
public:
    void Set() noexcept;
    void Reset() noexcept;
    // True when the event was set within TimeoutMs (negative: no limit);
    // consumes the signal.
    bool Wait(int TimeoutMs) noexcept;

private:
    std::atomic<int32_t> Word_{0};
};

// An audio output that calls AudioCallback itself in place of FluidSynth's
// driver: the offline renders of tests and benchmarks. Play opens it where it
// would create the driver; Release closes it before it frees anything the
// audio function uses. Not owned by the engine.
class TUscitaAudioEsterna {
public:
    virtual ~TUscitaAudioEsterna() = default;
    // True when the output runs and will call AudioCallback(&Engine, ...).
    virtual bool Apri(TFluidSynthEngine& Engine) = 0;
    // After it returns AudioCallback is no longer called.
    virtual void Chiudi() = 0;
    // Not real time: the audio function waits for its workers (doubling,
    // reverb, widener) instead of sending a block out without their work.
    virtual bool AttendeLavoratori() const { return true; }
};

// Loads an impulse response as a reverb kernel for SampleRate; null with a
// message when it cannot. The WAV loader of the impulse-response module
// unless another is installed (tests); with null a chosen file stays
// unloaded.
using TCaricatoreIr = std::unique_ptr<TDspReverbKernel> (*)(const std::string& File, double SampleRate,
                                                           std::string& Message);
void ImpostaCaricatoreIr(TCaricatoreIr Loader);

class TShadowWorker;

class TFluidSynthEngine {
public:
    TFluidSynthEngine();
    ~TFluidSynthEngine();
    TFluidSynthEngine(const TFluidSynthEngine&) = delete;
    TFluidSynthEngine& operator=(const TFluidSynthEngine&) = delete;

    // Stops what plays, prepares MidiPath (sanitised, transposed by
    // Semitones, the preparation pipeline, the channel balance), builds the
    // song-end fade, opens the audio output and starts the player. False with
    // LastError set when anything fails; nothing is then left running and no
    // temporary file remains. The sound server's stream of the playback it
    // replaces goes on under the new song (silent while it is prepared) when
    // it plays to the same output: a new stream may wait a while before the
    // server pulls its first block.
    bool Play(const std::string& MidiPath, const std::string& SoundFontPath, int Semitones, bool Reverb,
              bool Chorus);
    // Release, then not paused.
    void Stop();
    // Stops the player, closes the audio output, frees the synthesizers and
    // the SoundFonts and deletes the temporary files of the song; the sound
    // chain, the fade map, the balance gains and LastError stay.
    void Release();

    // Transport. Never raise; failures come back as False with LastError.
    bool Pause();
    bool Resume();
    // Also right after Play, before the player has read its file: the
    // position is handed over with the first audio block.
    bool Seek(int Tick);
    bool IsPlaying();
    bool IsPaused() const;
    // 0 without a player.
    int GetCurrentTick();
    int GetTotalTicks();
    int GetDivision();
    // 120 without a player or when the player reports 0 or less.
    double GetBpm();

    // The sound-chain options; they reach the audio thread at its next block,
    // or wait for the next Play when no chain exists yet.
    void SetDspParams(const TDspOptions& Opts);
    // -1 (the song's own kit) .. 127, clamped; applied at once when playing.
    void SetDrumKit(int Kit);
    // The impulse-response file ('' = none); a different name reloads it.
    void SetIrFile(const std::string& FileName);
    void SetupIrReverb();
    // Notes off on the doubling synthesizer and on the drum synthesizer.
    void AllNotesOffExtra();
    // The synthesizer that plays channel 10 now.
    fluid_synth_t* DrumSynth() const;

    // Opens FluidSynth (once); False with LastError when it cannot be used.
    bool LoadFluidLibrary();

    // Background balance queue (rules in kiv_player_balprefetch.h).
    // Queues MidiPath for a measurement ahead of its Play when the balance
    // will run for it on the unkeyed road; Append False puts it first and
    // forgets the rest.
    void EnqueueBalanceJob(const std::string& MidiPath, const std::string& SoundFontPath, int DrumKit,
                           const TOpzioniMidiFix& Opts, bool Append);
    // Play's side: waits while this song is measured or next; otherwise sets
    // the queue aside (the song being measured first) and lets the thread end.
    void WaitBalanceJob(const std::string& MidiPath, const std::string& SoundFontPath, int DrumKit,
                        int GuideChannel, uint16_t MuteMask);
    // Puts the jobs set aside by WaitBalanceJob back and starts the thread.
    void RequeueDeferredJobs();
    // Drops the jobs of songs not in SongPaths (the playlist); the song
    // being measured is cancelled when it is one of them.
    void KeepBalanceJobs(const std::vector<std::string>& SongPaths);
    // The progress method the thread gives to the measurement.
    void SetBalProgress(int Percent) { BalProgress.store(Percent); }

    // Resets the per-channel doubling state (on hooking and on a system reset).
    void ResetDoubling();

    // The file the player was given (the prepared song); '' when none.
    const std::string& PlayerFile() const { return PlayerFile_; }

    // Blocks of this playback that went out without a worker's share: the
    // doubling not ready in time, or a reverb block convolved too late.
    uint64_t LateBlocks() const;
    // Frames the audio output has pulled in this playback: the stream's own
    // clock, against which the position advances.
    int64_t FramesRendered() const { return FramesRendered_.load(std::memory_order_relaxed); }

    // ---- Fields (declared order of the engine's state) ----
    void* LibHandle = nullptr;                 // FluidSynth library, never unloaded
    fluid_settings_t* Settings = nullptr;      // main synthesizer's settings
    fluid_synth_t* Synth = nullptr;            // audio: main synthesizer
    fluid_audio_driver_t* AudioDriver = nullptr;  // kept from one Play to the next (see Play)
    fluid_player_t* Player = nullptr;          // audio: null = nothing loaded
    fluid_settings_t* ShadowSettings = nullptr;
    fluid_synth_t* ShadowSynth = nullptr;      // audio: doubling synthesizer
    fluid_settings_t* DrySettings = nullptr;
    fluid_synth_t* DrySynth = nullptr;         // audio: drum synthesizer (channel 10)
    std::vector<float> DryBufL, DryBufR;       // audio: 4096 frames each while in use
    bool DryDrums = false;                     // set by the window: drums on their own synthesizer
    std::atomic<bool> DryDrumsActive{false};   // audio
    TPrepareProgressEvent OnProgress;

    // Background balance queue; guarded by BalLock (UI and prefetch thread
    // only) unless noted.
    std::mutex BalLock;
    std::unique_ptr<TBalPrefetch> BalThread;  // UI thread only; kept after it ends
    bool BalBusy = false;                     // a thread works through the queue
    std::atomic<bool> BalCancel{false};       // also read by the measurement without the lock
    std::atomic<int32_t> BalProgress{0};      // written by the measurement without the lock
    std::vector<TBalJob> BalQueue;            // the first is next
    std::vector<TBalJob> BalDeferred;         // set aside while Play waits
    TBalJob BalCurrent;                       // taken last by the thread
    bool BalMeasuring = false;                // BalCurrent is in hand (until the thread takes the next)
    // Test seam: the thread's measurement; empty = MisuraBilanciamentoContestuale.
    // Set only while no thread runs.
    TMisuraBilanciamento MisuraAnticipata;

    // Parallel doubling render.
    std::vector<float> ShadowBufL, ShadowBufR;      // audio/worker: 4096 frames each
    std::unique_ptr<TShadowWorker> ShadowWorker;
    TEventoAuto ShadowGo;                           // audio -> worker: render now
    TEventoAuto ShadowDone;                         // worker -> audio: finished
    std::atomic<int32_t> ShadowFrames{0};           // frames of the request
    std::atomic<int32_t> ShadowState{0};            // 0 idle, 1 requested, 2 done
    std::atomic<bool> ShadowOk{false};              // the worker's last render succeeded
    // Block sequence numbers: the request carries the block's number and the
    // worker returns it with the result, so a result is mixed only into the
    // block it was rendered for.
    std::atomic<uint64_t> ShadowSeqRequest{0};
    std::atomic<uint64_t> ShadowSeqDone{0};

    TGuadagniCanali BalanceGains{};            // dB per channel of this playback
    std::atomic<bool> BalanceActive{false};    // read by the playback callback
    std::string LastError;
    std::string PreparedTemp;                  // written by PrepareMidi ('' none)
    std::string MidiFixOut;                    // output of the pipeline ('' none)
    std::string DrumContextFile;               // drum-context file ('' none)
    TOpzioniMidiFix MidiFixOptions;            // set by the window; Play stores Transpose
    TFinaleMidi Finale;                        // audio: read-only while a driver runs
    std::unique_ptr<TKivDsp> Dsp;              // sound chain, kept across songs
    TDspOptions DspOptions;
    std::atomic<bool> Paused{false};           // audio reads it for the fade
    std::string IrFile;
    std::atomic<int32_t> DrumKit{-1};          // read by the playback callback
    std::atomic<int32_t> LastDrumProgram{-1};  // written by the playback callback
    std::string LoadedIrFile;
    bool IrActive = false;
    bool ReverbOn = false;
    bool DoubleMelodic = false;                // set by the window
    std::atomic<bool> DoublingActive{false};   // read by the playback callback
    // What the instrument doubling does to the song, shown once per song;
    // '' when nothing is doubled. Read without a lock while the song plays.
    std::string DoublingReport() const { return Doubling.Report(); }

    // Per-channel tracking and doubling (player thread).
    TDoubling Doubling;

    std::string MidiOutDevice;                 // set by the window; '' = internal synthesizer
    std::unique_ptr<TMidiOutPort> MidiOut;     // created on first use
    std::atomic<bool> MidiOutForwarding{false}; // audio, player

    // Test and benchmark seam: when set, Play opens this output in place of
    // FluidSynth's audio driver (engine's own audio path only).
    TUscitaAudioEsterna* UscitaEsterna = nullptr;

private:
    void DoPlay(const std::string& MidiPath, const std::string& SoundFontPath, int Semitones, bool Reverb,
                bool Chorus);
    fluid_settings_t* NuoveImpostazioni();
    fluid_synth_t* NuovoSintetizzatore(fluid_settings_t* S);
    void CreaSintetizzatorePrincipale(const std::string& SoundFontPath, bool WantDoubling);
    bool CreaSintetizzatoreExtra(fluid_settings_t*& S, fluid_synth_t*& Sy, double Gain,
                                 const std::string& SoundFontPath, bool Chorus, TSoundFontCondiviso& Sf);
    void ScegliUscitaAudio();
    void ApriDriverAudio(bool DspPath);
    fluid_audio_driver_t* CreaDriver(bool DspPath);
    // The stream kept from the last Play can carry this one: it calls the
    // audio function, plays to the output chosen now and is still pulled.
    bool FlussoRiutilizzabile(bool DspPath) const;
    // The audio function leaves the playback alone from its next block on;
    // returns once the block it may be in has ended.
    void StaccaAudio();
    // Detaches the audio function and closes the driver and its settings.
    void ChiudiDriverAudio();
    void StartShadowWorker();
    void StopShadowWorker();
    // Joins the ended thread and starts a new one (BalBusy is already set).
    void StartBalPrefetch();
    // The external MIDI port: opened by name from the MIDI output list;
    // raises when the chosen port cannot be opened.
    bool ApriPortaMidiOut();
    void ChiudiPortaMidiOut();
    void ResetPortaMidiOut();
    void CancellaFileTemporanei();
    // Stop and Release without letting the SoundFonts go: Play keeps them
    // for the synthesizers it builds next, and with TieniFlusso the stream
    // that a callback driver is pulled by (detached from the playback).
    void FermaPlayback(bool TieniFlusso = false);
    void RilasciaPlayback(bool TieniFlusso = false);
    // Frees the SoundFonts no synthesizer holds.
    void LiberaSoundFont();

    // One SoundFont per synthesizer, kept from one Play to the next: a new
    // Play of the same file lends each new synthesizer the copy its
    // predecessor had instead of reading the file again.
    TSoundFontCondiviso SfSynth_, SfShadow_, SfDry_;
    std::vector<int32_t> ThreadMixer_;  // FluidSynth's mixer threads of Synth

    bool LibraryComplete_ = false;     // outcome of the load that set LibHandle
    bool UscitaEsternaAperta_ = false;
    std::string IdUscita_;             // output id handed to FluidSynth by this Play
    // The stream. A driver that calls AudioCallback has settings of its own,
    // so that it outlives the synthesizers and their settings; IdFlusso_ is
    // the output it was opened on (FlussoTenibile_ = it may be kept: a
    // callback driver on the output asked for, not a fallback).
    fluid_settings_t* SettingsFlusso_ = nullptr;
    std::string IdFlusso_;
    bool FlussoTenibile_ = false;
    // The audio function's hand-over with the user-interface thread: while
    // AudioCollegato_ is false it writes silence and touches nothing of the
    // playback; AudioInBlocco_ is true while a block runs (atomic).
    std::atomic<bool> AudioCollegato_{false};
    std::atomic<bool> AudioInBlocco_{false};
    std::atomic<int64_t> UltimoBloccoUs_{0};  // audio: MicroTime of the last block, attached or not
    std::string PlayerFile_;
    int32_t PlayerDivision_ = 0;       // header division of PlayerFile_ (480 for 0/SMPTE)
    // A Seek made before the player has read its file in the first audio
    // block is held here and handed to the player once it has (audio thread).
    std::atomic<int32_t> SeekPending_{-1};
    std::array<float, 64> PrerollL_{}, PrerollR_{};  // audio: scratch of that first read
    // The player as the audio thread sees it: set once it plays, cleared
    // first by Release.
    std::atomic<fluid_player_t*> PlayerAudio_{nullptr};
    int64_t PlayerTotalTicks_ = 0;     // length of PlayerFile_ by our own reader
    std::atomic<uint64_t> BlockSeq_{0};  // audio: blocks rendered in this playback
    std::atomic<int64_t> FramesRendered_{0};  // audio: frames of this playback
    std::atomic<uint64_t> DoublingLate_{0};  // audio: blocks that went out without their doubling
    bool AttendiLavoratori_ = false;     // set before the output opens: an offline render

    friend int AudioCallback(void* Data, int Len, int NFx, float* Fx[], int NOut, float* Out[]);
    friend class TShadowWorker;
};

// FluidSynth's audio function (new_fluid_audio_driver2): renders one block of
// Len frames into Out[0] (left) and Out[1] (right) for the engine in Data.
// Returns the main synthesizer's render result (0 = success).
int AudioCallback(void* Data, int Len, int NFx, float* Fx[], int NOut, float* Out[]);

// The function hooked as FluidSynth's playback callback, the engine as Data.
int PlaybackCallback(void* Data, fluid_midi_event_t* Event);
int HandlePlaybackEvent(TFluidSynthEngine& Engine, fluid_midi_event_t* Event);

// Index of the MIDI output port named Name exactly; -1 for '' or none.
int FindMidiOutDevice(const std::string& Name);

// The default modulator every synthesizer of the engine gets: controller 13
// lowers the filter cutoff by up to 2400 cents.
void AddDefaultModulator(fluid_synth_t* Synth);

// fluid_settings_foreach_option's function: logs "opzione <Name> = <Option>".
void LogSettingOption(void* Data, const char* Name, const char* Option);

} // namespace kiv
