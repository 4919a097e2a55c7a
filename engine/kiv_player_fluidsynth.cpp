#include "engine/kiv_player_fluidsynth.h"
#include "engine/kiv_player_temporeale.h"
#include "engine/kiv_player_thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/kiv_player_audioout.h"
#include "engine/kiv_player_diagnostica.h"
#include "engine/kiv_player_irload.h"
#include "engine/kiv_player_midiaudiobalance.h"
#include "engine/kiv_player_preparemidi.h"
#include "engine/kiv_player_stereocompensato.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"
#include "platform/kiv_player_sistema.h"
#include "arrange/kiv_player_midianalysis.h"

namespace kiv {

namespace {

constexpr int KSampleRate = 44100;
constexpr int KMaxExtraFrames = 4096;  // render buffers of the doubling and drum synthesizers
constexpr int KShadowWaitMs = 40;      // longest wait of a block for the doubling worker
constexpr int KOfflineWaitMs = 10000;  // an offline render waits for it, but never for ever
// Blocks of 512 frames in 8 periods: FluidSynth's 64-frame default is far
// below the doubling worker's 40 ms budget and the sound chain's cost.
constexpr int KPeriodSize = 512;
constexpr int KPeriods = 8;
// A kept stream whose audio function has not run for this long is taken for
// dead (the server went away) and replaced; a new stream may wait some two
// seconds for the server's first pull, which is not dead.
constexpr int64_t KFlussoFermoUs = 3000000;

TCaricatoreIr GCaricatoreIr = CaricaIrWav;

bool EnvVuota(const char* Name)
{
    const char* V = std::getenv(Name);
    return !V || !*V;
}

std::string T(const char* Italian) { return Traduci(Italian); }

[[noreturn]] void Solleva(const std::string& Text) { throw EKivErrore(Text); }

bool FileEsiste(const std::string& Path)
{
    if (Path.empty()) return false;
    std::error_code Ec;
    return std::filesystem::is_regular_file(std::filesystem::path(Path), Ec);
}

void CancellaFile(std::string& Path)
{
    if (!Path.empty()) {
        std::error_code Ec;
        std::filesystem::remove(std::filesystem::path(Path), Ec);
    }
    Path.clear();
}

// What FluidSynth's player will accept: a Standard MIDI File of format 0 or
// 1 with a ticks-per-quarter division and 1..MaxPlayerTracks track chunks
// that all parse (up to their end of track). FluidSynth reads the file only
// in the first audio block and ends the song silently when it cannot, so
// the file is checked here first. Division and the length in ticks come
// back for the position queries.
bool FilePerIlPlayer(const std::string& Path, int32_t& Division, int64_t& TotalTicks)
{
    Division = 0;
    TotalTicks = 0;
    std::vector<uint8_t> D;
    if (!LeggiFileBinario(Path, D) || D.size() < 14) return false;

    if (std::memcmp(D.data(), "MThd", 4) != 0) return false;
    const uint32_t HeaderLen = LeggiBE32(&D[4]);
    if (HeaderLen < 6 || HeaderLen > D.size() - 8) return false;
    const uint16_t Format = LeggiBE16(&D[8]);
    const uint16_t Declared = LeggiBE16(&D[10]);
    const uint16_t Div = LeggiBE16(&D[12]);
    if (Format > 1 || Div == 0 || (Div & 0x8000) != 0) return false;
    if (Declared == 0 || Declared > MaxPlayerTracks) return false;

    // The player reads as many chunks as the header declares.
    size_t Pos = 8 + HeaderLen;
    int Tracks = 0;
    for (uint16_t C = 0; C < Declared; ++C) {
        if (D.size() - Pos < 8) return false;
        const uint32_t Len = LeggiBE32(&D[Pos + 4]);
        const size_t Body = Pos + 8;
        if (Len > D.size() - Body) return false;
        if (std::memcmp(&D[Pos], "MTrk", 4) == 0) {
            TArrayEventi Events;
            size_t Consumed = 0;
            LeggiTraccia(&D[Body], Len, Events, &Consumed);
            const bool HasEnd = std::any_of(Events.begin(), Events.end(), [](const TEventoMidi& E) {
                return E.Stato == 0xFF && E.TipoMeta == 0x2F;
            });
            if (Consumed < Len && !HasEnd) return false;
            for (const TEventoMidi& E : Events) {
                if (E.Stato < 0x80) return false;  // a data byte without any status
                TotalTicks = std::max(TotalTicks, E.Tick);
            }
            ++Tracks;
        }
        Pos = Body + Len;
    }
    if (Tracks == 0) return false;
    Division = Div;
    return true;
}

} // namespace

void ImpostaCaricatoreIr(TCaricatoreIr Loader) { GCaricatoreIr = Loader; }

// ---------------------------------------------------------------------------
// Auto-reset event over a futex word: 1 = set.

void TEventoAuto::Set() noexcept
{
    if (Word_.exchange(1, std::memory_order_release) == 0) FutexWake(Word_);
}

void TEventoAuto::Reset() noexcept { Word_.store(0, std::memory_order_relaxed); }

bool TEventoAuto::Wait(int TimeoutMs) noexcept
{
    timespec Deadline{};
    if (TimeoutMs >= 0) {
        clock_gettime(CLOCK_MONOTONIC, &Deadline);
        Deadline.tv_sec += TimeoutMs / 1000;
        Deadline.tv_nsec += static_cast<long>(TimeoutMs % 1000) * 1000000L;
        if (Deadline.tv_nsec >= 1000000000L) {
            Deadline.tv_sec += 1;
            Deadline.tv_nsec -= 1000000000L;
        }
    }
    for (;;) {
        if (Word_.exchange(0, std::memory_order_acquire) == 1) return true;
        if (TimeoutMs < 0) {
            FutexWait(Word_, int32_t{0});
            continue;
        }
        timespec Now{};
        clock_gettime(CLOCK_MONOTONIC, &Now);
        timespec Left{Deadline.tv_sec - Now.tv_sec, Deadline.tv_nsec - Now.tv_nsec};
        if (Left.tv_nsec < 0) {
            Left.tv_sec -= 1;
            Left.tv_nsec += 1000000000L;
        }
        if (Left.tv_sec < 0) return Word_.exchange(0, std::memory_order_acquire) == 1;
        // FUTEX_WAIT takes a relative timeout.
        FutexWait(Word_, int32_t{0}, Left.tv_sec * 1000000000L + Left.tv_nsec);
    }
}

// ---------------------------------------------------------------------------
// Doubling worker: renders the doubling synthesizer while the audio thread
// renders the main one.

class TShadowWorker {
public:
    explicit TShadowWorker(TFluidSynthEngine& Engine) : Engine_(Engine) {}
    ~TShadowWorker() { Join(); }

    bool Start() { return Started_ = AvviaThread(Thread_, &TShadowWorker::Entry, this, "kiv-raddoppio"); }
    void Terminate() { Terminated_.store(true); }
    void Join()
    {
        if (Started_) {
            pthread_join(Thread_, nullptr);
            Started_ = false;
        }
    }

private:
    static void* Entry(void* Self)
    {
        static_cast<TShadowWorker*>(Self)->Execute();
        return nullptr;
    }

    void Execute()
    {
        MascheraEccezioniFP();
        (void)PrioritaTempoReale();
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(_mm_getcsr() | 0x8040);  // flush-to-zero, denormals-are-zero
#endif
        TFluidSynthEngine& E = Engine_;
        for (;;) {
            E.ShadowGo.Wait(-1);
            if (Terminated_.load()) break;
            KIV_ZONA_TEMPO_REALE(Entra);
            E.ShadowOk.store(false, std::memory_order_relaxed);
            const int32_t Frames = E.ShadowFrames.load(std::memory_order_relaxed);
            const uint64_t Seq = E.ShadowSeqRequest.load(std::memory_order_relaxed);
            if (E.ShadowSynth && E.ShadowBufL.size() >= KMaxExtraFrames && E.ShadowBufR.size() >= KMaxExtraFrames &&
                Frames > 0 && Frames <= KMaxExtraFrames) {
                std::fill_n(E.ShadowBufL.data(), Frames, 0.0f);
                std::fill_n(E.ShadowBufR.data(), Frames, 0.0f);
                float* Bufs[2] = {E.ShadowBufL.data(), E.ShadowBufR.data()};
                E.ShadowOk.store(Fluid.fluid_synth_process(E.ShadowSynth, Frames, 0, nullptr, 2, Bufs) == 0,
                                 std::memory_order_relaxed);
            }
            E.ShadowSeqDone.store(Seq, std::memory_order_relaxed);
            // The buffers, ShadowOk and the sequence number are published by this exchange.
            E.ShadowState.exchange(2, std::memory_order_acq_rel);
            E.ShadowDone.Set();
        }
    }

    TFluidSynthEngine& Engine_;
    pthread_t Thread_{};
    bool Started_ = false;
    std::atomic<bool> Terminated_{false};
};

// ---------------------------------------------------------------------------
// Engine lifetime

TFluidSynthEngine::TFluidSynthEngine()
{
    DrumKit = -1;
    LastDrumProgram = -1;
    ResetDoubling();
}

TFluidSynthEngine::~TFluidSynthEngine()
{
    {
        std::lock_guard<std::mutex> Lock(BalLock);
        BalQueue.clear();
        BalCancel = true;
    }
    BalThread.reset();  // waits for the thread to end: it uses the engine
    Release();
    Dsp.reset();
}

bool TFluidSynthEngine::LoadFluidLibrary()
{
    if (LibHandle) {
        if (!LibraryComplete_) LastError = T("API FluidSynth incompleta o non compatibile");
        return LibraryComplete_;
    }
    void* H = nullptr;
    const TEsitoLibreriaFluid Esito = CaricaLibreriaFluid(H);
    if (Esito == TEsitoLibreriaFluid::NonTrovata || !H) {
        LastError = T("Libreria FluidSynth non trovata");
        return false;
    }
    LibHandle = H;
    LibraryComplete_ = Esito == TEsitoLibreriaFluid::Completa;
    if (!LibraryComplete_) LastError = T("API FluidSynth incompleta o non compatibile");
    return LibraryComplete_;
}

void TFluidSynthEngine::ResetDoubling() { Doubling.ResetDoubling(); }

// ---------------------------------------------------------------------------
// Play

bool TFluidSynthEngine::Play(const std::string& MidiPath, const std::string& SoundFontPath, int Semitones,
                             bool Reverb, bool Chorus)
{
    MascheraEccezioniFP();
    DebugLog("Play: inizio");
    // The SoundFonts of the last playback stay for the new synthesizers;
    // whatever this Play does not use goes when it returns.
    struct TLiberaInutilizzati {
        TFluidSynthEngine& E;
        ~TLiberaInutilizzati() { E.LiberaSoundFont(); }
    } Inutilizzati{*this};
    FermaPlayback(true);
    DebugLog("Play: dopo Stop iniziale");

    BalanceActive = false;
    BalanceGains.fill(0.0);

    // A Play that fails leaves no stream open.
    if (!FileEsiste(MidiPath)) {
        ChiudiDriverAudio();
        LastError = T("File MIDI non trovato");
        return false;
    }
    if (!FileEsiste(SoundFontPath)) {
        ChiudiDriverAudio();
        LastError = T("SoundFont non trovato: ") + SoundFontPath;
        return false;
    }
    if (!LoadFluidLibrary()) {
        ChiudiDriverAudio();
        return false;
    }

    try {
        DoPlay(MidiPath, SoundFontPath, Semitones, Reverb, Chorus);
        LastError.clear();
        return true;
    } catch (const EKivPiattaforma& E) {
        LastError = TraduciErrore(E);
    } catch (const std::exception& E) {
        LastError = E.what();
    } catch (...) {
        LastError = T("Impossibile inizializzare FluidSynth");
    }
    // The settings, the synthesizers and the temporary files made so far.
    Release();
    return false;
}

fluid_settings_t* TFluidSynthEngine::NuoveImpostazioni()
{
    auto New = reinterpret_cast<decltype(&::new_fluid_settings)>(SimboloFluid("new_fluid_settings"));
    if (!New) Solleva(T("API FluidSynth: creazione impostazioni non disponibile"));
    fluid_settings_t* S = New();
    if (!S) Solleva(T("Impossibile creare le impostazioni FluidSynth"));
    return S;
}

fluid_synth_t* TFluidSynthEngine::NuovoSintetizzatore(fluid_settings_t* S)
{
    auto New = reinterpret_cast<decltype(&::new_fluid_synth)>(SimboloFluid("new_fluid_synth"));
    if (!New) Solleva(T("API FluidSynth: creazione sintetizzatore non disponibile"));
    return New(S);
}

void TFluidSynthEngine::ScegliUscitaAudio()
{
    // FluidSynth's pulse driver is the system output here (PipeWire's pulse
    // server included); the chosen output goes to it by its sink name.
    IdUscita_ = IdUscitaAudio();
    const std::string& Id = IdUscita_;
    const int R = Fluid.fluid_settings_setstr(Settings, "audio.driver", "pulseaudio");
    DebugLog("Play: set audio.driver=pulseaudio -> " + std::to_string(R));
    if (R != 0 || Id.empty()) return;
    const int R2 = Fluid.fluid_settings_setstr(Settings, "audio.pulseaudio.device", Id.c_str());
    DebugLog("Play: set audio.pulseaudio.device=" + Id + " -> " + std::to_string(R2));
    if (Fluid.fluid_settings_copystr) {
        char Buf[512] = {};
        if (Fluid.fluid_settings_copystr(Settings, "audio.pulseaudio.device", Buf, sizeof Buf) == 0)
            DebugLog(std::string("Play: audio.pulseaudio.device letto = ") + Buf);
        else
            DebugLog("Play: audio.pulseaudio.device non leggibile");
    }
    auto ForEach = reinterpret_cast<decltype(&::fluid_settings_foreach_option)>(
        SimboloFluid("fluid_settings_foreach_option"));
    if (ForEach)
        ForEach(Settings, "audio.pulseaudio.device", nullptr, &LogSettingOption);
    else
        DebugLog("Play: fluid_settings_foreach_option non disponibile");
}

void TFluidSynthEngine::CreaSintetizzatorePrincipale(const std::string& SoundFontPath, bool WantDoubling)
{
    // S1 made the settings; a failure from here on deletes them in Release.
    fluid_settings_t* S = Settings;

    // S2: audio output.
    ScegliUscitaAudio();
    Fluid.fluid_settings_setint(S, "audio.period-size", KPeriodSize);
    Fluid.fluid_settings_setint(S, "audio.periods", KPeriods);
    // The player advances inside the render: offline renders stay exact.
    Fluid.fluid_settings_setstr(S, "player.timing-source", "sample");

    // S3: cores for FluidSynth's voice rendering.
    int N = std::min(3, static_cast<int>(std::thread::hardware_concurrency()) - 1);
    if (const char* C = std::getenv("KIV_CORES"); C && *C) {
        char* End = nullptr;
        errno = 0;
        const long V = std::strtol(C, &End, 10);
        N = (End == C || *End != '\0' || errno != 0 || V > INT_MAX || V < INT_MIN) ? 1 : static_cast<int>(V);
    }
    if (N > 1) Fluid.fluid_settings_setint(S, "synth.cpu-cores", N);

    // S4.
    Fluid.fluid_settings_setnum(S, "synth.gain", WantDoubling ? 0.63 : 0.7);

    // S5.
    DebugLog("Play: prima NewSynth");
    const std::vector<int32_t> Prima = N > 1 ? ThreadDelProcesso() : std::vector<int32_t>();
    fluid_synth_t* Sy = NuovoSintetizzatore(S);
    ThreadMixer_ = N > 1 ? ThreadNuovi(Prima, ThreadDelProcesso()) : std::vector<int32_t>();
    DebugLog("Play: dopo NewSynth");
    Synth = Sy;
    if (!Synth) Solleva(T("Impossibile inizializzare FluidSynth"));

    // S6.
    AddDefaultModulator(Synth);
    if (!SfSynth_.Carica(Synth, SoundFontPath))
        Solleva(T("FluidSynth non riesce a caricare il SoundFont"));
}

bool TFluidSynthEngine::CreaSintetizzatoreExtra(fluid_settings_t*& S, fluid_synth_t*& Sy, double Gain,
                                                const std::string& SoundFontPath, bool Chorus,
                                                TSoundFontCondiviso& Sf)
{
    auto New = reinterpret_cast<decltype(&::new_fluid_settings)>(SimboloFluid("new_fluid_settings"));
    S = New ? New() : nullptr;
    if (!S) return false;
    Fluid.fluid_settings_setnum(S, "synth.gain", Gain);
    auto NewSynth = reinterpret_cast<decltype(&::new_fluid_synth)>(SimboloFluid("new_fluid_synth"));
    Sy = NewSynth ? NewSynth(S) : nullptr;
    if (!Sy) return false;
    AddDefaultModulator(Sy);
    if (!Sf.Carica(Sy, SoundFontPath)) return false;
    Fluid.fluid_synth_set_reverb_on(Sy, ReverbOn && !IrActive);
    Fluid.fluid_synth_set_chorus_on(Sy, Chorus);
    return true;
}

fluid_audio_driver_t* TFluidSynthEngine::CreaDriver(bool DspPath)
{
    if (DspPath) return Fluid.new_fluid_audio_driver2(SettingsFlusso_, &AudioCallback, this);
    return Fluid.new_fluid_audio_driver(Settings, Synth);
}

bool TFluidSynthEngine::FlussoRiutilizzabile(bool DspPath) const
{
    if (!AudioDriver || !FlussoTenibile_ || !DspPath || IdFlusso_ != IdUscita_)
        return false;
    return MicroTime() - UltimoBloccoUs_.load(std::memory_order_relaxed) < KFlussoFermoUs;
}

void TFluidSynthEngine::ApriDriverAudio(bool DspPath)
{
    if (UscitaEsterna && DspPath) {
        ChiudiDriverAudio();
        AudioCollegato_.store(true, std::memory_order_release);
        UscitaEsternaAperta_ = UscitaEsterna->Apri(*this);
        DebugLog(std::string("Play: uscita esterna ") + (UscitaEsternaAperta_ ? "ok" : "FALLITA"));
        if (!UscitaEsternaAperta_) {
            AudioCollegato_.store(false);
            Solleva(T("Impossibile aprire il dispositivo audio"));
        }
        return;
    }
    // The stream of the playback this one replaces: the server goes on
    // pulling it, and the song starts in its next block.
    if (FlussoRiutilizzabile(DspPath)) {
        AudioCollegato_.store(true, std::memory_order_release);
        DebugLog("Play: driver audio mantenuto (device=" + IdUscita_ + ")");
        return;
    }
    ChiudiDriverAudio();
    fluid_settings_t* S = Settings;
    if (DspPath) {
        // The same output settings as the synthesizer's, in an object the
        // stream owns.
        S = SettingsFlusso_ = NuoveImpostazioni();
        Fluid.fluid_settings_setstr(S, "audio.driver", "pulseaudio");
        if (!IdUscita_.empty()) Fluid.fluid_settings_setstr(S, "audio.pulseaudio.device", IdUscita_.c_str());
        Fluid.fluid_settings_setint(S, "audio.period-size", KPeriodSize);
        Fluid.fluid_settings_setint(S, "audio.periods", KPeriods);
    }
    // The driver calls the audio function from its first block on.
    AudioCollegato_.store(true, std::memory_order_release);
    // D1, D2.
    AudioDriver = CreaDriver(DspPath);
    DebugLog("Play: dopo NewAudioDriver");
    DebugLog(std::string("Play: driver audio primo tentativo ") + (AudioDriver ? "ok" : "FALLITO") +
             " (device=" + IdUscita_ + ")");
    if (AudioDriver) {
        FlussoTenibile_ = DspPath;
        IdFlusso_ = IdUscita_;
    }
    // D3: the system's own devices, pulse first. A stream opened here is
    // not kept: the next Play tries the chosen output again.
    if (!AudioDriver) {
        Fluid.fluid_settings_setstr(S, "audio.pulseaudio.device", "default");
        for (const char* Name : {"pulseaudio", "alsa"}) {
            if (Fluid.fluid_settings_setstr(S, "audio.driver", Name) != 0) {
                DebugLog(std::string("Play: driver audio non accettato: ") + Name);
                continue;
            }
            AudioDriver = CreaDriver(DspPath);
            DebugLog(std::string("Play: driver audio ") + Name + " " + (AudioDriver ? "ok" : "fallito"));
            if (AudioDriver) break;
        }
    }
    // D4.
    if (!AudioDriver) {
        ChiudiDriverAudio();
        Solleva(T("Impossibile aprire il dispositivo audio"));
    }
}

void TFluidSynthEngine::StaccaAudio()
{
    // With the audio function's store of AudioInBlocco_ before its load of
    // AudioCollegato_ (both sequentially consistent), either that block sees
    // the playback detached or this loop sees the block and waits for its end.
    AudioCollegato_.store(false, std::memory_order_seq_cst);
    while (AudioInBlocco_.load(std::memory_order_seq_cst))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void TFluidSynthEngine::ChiudiDriverAudio()
{
    StaccaAudio();
    if (fluid_audio_driver_t* D = AudioDriver) {
        AudioDriver = nullptr;
        Fluid.delete_fluid_audio_driver(D);
        DebugLog("Release: dopo DeleteAudioDriver");
    }
    if (SettingsFlusso_) {
        Fluid.delete_fluid_settings(SettingsFlusso_);
        SettingsFlusso_ = nullptr;
    }
    IdFlusso_.clear();
    FlussoTenibile_ = false;
}

void TFluidSynthEngine::DoPlay(const std::string& MidiPath, const std::string& SoundFontPath, int Semitones,
                               bool Reverb, bool Chorus)
{
    const bool CallbackSet = Fluid.CallbackSetComplete();

    // Step 6.
    const bool DspPath = Fluid.new_fluid_audio_driver2 && Fluid.fluid_synth_process && EnvVuota("KIV_NODSP");
    bool WantDoubling = DoubleMelodic && CallbackSet && DspPath;

    // Step 7: external port.
    bool PortOpen = false;
    if (CallbackSet && !MidiOutDevice.empty()) PortOpen = ApriPortaMidiOut();
    if (PortOpen) WantDoubling = false;

    // Step 8.
    bool WantDrums = DryDrums && CallbackSet && DspPath && !PortOpen;

    // Step 9: S1..S6.
    Settings = NuoveImpostazioni();
    CreaSintetizzatorePrincipale(SoundFontPath, WantDoubling);
    ReverbOn = Reverb;
    DebugLog("Play: dopo Sfload");
    Fluid.fluid_synth_set_reverb_on(Synth, Reverb && !IrActive);
    Fluid.fluid_synth_set_chorus_on(Synth, Chorus);

    // Step 10: doubling synthesizer (S7).
    if (WantDoubling) {
        WantDoubling = CreaSintetizzatoreExtra(ShadowSettings, ShadowSynth, 0.63, SoundFontPath, Chorus,
                                               SfShadow_);
        if (WantDoubling) {
            ShadowBufL.assign(KMaxExtraFrames, 0.0f);
            ShadowBufR.assign(KMaxExtraFrames, 0.0f);
            StartShadowWorker();
        }
    }

    // Step 11: drum synthesizer (S8).
    if (WantDrums) {
        WantDrums = CreaSintetizzatoreExtra(DrySettings, DrySynth, WantDoubling ? 0.63 : 0.7, SoundFontPath, Chorus,
                                            SfDry_);
        if (WantDrums) {
            DryBufL.assign(KMaxExtraFrames, 0.0f);
            DryBufR.assign(KMaxExtraFrames, 0.0f);
        }
    }

    // Step 12.
    std::string Final = PrepareMidi(MidiPath, Semitones, PreparedTemp);
    DebugLog("Play: dopo PrepareMidi");

    // Step 13.
    MidiFixOut.clear();
    MidiFixOptions.Transpose = Semitones;
    if (MidiFixNecessario(MidiFixOptions)) {
        if (EseguiMidiFix(Final, MidiPath, MidiFixOptions, MidiFixOut)) Final = MidiFixOut;
    }

    // Step 14: channel balance.
    if (MidiFixOptions.ChannelBalance && !PortOpen && CallbackSet && Fluid.fluid_synth_set_gen && DspPath) {
        DebugLog("Bilanciamento contestuale: misura SoundFont");
        std::string Msg;
        const TOpzioniMidiFix& O = MidiFixOptions;
        bool Ok;
        if (BalanceKeyUsable(O)) {
            char Key[256];
            std::snprintf(Key, sizeof Key, "T%d|S%d|R%d|K%d|M%d|KM%d|C%d|DS%d|G%d|IC%d|H%d|PD%d|RD%d|WB%d",
                          O.Transpose, O.MidiStyle, int(O.MidiRearrange), int(O.MidiKeepInstr), int(O.MuteMask),
                          int(O.LiveMute), int(O.MidiCleanup), int(O.DrumStereo), int(O.Groove),
                          int(O.InstrumentCorrections), int(O.Humanization), int(O.PianoDynamics),
                          int(O.ReduceDoublings), int(O.WindBreath));
            Ok = MisuraBilanciamentoContestuale(LibHandle, Final, SoundFontPath, O.GuideChannel, DrumKit,
                                                BalanceGains, Msg, O.MuteMask, MidiPath, Key, OnProgress, false,
                                                nullptr);
        } else {
            WaitBalanceJob(MidiPath, SoundFontPath, DrumKit, O.GuideChannel, O.MuteMask);
            Ok = MisuraBilanciamentoContestuale(LibHandle, MidiPath, SoundFontPath, O.GuideChannel, DrumKit,
                                                BalanceGains, Msg, O.MuteMask, "", "", OnProgress, false, nullptr);
            RequeueDeferredJobs();
        }
        BalanceActive = Ok;
        DebugLog("Bilanciamento contestuale: " + Msg);
        if (!Ok) Solleva(T("Bilanciamento audio non completato: ") + Msg);
    }

    // Step 15: drum context, in the private temporary folder.
    if (BalanceActive) {
        int Guide = MidiFixOptions.GuideChannel;
        if (Guide < 0) Guide = RilevaCanaleMelodia(MidiPath);
        std::string Ctx;
        if (EsportaContestoBatteriaTemp(Final, BalanceGains, Guide, MidiPath, Ctx)) {
            DrumContextFile = Ctx;
            Final = DrumContextFile;
        } else {
            DrumContextFile.clear();
        }
    }

    // Step 16. With no channel to turn down, the balanced export of the drum
    // context (merged and written by the same writer) is that file byte for
    // byte, which the copy already holds.
    const bool Copiato = SaveProcessedCopy(Final, MidiPath);
    const bool GiaBilanciato = Copiato && !DrumContextFile.empty() && Final == DrumContextFile &&
                               !GuadagniDaApplicare(BalanceGains);
    if (BalanceActive && !GiaBilanciato && !EsportaMidiBilanciato(Final, LastProcessedMidiPath(), BalanceGains))
        Solleva(T("Esportazione del bilanciamento MIDI fallita"));

    // Step 17.
    DebugLog("Play: dopo MidiFix");
    CopiaMidiPreparato(std::filesystem::path(Final));
    Finale = TFinaleMidi{};
    PreparaFinaleMidi(Final, Finale);

    // The player reads the file only inside the first audio block and ends
    // the song at once when it cannot: check it with our own reader first.
    if (!FilePerIlPlayer(Final, PlayerDivision_, PlayerTotalTicks_))
        Solleva(T("FluidSynth non riesce a caricare il file MIDI/KAR"));

    // Step 18: audio output.
    BlockSeq_.store(0);
    DoublingLate_.store(0);
    FramesRendered_.store(0);
    SeekPending_.store(-1);
    AttendiLavoratori_ = DspPath && UscitaEsterna && UscitaEsterna->AttendeLavoratori();
    if (DspPath) {
        if (!Dsp)
            Dsp = std::make_unique<TKivDsp>(static_cast<double>(KSampleRate),
                                            std::make_unique<TKivStereoCompensato>(static_cast<double>(KSampleRate)));
        Dsp->SetOptions(DspOptions);
        Dsp->Reset();
        Dsp->SetOffline(AttendiLavoratori_);
        SetupIrReverb();
    }
    // FluidSynth's mixer threads take their first voice without waiting to
    // be asked: one still starting up while the first block renders joins
    // that block out of turn, and the song starts a little differently each
    // time. They get to their first wait before any block is rendered.
    AttendiThreadInAttesa(ThreadMixer_, 100);
    ApriDriverAudio(DspPath);

    // Step 19.
    Player = Fluid.new_fluid_player(Synth);
    DebugLog("Play: dopo NewPlayer");
    if (!Player) Solleva(T("Impossibile creare il lettore MIDI FluidSynth"));
    if (Fluid.fluid_player_add(Player, Final.c_str()) != 0) Solleva(T("FluidSynth non riesce a caricare il file MIDI/KAR"));
    PlayerFile_ = Final;
    DebugLog("Play: dopo PlayerAdd");

    // Step 20: the playback callback, hooked at most once.
    DoublingActive = false;
    MidiOutForwarding = false;
    DryDrumsActive = false;
    bool Hooked = false;
    auto Hook = [&] {
        return CallbackSet && Fluid.fluid_player_set_playback_callback(Player, &PlaybackCallback, this) == 0;
    };
    if (WantDoubling && ShadowSynth && !ShadowBufL.empty()) {
        ResetDoubling();
        Hooked = Hook();
        DoublingActive = Hooked;
    } else if (PortOpen) {
        MidiOutForwarding = Hook();
    } else if (DspPath && (DrumKit >= 0 || WantDrums || BalanceActive)) {
        Hooked = Hook();
    }

    // Step 21.
    if (BalanceActive && !Hooked) {
        BalanceActive = false;
        DebugLog("Bilanciamento contestuale disattivato: callback non agganciato");
    }
    // Step 22.
    DryDrumsActive = Hooked && WantDrums && DrySynth && !DryBufL.empty() && !MidiOutForwarding;

    // Step 23.
    LastDrumProgram = -1;
    if (DrumKit >= 0 && !MidiOutForwarding && Fluid.fluid_synth_program_change)
        Fluid.fluid_synth_program_change(DrumSynth(), 9, DrumKit);

    // Step 24.
    if (PortOpen && !MidiOutForwarding) ChiudiPortaMidiOut();

    // Step 25.
    if (Fluid.fluid_player_play(Player) != 0) Solleva(T("FluidSynth non riesce ad avviare la riproduzione"));
    PlayerAudio_.store(Player, std::memory_order_release);
    DebugLog("Play: dopo PlayerPlay");
}

// ---------------------------------------------------------------------------
// Stop and Release

void TFluidSynthEngine::Stop()
{
    FermaPlayback();
    LiberaSoundFont();
}

void TFluidSynthEngine::FermaPlayback(bool TieniFlusso)
{
    // The last moments of a song that is stopped while playing are checked
    // for a stall like every second before them.
    if (IsPlaying()) ConcludiMonitorTick(GetCurrentTick(), GetBpm(), GetDivision());
    RilasciaPlayback(TieniFlusso);
    Paused = false;
}

void TFluidSynthEngine::Release()
{
    RilasciaPlayback();
    LiberaSoundFont();
}

void TFluidSynthEngine::LiberaSoundFont()
{
    SfSynth_.Libera();
    SfShadow_.Libera();
    SfDry_.Libera();
}

void TFluidSynthEngine::RilasciaPlayback(bool TieniFlusso)
{
    // 1. The player first, so that no more events reach the synthesizers.
    fluid_player_t* P = Player;
    if (P) {
        Player = nullptr;
        PlayerAudio_.store(nullptr, std::memory_order_release);
        DebugLog("Release: prima PlayerStop");
        Fluid.fluid_player_stop(P);
        DebugLog("Release: dopo PlayerStop");
    }
    // 2. From here on the audio function no longer touches the playback: a
    // stream kept for the next Play plays silence, any other closes.
    if (TieniFlusso && AudioDriver && FlussoTenibile_)
        StaccaAudio();
    else
        ChiudiDriverAudio();
    if (UscitaEsternaAperta_) {
        UscitaEsternaAperta_ = false;
        if (UscitaEsterna) UscitaEsterna->Chiudi();
    }
    // 3.
    if (P) {
        Fluid.fluid_player_join(P);
        DebugLog("Release: dopo PlayerJoin");
        Fluid.delete_fluid_player(P);
        DebugLog("Release: dopo DeletePlayer");
    }
    // 4.
    DoublingActive = false;
    MidiOutForwarding = false;
    ChiudiPortaMidiOut();
    // 5. The worker stops before its buffers go.
    StopShadowWorker();
    std::vector<float>().swap(ShadowBufL);
    std::vector<float>().swap(ShadowBufR);
    // 6.
    DryDrumsActive = false;
    std::vector<float>().swap(DryBufL);
    std::vector<float>().swap(DryBufR);
    // 7.
    if (DrySynth) Fluid.delete_fluid_synth(DrySynth);
    DrySynth = nullptr;
    if (DrySettings) Fluid.delete_fluid_settings(DrySettings);
    DrySettings = nullptr;
    if (ShadowSynth) Fluid.delete_fluid_synth(ShadowSynth);
    ShadowSynth = nullptr;
    if (ShadowSettings) Fluid.delete_fluid_settings(ShadowSettings);
    ShadowSettings = nullptr;
    ThreadMixer_.clear();
    if (Synth) {
        Fluid.delete_fluid_synth(Synth);
        Synth = nullptr;
        DebugLog("Release: dopo DeleteSynth");
    }
    if (Settings) {
        Fluid.delete_fluid_settings(Settings);
        Settings = nullptr;
        DebugLog("Release: dopo DeleteSettings");
    }
    // 8.
    CancellaFileTemporanei();
    PlayerFile_.clear();
    PlayerDivision_ = 0;
    PlayerTotalTicks_ = 0;
    SeekPending_.store(-1);
}

void TFluidSynthEngine::CancellaFileTemporanei()
{
    // Only files this engine created: the sanitised copy, the pipeline's
    // output and the drum context, all in the private temporary folder.
    CancellaFile(PreparedTemp);
    CancellaFile(MidiFixOut);
    CancellaFile(DrumContextFile);
}

// ---------------------------------------------------------------------------
// Doubling worker control

void TFluidSynthEngine::StartShadowWorker()
{
    if (!EnvVuota("KIV_NOPAR") || ShadowWorker || !ShadowSynth) return;
    ShadowGo.Reset();
    ShadowDone.Reset();
    ShadowState.store(0);
    ShadowOk.store(false);
    auto W = std::make_unique<TShadowWorker>(*this);
    // Without a thread the doubling renders in line.
    if (W->Start()) ShadowWorker = std::move(W);
}

void TFluidSynthEngine::StopShadowWorker()
{
    if (ShadowWorker) {
        ShadowWorker->Terminate();
        ShadowGo.Set();
        ShadowWorker->Join();
        ShadowWorker.reset();
    }
    ShadowGo.Reset();
    ShadowDone.Reset();
    ShadowState.store(0);
}

// ---------------------------------------------------------------------------
// External MIDI port, opened by name from the MIDI output list.

bool TFluidSynthEngine::ApriPortaMidiOut()
{
    if (!MidiOut) MidiOut = std::make_unique<TMidiOutPort>();
    // A missing port fails like one that does not open: the user chose an
    // external device, and the song must not come out of another output.
    if (!MidiOut->Open(FindMidiOutDevice(MidiOutDevice))) Solleva(MidiOut->LastError);
    return true;
}

void TFluidSynthEngine::ChiudiPortaMidiOut()
{
    if (MidiOut && MidiOut->IsOpen()) MidiOut->Close();
}

void TFluidSynthEngine::ResetPortaMidiOut()
{
    if (MidiOut) MidiOut->Reset();
}

int FindMidiOutDevice(const std::string& Name)
{
    if (Name.empty()) return -1;
    for (const TMidiOutDeviceInfo& D : ListMidiOutDevices())
        if (D.Name == Name) return D.Index;
    return -1;
}

// ---------------------------------------------------------------------------
// Transport

bool TFluidSynthEngine::IsPlaying()
{
    return Player && !Paused && Fluid.fluid_player_get_status(Player) == FLUID_PLAYER_PLAYING;
}

bool TFluidSynthEngine::IsPaused() const { return Player && Paused; }

bool TFluidSynthEngine::Pause()
{
    if (!Player || !IsPlaying()) return false;
    if (Fluid.fluid_player_stop(Player) != 0) {
        LastError = T("FluidSynth non riesce a mettere in pausa");
        return false;
    }
    if (DoublingActive || DryDrumsActive) AllNotesOffExtra();
    if (MidiOutForwarding) ResetPortaMidiOut();
    Paused = true;
    return true;
}

bool TFluidSynthEngine::Resume()
{
    if (!Player || !Paused) return false;
    if (Fluid.fluid_player_play(Player) != 0) {
        LastError = T("FluidSynth non riesce a riprendere la riproduzione");
        return false;
    }
    Paused = false;
    return true;
}

bool TFluidSynthEngine::Seek(int Tick)
{
    DebugLog("Seek: prima");
    bool Ok = false;
    if (Player && Tick >= 0) {
        const int Total = Fluid.fluid_player_get_total_ticks(Player);
        if (Total > 0 && Tick > Total) {
            Ok = false;  // past the end of the song
        } else if (Fluid.fluid_player_seek(Player, Tick) == 0) {
            SeekPending_.store(-1);
            Ok = true;
        } else if (Fluid.fluid_player_get_status(Player) == FLUID_PLAYER_PLAYING) {
            // The player takes a new position only once it has read its
            // file (in the first audio block) and has finished its previous
            // repositioning (Pause leaves one for Resume): the audio function
            // hands this one over as soon as the player accepts it.
            SeekPending_.store(Tick);
            Ok = true;
        }
    }
    if (Ok) {
        if (DoublingActive || DryDrumsActive) AllNotesOffExtra();
        if (MidiOutForwarding) ResetPortaMidiOut();
    }
    DebugLog("Seek: dopo");
    if (!Ok) LastError = T("FluidSynth non riesce a riposizionare il brano");
    return Ok;
}

void TFluidSynthEngine::AllNotesOffExtra()
{
    if (!Fluid.fluid_synth_all_notes_off) return;
    if (ShadowSynth)
        for (int C = 0; C < 16; ++C) Fluid.fluid_synth_all_notes_off(ShadowSynth, C);
    if (DryDrumsActive && DrySynth) Fluid.fluid_synth_all_notes_off(DrySynth, 9);
}

int TFluidSynthEngine::GetCurrentTick()
{
    if (!Player) return 0;
    const int32_t Pending = SeekPending_.load();
    if (Pending >= 0) return Pending;
    return Fluid.fluid_player_get_current_tick(Player);
}

int TFluidSynthEngine::GetTotalTicks()
{
    if (!Player) return 0;
    const int Ticks = Fluid.fluid_player_get_total_ticks(Player);
    // Before the first audio block the player knows nothing of its file yet.
    if (Ticks <= 0) return static_cast<int>(std::min<int64_t>(PlayerTotalTicks_, INT_MAX));
    return Ticks;
}

int TFluidSynthEngine::GetDivision()
{
    if (!Player) return 0;
    if (Fluid.fluid_player_get_division) {
        const int D = Fluid.fluid_player_get_division(Player);
        if (D > 0) return D;
    }
    return PlayerDivision_ > 0 ? PlayerDivision_ : 480;
}

double TFluidSynthEngine::GetBpm()
{
    if (!Player) return 120.0;
    const int Bpm = Fluid.fluid_player_get_bpm(Player);
    return Bpm > 0 ? static_cast<double>(Bpm) : 120.0;
}

void TFluidSynthEngine::SetDspParams(const TDspOptions& Opts)
{
    DspOptions = Opts;
    if (Dsp) Dsp->SetOptions(Opts);
}

fluid_synth_t* TFluidSynthEngine::DrumSynth() const
{
    return (DryDrumsActive && DrySynth) ? DrySynth : Synth;
}

void TFluidSynthEngine::SetDrumKit(int Kit)
{
    Kit = std::clamp(Kit, -1, 127);
    DrumKit = Kit;
    if (!Synth || !Fluid.fluid_synth_program_change || MidiOutForwarding) return;
    if (Kit >= 0)
        Fluid.fluid_synth_program_change(DrumSynth(), 9, Kit);
    else if (const int32_t Last = LastDrumProgram.load(); Last >= 0)
        Fluid.fluid_synth_program_change(DrumSynth(), 9, Last);
}

void TFluidSynthEngine::SetIrFile(const std::string& FileName)
{
    if (FileName == IrFile) return;
    IrFile = FileName;
    SetupIrReverb();
}

void TFluidSynthEngine::SetupIrReverb()
{
    IrActive = false;
    if (!Dsp) return;
    if (IrFile.empty()) {
        Dsp->SetIrKernel(nullptr);
        LoadedIrFile.clear();
    } else if (IrFile == LoadedIrFile && Dsp->HasIr()) {
        IrActive = true;
    } else if (GCaricatoreIr) {
        std::string Msg;
        std::unique_ptr<TDspReverbKernel> Kernel = GCaricatoreIr(IrFile, static_cast<double>(KSampleRate), Msg);
        if (Kernel) {
            Dsp->SetIrKernel(std::move(Kernel));
            LoadedIrFile = IrFile;
            IrActive = true;
        } else {
            LastError = T("Riverbero IR: ") + Msg;
            Dsp->SetIrKernel(nullptr);
            LoadedIrFile.clear();
        }
    }
    if (Fluid.fluid_synth_set_reverb_on) {
        for (fluid_synth_t* S : {Synth, ShadowSynth, DrySynth})
            if (S) Fluid.fluid_synth_set_reverb_on(S, ReverbOn && !IrActive);
    }
}

// ---------------------------------------------------------------------------
// Playback callback: every event of the song passes here on the player
// thread (inside the audio block) and is routed to the external port, the
// drum synthesizer, the doubling, or the main synthesizer. No allocation, no
// lock, no logging.

namespace {

constexpr int KGenAttenuation = 48;  // GEN_ATTENUATION, centibels

// The doubling's two synthesizers over FluidSynth, for one event.
class TSintesiMotore final : public TDoublingSynths {
public:
    TSintesiMotore(TFluidSynthEngine& E, fluid_midi_event_t* Ev) : E_(E), Ev_(Ev) {}

    int Evento(const TEventoCanale&) override { return Fluid.fluid_synth_handle_midi_event(E_.Synth, Ev_); }
    int Cc(TSint S, int Ch, int Control, int Value) override
    {
        fluid_synth_t* Sy = Di(S);
        return Sy ? Fluid.fluid_synth_cc(Sy, Ch, Control, Value) : 0;
    }
    int Program(TSint S, int Ch, int Program) override
    {
        fluid_synth_t* Sy = Di(S);
        return Sy ? Fluid.fluid_synth_program_change(Sy, Ch, Program) : 0;
    }
    void NoteOn(int Ch, int Key, int Velocity) override
    {
        if (E_.ShadowSynth) Fluid.fluid_synth_noteon(E_.ShadowSynth, Ch, Key, Velocity);
    }
    void NoteOff(int Ch, int Key) override
    {
        if (E_.ShadowSynth) Fluid.fluid_synth_noteoff(E_.ShadowSynth, Ch, Key);
    }
    void KeyPressure(int Ch, int Key, int Value) override
    {
        if (E_.ShadowSynth) Fluid.fluid_synth_key_pressure(E_.ShadowSynth, Ch, Key, Value);
    }
    void ChannelPressure(int Ch, int Value) override
    {
        if (E_.ShadowSynth) Fluid.fluid_synth_channel_pressure(E_.ShadowSynth, Ch, Value);
    }
    void PitchBend(int Ch, int Pitch) override
    {
        if (E_.ShadowSynth) Fluid.fluid_synth_pitch_bend(E_.ShadowSynth, Ch, Pitch);
    }
    void AllNotesOff(int Ch) override
    {
        if (E_.ShadowSynth) Fluid.fluid_synth_all_notes_off(E_.ShadowSynth, Ch);
    }

private:
    fluid_synth_t* Di(TSint S) const { return S == Main ? E_.Synth : E_.ShadowSynth; }
    TFluidSynthEngine& E_;
    fluid_midi_event_t* Ev_;
};

TEventoCanale LeggiEvento(fluid_midi_event_t* Ev, int Type)
{
    TEventoCanale E;
    E.Type = Type;
    E.Channel = Fluid.fluid_midi_event_get_channel(Ev);
    switch (Type) {
    case 0x80:
    case 0x90:
        E.Key = Fluid.fluid_midi_event_get_key(Ev);
        E.Velocity = Fluid.fluid_midi_event_get_velocity(Ev);
        break;
    case 0xA0:
        E.Key = Fluid.fluid_midi_event_get_key(Ev);
        E.Value = Fluid.fluid_midi_event_get_value(Ev);
        break;
    case 0xB0:
        E.Control = Fluid.fluid_midi_event_get_control(Ev);
        E.Value = Fluid.fluid_midi_event_get_value(Ev);
        break;
    case 0xC0:
    case 0xD0: E.Program = Fluid.fluid_midi_event_get_program(Ev); break;
    case 0xE0: E.Pitch = Fluid.fluid_midi_event_get_pitch(Ev); break;
    default: break;
    }
    return E;
}

void ForwardToMidiOut(TFluidSynthEngine& Engine, fluid_midi_event_t* Event, int Type)
{
    TMidiOutPort* Port = Engine.MidiOut.get();
    if (!Port) return;
    if (Type == 0xFF) {
        Port->Reset();
        return;
    }
    if (Type < 0x80 || Type > 0xE0) return;
    const TEventoCanale E = LeggiEvento(Event, Type);
    const uint8_t Status = static_cast<uint8_t>(Type | (E.Channel & 15));
    switch (Type) {
    case 0x80:
    case 0x90: Port->SendShortMsg(Status, E.Key, E.Velocity); break;
    case 0xA0:
    case 0xB0: Port->SendShortMsg(Status, Type == 0xA0 ? E.Key : E.Control, E.Value); break;
    case 0xC0:
    case 0xD0: Port->SendShortMsg(Status, E.Program, 0); break;
    case 0xE0: Port->SendShortMsg(Status, E.Pitch & 127, (E.Pitch >> 7) & 127); break;
    default: break;
    }
}

} // namespace

int PlaybackCallback(void* Data, fluid_midi_event_t* Event)
{
    // FluidSynth's player calls this from inside the render.
    KIV_ZONA_TEMPO_REALE(Rientra);
    if (!Data) return 0;
    return HandlePlaybackEvent(*static_cast<TFluidSynthEngine*>(Data), Event);
}

int HandlePlaybackEvent(TFluidSynthEngine& Engine, fluid_midi_event_t* Event)
{
    TFluidSynthEngine& E = Engine;
    const int Type = Fluid.fluid_midi_event_get_type(Event);
    // 1. The external port takes the whole song; the synthesizers stay silent.
    if (E.MidiOutForwarding.load(std::memory_order_relaxed)) {
        ForwardToMidiOut(E, Event, Type);
        return 0;
    }
    const bool Dry = E.DryDrumsActive.load(std::memory_order_relaxed) && E.DrySynth;
    const int32_t Kit = E.DrumKit.load(std::memory_order_relaxed);
    // 2. System reset: every synthesizer, then the forced kit again.
    if (Type == 0xFF) {
        const int R = Fluid.fluid_synth_handle_midi_event(E.Synth, Event);
        E.Doubling.ResetDoubling();
        if (Dry) Fluid.fluid_synth_handle_midi_event(E.DrySynth, Event);
        E.LastDrumProgram.store(-1, std::memory_order_relaxed);
        if (Kit >= 0 && Fluid.fluid_synth_program_change)
            Fluid.fluid_synth_program_change(Dry ? E.DrySynth : E.Synth, 9, Kit);
        return R;
    }
    const int Ch = Fluid.fluid_midi_event_get_channel(Event);
    const bool Canale16 = Ch >= 0 && Ch < 16;
    // a. Balance: the channel's gain as attenuation on every synthesizer
    // that plays it, before its note starts.
    if (E.BalanceActive.load(std::memory_order_relaxed) && Type == 0x90 && Canale16 && Fluid.fluid_synth_set_gen) {
        const float Att = static_cast<float>(-10.0 * E.BalanceGains[Ch]);
        Fluid.fluid_synth_set_gen(E.Synth, Ch, KGenAttenuation, Att);
        if (E.ShadowSynth) Fluid.fluid_synth_set_gen(E.ShadowSynth, Ch, KGenAttenuation, Att);
        if (Ch == 9 && E.DrySynth)
            Fluid.fluid_synth_set_gen(E.DrySynth, Ch, KGenAttenuation, static_cast<float>(-10.0 * E.BalanceGains[9]));
    }
    // b. Drum kit: the song's choice is recorded; a forced kit replaces it.
    if (Ch == 9 && Type == 0xC0) {
        E.LastDrumProgram.store(Fluid.fluid_midi_event_get_program(Event), std::memory_order_relaxed);
        if (Kit >= 0) return Fluid.fluid_synth_program_change(Dry ? E.DrySynth : E.Synth, 9, Kit);
    }
    // c. Channel 10 on its own synthesizer never reaches the main one.
    if (Dry && Ch == 9) return Fluid.fluid_synth_handle_midi_event(E.DrySynth, Event);
    if (E.DoublingActive.load(std::memory_order_relaxed) && Canale16 && Ch != 9) {
        TSintesiMotore S(E, Event);
        // d. Choir to strings.
        if (Type == 0xC0) {
            const int P = Fluid.fluid_midi_event_get_program(Event);
            if (P >= 52 && P <= 54) return E.Doubling.AsStrings(Ch, S);
        }
        // e.
        return E.Doubling.Path(LeggiEvento(Event, Type), S);
    }
    // f.
    return Fluid.fluid_synth_handle_midi_event(E.Synth, Event);
}

// ---------------------------------------------------------------------------
// Audio function

int AudioCallback(void* Data, int Len, int NFx, float* Fx[], int NOut, float* Out[])
{
    KIV_ZONA_TEMPO_REALE(Entra);
    auto* E = static_cast<TFluidSynthEngine*>(Data);
    if (!E || Len <= 0 || !Out) return 0;
    const int64_t T0 = MicroTime();
    E->UltimoBloccoUs_.store(T0, std::memory_order_relaxed);
    // The hand-over with Play and Stop (StaccaAudio): while they own the
    // playback the stream goes on in silence.
    E->AudioInBlocco_.store(true, std::memory_order_seq_cst);
    struct TFineBlocco {
        std::atomic<bool>& InBlocco;
        ~TFineBlocco() { InBlocco.store(false, std::memory_order_release); }
    } FineBlocco{E->AudioInBlocco_};
    // Silence unless the synthesizer below mixes into it.
    for (int C = 0; C < NOut; ++C)
        if (Out[C]) std::fill_n(Out[C], Len, 0.0f);
    if (!E->AudioCollegato_.load(std::memory_order_seq_cst) || !E->Synth) return 0;
    TFlushDenormalsGuard Ftz;

    // 1.
    const uint64_t Seq = E->BlockSeq_.fetch_add(1, std::memory_order_relaxed) + 1;
    E->FramesRendered_.fetch_add(Len, std::memory_order_relaxed);
    fluid_player_t* Pl = E->PlayerAudio_.load(std::memory_order_acquire);
    const bool Stereo = NOut >= 2 && Out[0] && Out[1];

    // A position the player did not accept yet. Before it has read its
    // file, a 64-frame render that is thrown away makes it read the file,
    // so that this block already starts at the asked tick; while its own
    // previous repositioning is still open, the next block tries again.
    if (int32_t Pending = E->SeekPending_.load(std::memory_order_acquire); Pending >= 0 && Pl) {
        if (Fluid.fluid_player_get_total_ticks(Pl) <= 0 &&
            Fluid.fluid_player_get_status(Pl) == FLUID_PLAYER_PLAYING) {
            E->PrerollL_.fill(0.0f);
            E->PrerollR_.fill(0.0f);
            float* Pre[2] = {E->PrerollL_.data(), E->PrerollR_.data()};
            Fluid.fluid_synth_process(E->Synth, static_cast<int>(E->PrerollL_.size()), 0, nullptr, 2, Pre);
        }
        const int Total = Fluid.fluid_player_get_total_ticks(Pl);
        if (Fluid.fluid_player_seek(Pl, Pending) == 0 || Total <= 0 || Pending > Total)
            E->SeekPending_.compare_exchange_strong(Pending, -1, std::memory_order_acq_rel);
    }

    // 2. Dispatch the doubling render.
    bool Dispatched = false;
    if (E->ShadowWorker && Len <= KMaxExtraFrames && Stereo) {
        int32_t Idle = 0;
        if (E->ShadowState.compare_exchange_strong(Idle, 1, std::memory_order_acq_rel)) {
            E->ShadowFrames.store(Len, std::memory_order_relaxed);
            E->ShadowSeqRequest.store(Seq, std::memory_order_relaxed);
            E->ShadowDone.Reset();
            E->ShadowGo.Set();
            Dispatched = true;
        } else {
            // A late result nobody took: dropped, the worker is free again.
            int32_t Done = 2;
            E->ShadowState.compare_exchange_strong(Done, 0, std::memory_order_acq_rel);
            E->DoublingLate_.fetch_add(1, std::memory_order_relaxed);
        }
    }

    // 3. Main synthesizer, with its reverb and chorus mixed into the output
    // pair as FluidSynth's own drivers do.
    int R;
    if (Stereo) {
        float* FxMix[4] = {Out[0], Out[1], Out[0], Out[1]};
        R = Fluid.fluid_synth_process(E->Synth, Len, 4, FxMix, 2, Out);
    } else {
        R = Fluid.fluid_synth_process(E->Synth, Len, NFx, Fx, NOut, Out);
    }
    const int64_t T1 = MicroTime();

    // 4. Doubling mix.
    int64_t T2 = T1;
    if (Dispatched) {
        E->ShadowDone.Wait(E->AttendiLavoratori_ ? KOfflineWaitMs : KShadowWaitMs);
        int32_t Done = 2;
        const bool Taken = E->ShadowState.compare_exchange_strong(Done, 0, std::memory_order_acq_rel);
        if (!Taken) E->DoublingLate_.fetch_add(1, std::memory_order_relaxed);
        if (Taken && R == 0 && E->ShadowOk.load(std::memory_order_relaxed) &&
            E->ShadowSeqDone.load(std::memory_order_relaxed) == Seq) {
            const float* SL = E->ShadowBufL.data();
            const float* SR = E->ShadowBufR.data();
            for (int I = 0; I < Len; ++I) {
                Out[0][I] += SL[I];
                Out[1][I] += SR[I];
            }
        }
        T2 = MicroTime();
    } else if (!E->ShadowWorker && R == 0 && E->ShadowSynth && E->ShadowBufL.size() >= KMaxExtraFrames &&
               E->ShadowBufR.size() >= KMaxExtraFrames && Stereo) {
        for (int Off = 0; Off < Len; Off += KMaxExtraFrames) {
            const int N = std::min(KMaxExtraFrames, Len - Off);
            std::fill_n(E->ShadowBufL.data(), N, 0.0f);
            std::fill_n(E->ShadowBufR.data(), N, 0.0f);
            float* Bufs[2] = {E->ShadowBufL.data(), E->ShadowBufR.data()};
            if (Fluid.fluid_synth_process(E->ShadowSynth, N, 0, nullptr, 2, Bufs) == 0) {
                for (int I = 0; I < N; ++I) {
                    Out[0][Off + I] += E->ShadowBufL[I];
                    Out[1][Off + I] += E->ShadowBufR[I];
                }
            }
        }
        T2 = MicroTime();
    }

    // 5.
    const int64_t T3 = MicroTime();

    // 6. Sound chain; the drum synthesizer enters it as its dry pair.
    if (R == 0 && E->Dsp && Stereo) {
        if (E->DryDrumsActive.load(std::memory_order_relaxed) && E->DrySynth &&
            E->DryBufL.size() >= KMaxExtraFrames && E->DryBufR.size() >= KMaxExtraFrames && Len <= KMaxExtraFrames) {
            std::fill_n(E->DryBufL.data(), Len, 0.0f);
            std::fill_n(E->DryBufR.data(), Len, 0.0f);
            float* Bufs[2] = {E->DryBufL.data(), E->DryBufR.data()};
            if (Fluid.fluid_synth_process(E->DrySynth, Len, 0, nullptr, 2, Bufs) == 0)
                E->Dsp->Process(Out[0], Out[1], Len, E->DryBufL.data(), E->DryBufR.data());
            else
                E->Dsp->Process(Out[0], Out[1], Len, nullptr, nullptr);
        } else {
            E->Dsp->Process(Out[0], Out[1], Len, nullptr, nullptr);
        }
    }

    // 7. Song-end fade, ramped inside the block.
    if (R == 0 && Stereo && Pl && E->Finale.Attivo && !E->MidiOutForwarding.load(std::memory_order_relaxed) &&
        !E->Paused.load(std::memory_order_relaxed)) {
        const int Tick = Fluid.fluid_player_get_current_tick(Pl);
        const double S = TickInSecondi(E->Finale, Tick);
        const double G0 = GuadagnoFinale(E->Finale, S);
        const double G1 = GuadagnoFinale(E->Finale, S + static_cast<double>(static_cast<float>(Len) / 44100.0f));
        if (G0 < 1.0 || G1 < 1.0) {
            const double Span = static_cast<double>(std::max(Len, 1));
            for (int I = 0; I < Len; ++I) {
                const double G = G0 + (static_cast<double>(I) / Span) * (G1 - G0);
                Out[0][I] = static_cast<float>(Out[0][I] * G);
                Out[1][I] = static_cast<float>(Out[1][I] * G);
            }
        }
    }

    // 8.
    const int64_t T4 = MicroTime();
    RegistraBloccoAudio(T1 - T0, T2 - T1, T4 - T3, T4 - T0, static_cast<int64_t>(Len) * 1000000 / KSampleRate);
    return R;
}

uint64_t TFluidSynthEngine::LateBlocks() const
{
    return DoublingLate_.load(std::memory_order_relaxed) + (Dsp ? Dsp->ReverbLateBlocks() : 0);
}

// ---------------------------------------------------------------------------
// Default modulator and settings log

void AddDefaultModulator(fluid_synth_t* Synth)
{
    if (!Synth) return;
    auto NewMod = reinterpret_cast<decltype(&::new_fluid_mod)>(SimboloFluid("new_fluid_mod"));
    auto DeleteMod = reinterpret_cast<decltype(&::delete_fluid_mod)>(SimboloFluid("delete_fluid_mod"));
    auto Source1 = reinterpret_cast<decltype(&::fluid_mod_set_source1)>(SimboloFluid("fluid_mod_set_source1"));
    auto Source2 = reinterpret_cast<decltype(&::fluid_mod_set_source2)>(SimboloFluid("fluid_mod_set_source2"));
    auto Dest = reinterpret_cast<decltype(&::fluid_mod_set_dest)>(SimboloFluid("fluid_mod_set_dest"));
    auto Amount = reinterpret_cast<decltype(&::fluid_mod_set_amount)>(SimboloFluid("fluid_mod_set_amount"));
    auto AddMod =
        reinterpret_cast<decltype(&::fluid_synth_add_default_mod)>(SimboloFluid("fluid_synth_add_default_mod"));
    if (!NewMod || !DeleteMod || !Source1 || !Source2 || !Dest || !Amount || !AddMod) return;
    fluid_mod_t* Mod = NewMod();
    if (!Mod) return;
    Source1(Mod, 13, FLUID_MOD_CC | FLUID_MOD_UNIPOLAR | FLUID_MOD_POSITIVE | FLUID_MOD_LINEAR);
    Source2(Mod, 0, 0);
    Dest(Mod, GEN_FILTERFC);
    Amount(Mod, -2400.0);
    AddMod(Synth, Mod, FLUID_SYNTH_OVERWRITE);
    DeleteMod(Mod);
}

void LogSettingOption(void* Data, const char* Name, const char* Option)
{
    (void)Data;
    if (Option) DebugLog(std::string("opzione ") + (Name ? Name : "") + " = " + Option);
}

} // namespace kiv
