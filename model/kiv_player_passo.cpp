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

std::vector<uint8_t> LeggiTutto(const std::string& Path)
{
    std::ifstream F(Path, std::ios::binary);
    if (!F) throw EKivErrore(Traduci("Impossibile aprire il file MIDI"));
    std::vector<uint8_t> Dati((std::istreambuf_iterator<char>(F)), std::istreambuf_iterator<char>());
    if (F.bad()) throw EKivErrore(Traduci("Impossibile leggere il file MIDI"));
    return Dati;
}

void Rimuovi(const std::string& Path)
{
    std::error_code Ec;
    std::filesystem::remove(Path, Ec);
}

} // namespace

TFileMidi LeggiFileMidi(const std::string& Path, bool TracceComplete)
{
    return LeggiFileMidiMemoria(LeggiTutto(Path), TracceComplete);
}

TFileMidi LeggiFileMidiMemoria(const std::vector<uint8_t>& Dati, bool TracceComplete)
{
    if (Dati.size() < 14 || !std::equal(Dati.begin(), Dati.begin() + 4, "MThd"))
        throw EKivErrore(Traduci("Il file non e' un file MIDI"));
    const uint32_t LenHeader = LeggiBE32(&Dati[4]);
    if (LenHeader < 6) throw EKivErrore(Traduci("Il file non e' un file MIDI"));

    TFileMidi File;
    File.Formato = LeggiBE16(&Dati[8]);
    File.NumTracce = LeggiBE16(&Dati[10]);
    File.Division = LeggiBE16(&Dati[12]);

    size_t Pos = 8 + size_t(LenHeader);
    for (int T = 0; T < File.NumTracce;) {
        if (Pos > Dati.size() || Dati.size() - Pos < 8) {
            if (TracceComplete) throw EKivErrore(Traduci("Evento MIDI troncato"));
            break;
        }
        TChunkMidi C;
        std::copy(&Dati[Pos], &Dati[Pos] + 4, C.Id.begin());
        size_t Len = LeggiBE32(&Dati[Pos + 4]);
        Pos += 8;
        Len = std::min(Len, Dati.size() - Pos);
        if (C.Traccia()) {
            LeggiTraccia(Dati.data() + Pos, Len, C.Eventi);
            ++T;
        } else {
            C.Grezzo.assign(Dati.begin() + static_cast<ptrdiff_t>(Pos),
                            Dati.begin() + static_cast<ptrdiff_t>(Pos + Len));
        }
        Pos += Len;
        File.Chunks.push_back(std::move(C));
    }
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

    std::vector<uint8_t> Corpo;
    for (TChunkMidi& C : File.Chunks) {
        const std::vector<uint8_t>* Body = &C.Grezzo;
        if (C.Traccia()) {
            Corpo.clear();
            ScriviTraccia(Corpo, C.Eventi);
            Body = &Corpo;
        }
        if (Body->size() > 0xFFFFFFFFull) throw EKivErrore(Traduci("Traccia MIDI troppo lunga"));
        Out.insert(Out.end(), C.Id.begin(), C.Id.end());
        ScriviBE32(Out, static_cast<uint32_t>(Body->size()));
        Out.insert(Out.end(), Body->begin(), Body->end());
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

// The whole song as one track in time order; False when the header is not
// one a single-track rewrite accepts.
bool LeggiTracciaUnica(const std::string& InPath, TFileMidi& File)
{
    const std::vector<uint8_t> Dati = LeggiTutto(InPath);
    if (Dati.size() < 14 || !std::equal(Dati.begin(), Dati.begin() + 4, "MThd")) return false;
    if (LeggiBE32(&Dati[4]) != 6 || Dati[8] != 0 || Dati[9] > 1 || (Dati[12] & 0x80) != 0) return false;
    TFileMidi Letto = LeggiFileMidiMemoria(Dati, false);

    TChunkMidi Unica;
    TArrayEventi& Ev = Unica.Eventi;
    int64_t Fine = 0;
    for (TArrayEventi* T : Letto.Tracce())
        for (TEventoMidi& E : *T) {
            Fine = std::max(Fine, E.Tick);
            if (!FineTraccia(E)) Ev.push_back(std::move(E));
        }
    // Each track rises in tick; a stable sort on the tick alone keeps the
    // tracks' order at equal ticks.
    std::stable_sort(Ev.begin(), Ev.end(),
                     [](const TEventoMidi& A, const TEventoMidi& B) { return A.Tick < B.Tick; });
    if (Ev.size() >= size_t(ordine::Ultimo)) throw EKivErrore(Traduci("Troppi eventi nel file MIDI"));
    for (size_t I = 0; I < Ev.size(); ++I) Ev[I].Ordine = static_cast<int32_t>(I);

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
