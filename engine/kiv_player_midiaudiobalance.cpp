/*
 * Rewrites the loudness of a MIDI song from per-channel gains in decibels and stores it as a
 * single-track file. EsportaBilanciamento is the common path: it loads the events, closes them
 * with one end marker, has them changed in one of two ways, then composes and writes the bytes.
 * ApplicaGuadagniCanali lowers channel volumes against a reference gain; BilanciaContesto changes
 * only the velocities of drums and strings, segment by segment. Both sort the events first,
 * because they replay channel state in time order. Separately, SaveProcessedCopy keeps a copy of
 * the latest processed song and remembers a name for it in UltimoNomeElaborato.
 */
#include "engine/kiv_player_midiaudiobalance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_passo.h"
#include "platform/kiv_player_fileatomico.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

std::string UltimoNomeElaborato;

constexpr int CanaleBatteria = 9;

// Canale below 16 is part of the test because callers index 16-entry tables with it.
bool CanaleMessaggio(const TEventoMidi& E) { return E.Stato >= 0x80 && E.Stato <= 0xE0 && E.Canale < 16; }
// A note-on with velocity 0 is a note-off in MIDI and must not count.
bool NotaSuonata(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
// Zero-based General MIDI programmes: the string ensembles and synth strings, and also the three
// choir and voice sounds 52 to 54.
bool Archi(int Program) { return Program >= 48 && Program <= 54; }

// Inverse of the curve in DbValore7Bit, where level goes with the square of the value: -12 dB
// turns 100 into 50. The floor of 1 matters for velocities, since 0 would turn the note-on into a
// note-off.
uint8_t Scala7Bit(double Db, int V)
{
    return static_cast<uint8_t>(std::clamp<int64_t>(Arrotonda(std::pow(10.0, Db / 40.0) * V), 1, 127));
}

double GuadagnoCanale(std::span<const double> Gains, int C)
{
    // A missing gain, or one that is not a finite number, counts as 0 dB.
    if (C < 0 || size_t(C) >= Gains.size() || !std::isfinite(Gains[C])) return 0.0;
    return Gains[C];
}

fs::path Normalizzato(const std::string& P)
{
    std::error_code Ec;
    fs::path R = fs::weakly_canonical(fs::path(P), Ec);
    if (Ec) R = fs::absolute(fs::path(P), Ec).lexically_normal();
    return R;
}

// Two names of one file: the same path once expanded, or the same file on
// disk (a link, another spelling).
bool StessoFile(const std::string& A, const std::string& B)
{
    std::error_code Ec;
    if (fs::equivalent(A, B, Ec) && !Ec) return true;
    return Normalizzato(A) == Normalizzato(B);
}

fs::path CartellaPrivata()
{
    try {
        return CartellaTemp();
    } catch (const EKivPiattaforma& E) {
        throw EKivErrore(TraduciErrore(E));
    }
}

// Replaces Path with Bytes whole: the old file or the new one, never a
// part of either, also when the write is cut short.
void ScriviSostituendo(const std::string& Path, const std::vector<uint8_t>& Bytes)
{
    try {
        ScriviFileAtomico(Path, std::string(Bytes.begin(), Bytes.end()));
    } catch (const EKivPiattaforma&) {
        throw EKivErrore(Traduci("Impossibile scrivere il file MIDI"));
    }
}

std::vector<uint8_t> ComponiFormato0(uint16_t Division, TArrayEventi& Events)
{
    std::vector<uint8_t> Corpo;
    ScriviTraccia(Corpo, Events);
    std::vector<uint8_t> File;
    File.reserve(22 + Corpo.size());
    const uint8_t Mthd[] = {'M', 'T', 'h', 'd'};
    const uint8_t Mtrk[] = {'M', 'T', 'r', 'k'};
    File.insert(File.end(), std::begin(Mthd), std::end(Mthd));
    ScriviBE32(File, 6);
    ScriviBE16(File, 0);
    ScriviBE16(File, 1);
    ScriviBE16(File, Division);
    File.insert(File.end(), std::begin(Mtrk), std::end(Mtrk));
    if (Corpo.size() > std::numeric_limits<uint32_t>::max())
        throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
    ScriviBE32(File, static_cast<uint32_t>(Corpo.size()));
    File.insert(File.end(), Corpo.begin(), Corpo.end());
    return File;
}

} // namespace

// 127 is 0 dB and 64 about -11.9 dB; a value of 0 is taken as 1, about -84 dB, so that sums and
// means stay finite.
double DbValore7Bit(int V) { return 40.0 * std::log10(std::max(V, 1) / 127.0); }

// Keeps the smallest tick over all events, so their order does not matter. The drum channel, an
// empty path, a failed load and a channel without notes give -1.
int64_t PrimaNotaCanale(const std::string& Path, int Channel)
{
    if (Channel < 0 || Channel > 15 || Channel == CanaleBatteria || Path.empty()) return -1;
    uint16_t Division;
    TArrayEventi Events;
    if (!CaricaMidi(Path, Division, Events)) return -1;
    int64_t Primo = -1;
    for (const TEventoMidi& E : Events)
        if (NotaSuonata(E) && E.Canale == Channel && (Primo < 0 || E.Tick < Primo)) Primo = E.Tick;
    return Primo;
}

namespace {

// The channels the balance turns down: those further than 0.01 dB from the
// loudest gain (Riferimento), which keeps its level.
std::array<bool, 16> CanaliDaRegolare(std::span<const double> Gains, double& Riferimento)
{
    // The search starts at 0 dB, so when all gains are negative the reference is 0, not the
    // largest of them. With gains 2 and -4 the reference is 2: the first channel stays and the
    // second drops by 6 dB.
    Riferimento = 0.0;
    for (double G : Gains)
        if (std::isfinite(G)) Riferimento = std::max(Riferimento, G);
    std::array<bool, 16> DaRegolare{};
    for (size_t C = 0; C < 16 && C < Gains.size(); ++C)
        DaRegolare[C] = std::isfinite(Gains[C]) && std::fabs(Gains[C] - Riferimento) > 0.01;
    return DaRegolare;
}

} // namespace

bool GuadagniDaApplicare(std::span<const double> Gains)
{
    double Riferimento;
    const std::array<bool, 16> DaRegolare = CanaliDaRegolare(Gains, Riferimento);
    return std::find(DaRegolare.begin(), DaRegolare.end(), true) != DaRegolare.end();
}

void ApplicaGuadagniCanali(TArrayEventi& Events, std::span<const double> Gains)
{
    double Riferimento;
    const std::array<bool, 16> DaRegolare = CanaliDaRegolare(Gains, Riferimento);
    auto ScalaVolumeCC7 = [&](int C, int V) -> uint8_t {
        // Silence stays silence; Scala7Bit would raise it to 1.
        if (V == 0) return 0;
        return Scala7Bit(Gains[C] - Riferimento, V);
    };

    OrdinaEventi(Events);
    // Channels whose volume has been set since the start or the last reset; meaningful only
    // because the events are sorted by now.
    std::array<bool, 16> Visto{};
    TArrayEventi Nuovi;
    Nuovi.reserve(Events.size() + 16);
    auto Aggiungi = [&Nuovi](TEventoMidi&& E) {
        // Renumbered by position, so an inserted volume has a lower number than the note it was
        // made for, at the same tick.
        E.Ordine = static_cast<int32_t>(Nuovi.size());
        Nuovi.push_back(std::move(E));
    };
    for (TEventoMidi& E : Events) {
        // A General MIDI mode message resets every channel's volume.
        if (E.Stato == 0xF0 && E.Dati.size() >= 4 && E.Dati[0] == 0x7E && E.Dati[2] == 0x09) Visto.fill(false);
        if (CanaleMessaggio(E) && DaRegolare[E.Canale]) {
            const int C = E.Canale;
            if (E.Stato == 0xB0 && E.Dato1 == 7) {
                Visto[C] = true;
                E.Dato2 = ScalaVolumeCC7(C, E.Dato2);
            } else if (NotaSuonata(E) && !Visto[C]) {
                // A channel that plays before any volume message sounds at the default of 100, so
                // a scaled one goes in just ahead of its first note: at -6 dB, 100 becomes 71.
                TEventoMidi Volume;
                Volume.Tick = E.Tick;
                Volume.Stato = 0xB0;
                Volume.Canale = static_cast<uint8_t>(C);
                Volume.Dato1 = 7;
                Volume.Dato2 = ScalaVolumeCC7(C, 100);
                Aggiungi(std::move(Volume));
                Visto[C] = true;
            }
        }
        Aggiungi(std::move(E));
    }
    Events = std::move(Nuovi);
}

void BilanciaContesto(TArrayEventi& Events, int Division, std::span<const double> Gains, int GuideChannel,
                      int64_t StringsEnd)
{
    if (Events.empty()) return;
    const int64_t Div = Division < 1 ? 480 : Division;
    // Eight quarter notes, 3840 ticks at 480 per quarter.
    const int64_t LungSegmento = 8 * Div;
    int64_t UltimoTick = 0;
    for (const TEventoMidi& E : Events) UltimoTick = std::max(UltimoTick, E.Tick);
    const int64_t S64 = UltimoTick / LungSegmento + 1;
    // With two segments or fewer nothing is changed; the upper limit bounds the tables below,
    // which take 16 entries per segment.
    if (S64 <= 2 || S64 > 20000) return;
    const size_t S = static_cast<size_t>(S64);

    std::array<int, 16> Programma{}, Volume{}, Espressione{};
    Volume.fill(100);
    Espressione.fill(127);
    // Per channel and segment.
    std::vector<double> Somma(16 * S, 0.0);
    std::vector<int32_t> Conta(16 * S, 0);
    std::vector<uint8_t> FlagArchi(16 * S, 0);
    auto Ix = [S](int C, size_t Seg) { return size_t(C) * S + Seg; };

    OrdinaEventi(Events);

    for (const TEventoMidi& E : Events) {
        if (!CanaleMessaggio(E)) continue;
        const int C = E.Canale;
        if (E.Stato == 0xC0) {
            Programma[C] = E.Dato1;
        } else if (E.Stato == 0xB0 && E.Dato1 == 7) {
            Volume[C] = E.Dato2;
        } else if (E.Stato == 0xB0 && E.Dato1 == 11) {
            Espressione[C] = E.Dato2;
        } else if (NotaSuonata(E) && C != CanaleBatteria && C != GuideChannel) {
            const int64_t Seg = E.Tick / LungSegmento;
            if (Seg < 0 || Seg >= S64) continue;
            const size_t I = Ix(C, size_t(Seg));
            FlagArchi[I] = Archi(Programma[C]);
            // Velocity 100 with volume 100 and expression 127 gives about -8.3 dB before the
            // channel's gain.
            Somma[I] += DbValore7Bit(E.Dato2) + DbValore7Bit(Volume[C]) + DbValore7Bit(Espressione[C]) +
                        GuadagnoCanale(Gains, C);
            Conta[I] += 1;
        }
    }

    // Level of each segment: the mean over the channels playing at least
    // three notes in it, when at least three channels do.
    constexpr double NessunLivello = 1000.0;
    std::vector<double> Livello(S, NessunLivello);
    double SommaLivelli = 0.0;
    size_t ConLivello = 0;
    for (size_t Seg = 0; Seg < S; ++Seg) {
        double SommaMedie = 0.0;
        int Canali = 0;
        for (int C = 0; C < 16; ++C) {
            const size_t I = Ix(C, Seg);
            if (Conta[I] >= 3) {
                // A mean per channel first, so that a part with many notes weighs no more than one
                // with three.
                SommaMedie += Somma[I] / Conta[I];
                ++Canali;
            }
        }
        if (Canali >= 3) {
            Livello[Seg] = SommaMedie / Canali;
            SommaLivelli += Livello[Seg];
            ++ConLivello;
        }
    }
    if (ConLivello == 0) return;
    const double MediaBrano = SommaLivelli / double(ConLivello);

    std::vector<double> Dev(S), Liscia(S);
    // Six tenths of the distance from the song's mean, at most 3 dB either way: 4 dB above gives
    // 2.4, 6 dB gives 3. A segment without a level, marked by 1000, gives 0.
    for (size_t Seg = 0; Seg < S; ++Seg)
        Dev[Seg] = Livello[Seg] > 500.0 ? 0.0 : std::clamp((Livello[Seg] - MediaBrano) * 0.6, -3.0, 3.0);
    for (size_t Seg = 0; Seg < S; ++Seg) {
        const double Prima = Seg > 0 ? Dev[Seg - 1] : Dev[Seg];
        const double Dopo = Seg + 1 < S ? Dev[Seg + 1] : Dev[Seg];
        // Weights 1, 2, 1 soften the steps between segments: 0, 2.4, 0 becomes 0.6, 1.2, 0.6. At
        // both ends the segment itself stands in for the missing neighbour.
        Liscia[Seg] = (Prima + 2.0 * Dev[Seg] + Dopo) / 4.0;
    }

    // How far the strings stand out above the median of the other parts.
    std::vector<double> QuotaArchi(S, 1.0);
    std::vector<double> Altri;
    for (size_t Seg = 0; Seg < S; ++Seg) {
        double Migliore = -1000.0;
        for (int C = 0; C < 16; ++C) {
            const size_t I = Ix(C, Seg);
            if (C == CanaleBatteria || !FlagArchi[I] || Conta[I] < 3) continue;
            Altri.clear();
            for (int A = 0; A < 16; ++A) {
                const size_t J = Ix(A, Seg);
                if (A == C || A == CanaleBatteria || Conta[J] < 3) continue;
                Altri.push_back(Somma[J] / Conta[J]);
            }
            // With fewer than two other parts no median is taken; a segment without a single such
            // comparison keeps the share of 1, the full reduction.
            if (Altri.size() < 2) continue;
            std::sort(Altri.begin(), Altri.end());
            const size_t M = Altri.size() / 2;
            const double Mediana = Altri.size() % 2 ? Altri[M] : (Altri[M - 1] + Altri[M]) / 2.0;
            Migliore = std::max(Migliore, Somma[I] / Conta[I] - Mediana);
        }
        // The most prominent string part sets the share: 2.75 dB over the median gives 0.5, at or
        // below it 0, which leaves the strings unchanged.
        if (Migliore > -1000.0) QuotaArchi[Seg] = std::clamp(Migliore, 0.0, 5.5) / 5.5;
    }

    // Strings eased in towards the melody; drums following each section.
    Programma.fill(0);
    // The programmes are replayed from the start, since the first pass left them as at the song's
    // end.
    for (TEventoMidi& E : Events) {
        if (!CanaleMessaggio(E)) continue;
        const int C = E.Canale;
        if (E.Stato == 0xC0) {
            Programma[C] = E.Dato1;
            continue;
        }
        if (!NotaSuonata(E)) continue;
        const int64_t Seg = E.Tick / LungSegmento;
        if (Seg < 0 || Seg >= S64) continue;
        if (C == CanaleBatteria) {
            // Drums get louder where the song does: +1.2 dB takes velocity 100 to 107.
            E.Dato2 = Scala7Bit(Liscia[size_t(Seg)], E.Dato2);
        } else if (StringsEnd > 0 && Archi(Programma[C]) && E.Tick < StringsEnd) {
            // Full until four quarter notes before StringsEnd, then falling to 0 there. At 480 per
            // quarter, 960 ticks before the end and with a share of 1, the ramp is 0.5 and -2.75
            // dB takes velocity 100 to 85.
            const double Rampa = std::min(double(StringsEnd - E.Tick) / double(4 * Div), 1.0);
            E.Dato2 = Scala7Bit(-5.5 * Rampa * QuotaArchi[size_t(Seg)], E.Dato2);
        }
    }
}

bool EsportaBilanciamento(const std::string& SrcPath, const std::string& DstPath, std::span<const double> Gains,
                          bool DrumContext, int GuideChannel, const std::string& SongPath)
{
    if (StessoFile(SrcPath, DstPath)) return false;
    uint16_t Division;
    TArrayEventi Caricati;
    if (!CaricaMidi(SrcPath, Division, Caricati)) return false;

    TArrayEventi Events;
    Events.reserve(Caricati.size() + 1);
    int64_t UltimoTick = 0;
    for (TEventoMidi& E : Caricati) {
        // Taken before the old end markers are dropped, so a rest after the last note keeps its
        // length.
        UltimoTick = std::max(UltimoTick, E.Tick);
        if (!(E.Stato == 0xFF && E.TipoMeta == 0x2F)) Events.push_back(std::move(E));
    }
    TEventoMidi Fine;
    Fine.Tick = UltimoTick;
    Fine.Stato = 0xFF;
    Fine.TipoMeta = 0x2F;
    Fine.Ordine = ordine::Ultimo;
    Events.push_back(std::move(Fine));

    if (DrumContext) {
        int64_t StringsEnd = PrimaNotaCanale(SongPath, GuideChannel);
        // A guide that enters within the first eight quarter notes, or has no note (-1), leaves no
        // introduction to ease; 0 switches the string part off.
        if (8 * int64_t(Division) >= StringsEnd) StringsEnd = 0;
        BilanciaContesto(Events, Division, Gains, GuideChannel, StringsEnd);
    } else {
        ApplicaGuadagniCanali(Events, Gains);
    }

    const std::vector<uint8_t> File = ComponiFormato0(Division, Events);
    if (DrumContext)
        ScriviFileNuovo(DstPath, File);  // never over an existing file
    else
        ScriviSostituendo(DstPath, File);
    return true;
}

bool EsportaMidiContestoBatteria(const std::string& SrcPath, const std::string& DstPath,
                                 std::span<const double> Gains, int GuideChannel, const std::string& SongPath)
{
    return EsportaBilanciamento(SrcPath, DstPath, Gains, true, GuideChannel, SongPath);
}

bool EsportaMidiBilanciato(const std::string& SrcPath, const std::string& DstPath, std::span<const double> Gains)
{
    return EsportaBilanciamento(SrcPath, DstPath, Gains, false, -1, "");
}

bool EsportaContestoBatteriaTemp(const std::string& PreparedPath, std::span<const double> Gains, int GuideChannel,
                                 const std::string& SongPath, std::string& OutPath)
{
    OutPath.clear();
    const fs::path Cartella = CartellaPrivata();
    const std::string Radice = fs::path(PreparedPath).stem().string() + "_drumctx";
    // The first free name is used: song_drumctx.mid, then song_drumctx_2.mid and so on.
    for (int N = 1; N <= 1000; ++N) {
        const fs::path Path = Cartella / (N == 1 ? Radice + ".mid" : Radice + "_" + std::to_string(N) + ".mid");
        std::error_code Ec;
        // symlink_status does not follow links, so a link to a missing file also counts as taken.
        if (fs::exists(fs::symlink_status(Path, Ec))) continue;
        try {
            if (!EsportaMidiContestoBatteria(PreparedPath, Path.string(), Gains, GuideChannel, SongPath))
                return false;
        } catch (const EKivErrore&) {
            // The name was taken between the look and the create: the next.
            if (fs::exists(fs::symlink_status(Path, Ec))) continue;
            // The name is still free, so the failure has another cause and is passed on instead of
            // trying more names.
            throw;
        }
        OutPath = Path.string();
        return true;
    }
    throw EKivErrore(Traduci("Impossibile creare il file MIDI"));
}

std::string LastProcessedMidiPath()
{
    try {
        // One fixed name, so each saved copy replaces the one before.
        return (CartellaTemp() / "kiv_ultimo_elaborato.mid").string();
    } catch (const EKivPiattaforma&) {
        return "";
    }
}

std::string LastProcessedName() { return UltimoNomeElaborato; }

bool SaveProcessedCopy(const std::string& FinalPath, const std::string& SongPath)
{
    UltimoNomeElaborato = fs::path(SongPath).stem().string() + "_elaborato.mid";
    try {
        const std::string Copia = LastProcessedMidiPath();
        if (Copia.empty()) return false;
        // Copying a file over itself would only empty it.
        if (StessoFile(FinalPath, Copia)) return true;
        std::vector<uint8_t> Bytes;
        if (!LeggiFileBinario(FinalPath, Bytes)) return false;
        ScriviSostituendo(Copia, Bytes);
        return true;
    } catch (...) {
        // The copy is a convenience for the export; playback goes on without it.
        return false;
    }
}

} // namespace kiv
