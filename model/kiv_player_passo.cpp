#include "model/kiv_player_passo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_tempfile.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

std::vector<TArrayEventi*> TFileMidi::Tracce()
{
    std::vector<TArrayEventi*> R;
    for (TChunkMidi& C : Chunks)
        if (C.Traccia()) R.push_back(&C.Eventi);
    return R;
}

namespace {

void Rimuovi(const std::string& Path)
{
    std::error_code Ec;
    std::filesystem::remove(Path, Ec);
}

} // namespace

TFileMidi LeggiFileMidi(const std::string& Path, bool TracceComplete)
{
    return LeggiFileMidiMemoria(LeggiFileIntero(Path), TracceComplete);
}

TFileMidi LeggiFileMidiMemoria(const std::vector<uint8_t>& Dati, bool TracceComplete)
{
    TIntestazioneMidi H;
    if (!LeggiIntestazioneMidi(Dati.data(), Dati.size(), H)) throw EKivErrore(Traduci("Il file non e' un file MIDI"));

    TFileMidi File;
    File.Formato = H.Formato;
    File.NumTracce = H.NumTracce;
    File.Division = H.Division;
    const bool Complete = PercorriChunk(Dati.data(), Dati.size(), H, H.NumTracce, [&](const TChunkLetto& L) {
        TChunkMidi C;
        std::copy(L.Id, L.Id + 4, C.Id.begin());
        if (L.Traccia)
            LeggiTraccia(L.Corpo, L.Lunghezza, C.Eventi);
        else
            C.Grezzo.assign(L.Corpo, L.Corpo + L.Lunghezza);
        File.Chunks.push_back(std::move(C));
    });
    // A header whose count also counts the foreign chunks has every track
    // there: the file is taken as read (the count written is the tracks).
    if (!Complete && TracceComplete && File.Chunks.size() < H.NumTracce)
        throw EKivErrore(Traduci("Evento MIDI troncato"));
    // Only foreign chunks among the tracks travel with the file: one after
    // the last track would not be read again from the file we write.
    while (!File.Chunks.empty() && !File.Chunks.back().Traccia()) File.Chunks.pop_back();
    return File;
}

std::vector<uint8_t> ComponiFileMidi(TFileMidi& File)
{
    std::vector<uint8_t> Out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    const auto NumTracce = std::count_if(File.Chunks.begin(), File.Chunks.end(),
                                         [](const TChunkMidi& C) { return C.Traccia(); });
    if (NumTracce > 0xFFFF) throw EKivErrore(Traduci("Troppe tracce nel file MIDI"));
    ScriviBE16(Out, File.Formato);
    // The count written is the tracks really there, so the file reads back whole.
    ScriviBE16(Out, static_cast<uint16_t>(NumTracce));
    ScriviBE16(Out, File.Division);

    for (TChunkMidi& C : File.Chunks) {
        // The body goes straight after its chunk header; the length is filled in after.
        Out.insert(Out.end(), C.Id.begin(), C.Id.end());
        const size_t PosLunghezza = Out.size();
        ScriviBE32(Out, 0);
        if (C.Traccia())
            ScriviTraccia(Out, C.Eventi);
        else
            Out.insert(Out.end(), C.Grezzo.begin(), C.Grezzo.end());
        const size_t Lunghezza = Out.size() - PosLunghezza - 4;
        if (Lunghezza > 0xFFFFFFFFull) throw EKivErrore(Traduci("Traccia MIDI troppo lunga"));
        for (int B = 0; B < 4; ++B) Out[PosLunghezza + B] = static_cast<uint8_t>(Lunghezza >> (24 - 8 * B));
    }
    return Out;
}

void ScriviFileNuovo(const std::string& Path, const std::vector<uint8_t>& Bytes)
{
    if (!CreaFileEsclusivo(Path)) throw EKivErrore(Traduci("Impossibile creare il file MIDI"));
    {
        std::ofstream F(Path, std::ios::binary | std::ios::trunc);
        if (F) F.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        if (F) F.flush();
        if (F) return;
    }
    Rimuovi(Path);
    throw EKivErrore(Traduci("Impossibile scrivere il file MIDI"));
}

namespace {

bool FineTraccia(const TEventoMidi& E) { return E.Stato == 0xFF && E.TipoMeta == 0x2F; }

// The tracks' events in time order without their ends of track, each keyed
// by its place: a stable sort on the tick alone of the tracks one after the
// other. Fine is the greatest tick.
void FondiTracce(const std::vector<TArrayEventi*>& Tracce, size_t Totale, int64_t Fine, TArrayEventi& Ev)
{
    Ev.reserve(Totale + 32);  // room for the end of track and a few set-up events
    if (Fine < int64_t(8 * Totale + 65536)) {
        // Ticks in a range not much wider than the song: counted into place.
        std::vector<uint32_t> Inizio(static_cast<size_t>(Fine) + 2, 0);
        for (const TArrayEventi* T : Tracce)
            for (const TEventoMidi& E : *T)
                if (!FineTraccia(E)) ++Inizio[static_cast<size_t>(E.Tick) + 1];
        for (size_t I = 1; I < Inizio.size(); ++I) Inizio[I] += Inizio[I - 1];
        std::vector<TEventoMidi*> Posto(Inizio.back());
        for (TArrayEventi* T : Tracce)
            for (TEventoMidi& E : *T)
                if (!FineTraccia(E)) Posto[Inizio[static_cast<size_t>(E.Tick)]++] = &E;
        for (TEventoMidi* E : Posto) {
            Ev.push_back(std::move(*E));
            Ev.back().Ordine = static_cast<int32_t>(Ev.size() - 1);
        }
        return;
    }
    // Each track rises in tick (the reader adds deltas): merged track pairs at
    // a time on (tick, event) records, the earlier track first at equal ticks.
    struct TVoce {
        int64_t Tick;
        TEventoMidi* Evento;
    };
    std::vector<TVoce> Voci;
    Voci.reserve(Totale);
    std::vector<size_t> Inizi;
    for (TArrayEventi* T : Tracce) {
        Inizi.push_back(Voci.size());
        for (TEventoMidi& E : *T)
            if (!FineTraccia(E)) Voci.push_back({E.Tick, &E});
    }
    const auto PrimaVoce = [](const TVoce& A, const TVoce& B) { return A.Tick < B.Tick; };
    std::vector<TVoce> Appoggio(Voci.size());
    while (Inizi.size() > 1) {
        std::vector<size_t> Nuovi;
        for (size_t R = 0; R < Inizi.size(); R += 2) {
            const auto A = Voci.begin() + static_cast<ptrdiff_t>(Inizi[R]);
            const auto B = R + 1 < Inizi.size() ? Voci.begin() + static_cast<ptrdiff_t>(Inizi[R + 1]) : Voci.end();
            const auto C = R + 2 < Inizi.size() ? Voci.begin() + static_cast<ptrdiff_t>(Inizi[R + 2]) : Voci.end();
            // std::merge takes the first range's element at equal ticks.
            std::merge(A, B, B, C, Appoggio.begin() + static_cast<ptrdiff_t>(Inizi[R]), PrimaVoce);
            Nuovi.push_back(Inizi[R]);
        }
        Voci.swap(Appoggio);
        Inizi.swap(Nuovi);
    }
    for (const TVoce& V : Voci) {
        Ev.push_back(std::move(*V.Evento));
        Ev.back().Ordine = static_cast<int32_t>(Ev.size() - 1);
    }
}

// The whole song as one track in time order; False when the header is not
// one a single-track rewrite accepts.
bool LeggiTracciaUnica(const std::string& InPath, TFileMidi& File)
{
    const std::vector<uint8_t> Dati = LeggiFileIntero(InPath);
    TIntestazioneMidi H;
    if (!LeggiIntestazioneMidi(Dati.data(), Dati.size(), H)) return false;
    if (H.Lunghezza != 6 || H.Formato > 1 || (H.Division & 0x8000) != 0) return false;
    TFileMidi Letto = LeggiFileMidiMemoria(Dati, false);

    TChunkMidi Unica;
    TArrayEventi& Ev = Unica.Eventi;
    int64_t Fine = 0;
    const std::vector<TArrayEventi*> Tracce = Letto.Tracce();
    size_t Totale = 0;
    for (TArrayEventi* T : Tracce) {
        // A track rises in tick: its last event is its latest.
        Totale += T->size();
        if (!T->empty()) Fine = std::max(Fine, T->back().Tick);
    }
    if (Tracce.size() == 1) {
        // One track is already in time order: only its ends of track go.
        Ev = std::move(*Tracce[0]);
        Ev.erase(std::remove_if(Ev.begin(), Ev.end(), FineTraccia), Ev.end());
        for (size_t I = 0; I < Ev.size(); ++I) Ev[I].Ordine = static_cast<int32_t>(I);
    } else {
        FondiTracce(Tracce, Totale, Fine, Ev);
    }
    // Past this the keys would not hold the places (and ordine::Ultimo).
    if (Ev.size() >= size_t(ordine::Ultimo)) throw EKivErrore(Traduci("Troppi eventi nel file MIDI"));

    File = TFileMidi{};
    File.Formato = 0;
    File.NumTracce = 1;
    File.Division = Letto.Division;
    File.FineBrano = Fine;
    File.Chunks.push_back(std::move(Unica));
    return true;
}

// One end of track at the song's end, after every event of its tick.
void ChiudiTracciaUnica(TFileMidi& File)
{
    File.Formato = 0;
    std::vector<TArrayEventi*> Tracce = File.Tracce();
    if (Tracce.size() != 1) throw EKivErrore(Traduci("Il file MIDI deve avere una sola traccia"));
    TEventoMidi Fine;
    Fine.Tick = File.FineBrano;
    Fine.Stato = 0xFF;
    Fine.TipoMeta = 0x2F;
    Fine.Ordine = ordine::Ultimo;
    Tracce[0]->push_back(std::move(Fine));
}

// Uscita gives the output name; it is asked for only when there is a file to write.
bool Esegui(const TPasso& Passo, const std::string& InPath, const std::function<std::string()>& Uscita,
            const TLavoroPasso& Lavoro)
{
    TFileMidi File;
    if (Passo.TracciaUnica) {
        if (!LeggiTracciaUnica(InPath, File)) return false;
    } else {
        File = LeggiFileMidi(InPath);
    }
    if (Passo.RichiedePPQ && !File.DivisionPPQ()) return false;
    const bool Cambiato = Lavoro(File);
    if (Passo.SoloSeCambia && !Cambiato) return false;
    if (Passo.TracciaUnica) ChiudiTracciaUnica(File);
    const std::string OutPath = Uscita();
    ScriviFileNuovo(OutPath, ComponiFileMidi(File));
    return true;
}

} // namespace

bool EseguiPasso(const TPasso& Passo, const std::string& InPath, std::string& OutPath, const TLavoroPasso& Lavoro)
{
    OutPath.clear();
    try {
        const auto Nomina = [&]() -> std::string {
            if (OutPath.empty())
                OutPath = Passo.SecondoSchema ? NomeFileTempCasuale(Passo.Prefisso) : NomeFileTemp(Passo.Prefisso, ".mid");
            return OutPath;
        };
        if (!Passo.NomeDopoLavoro) Nomina();
        if (Esegui(Passo, InPath, Nomina, Lavoro)) return true;
    } catch (const std::exception& E) {
        DebugLog(Passo.Prefisso + ": " + E.what());
    } catch (...) {
        DebugLog(Passo.Prefisso + ": errore sconosciuto");
    }
    // Esegui writes last, so on failure the name holds nothing of ours.
    return false;
}

bool EseguiPassoSuUscita(const TPasso& Passo, const std::string& InPath, const std::string& OutPath,
                         const TLavoroPasso& Lavoro)
{
    std::error_code Ec;
    if (OutPath.empty() || std::filesystem::symlink_status(OutPath, Ec).type() != std::filesystem::file_type::not_found)
        return false;
    try {
        return Esegui(Passo, InPath, [&OutPath] { return OutPath; }, Lavoro);
    } catch (const std::exception& E) {
        DebugLog(Passo.Prefisso + ": " + E.what());
    } catch (...) {
        DebugLog(Passo.Prefisso + ": errore sconosciuto");
    }
    return false;
}

} // namespace kiv
