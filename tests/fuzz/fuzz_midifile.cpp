// Fuzz target of the MIDI file reader and of the pass frame: any bytes
// either load or fail cleanly, whatever the program writes from them reads
// back the same, and a pass run on them as a file (whole, or merged into one
// track) hands its work the song as read and leaves a file that reads back
// as written, or no file at all.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace {

bool Uguali(const kiv::TArrayEventi& A, const kiv::TArrayEventi& B)
{
    if (A.size() != B.size()) return false;
    for (size_t I = 0; I < A.size(); ++I) {
        const auto& X = A[I];
        const auto& Y = B[I];
        // Data bytes are written as their low seven bits.
        if (X.Tick != Y.Tick || X.Stato != Y.Stato || X.Canale != Y.Canale || (X.Dato1 & 0x7F) != (Y.Dato1 & 0x7F) ||
            (X.Dato2 & 0x7F) != (Y.Dato2 & 0x7F) || X.TipoMeta != Y.TipoMeta || X.Dati != Y.Dati)
            return false;
    }
    return true;
}

bool FineTraccia(const kiv::TEventoMidi& E) { return E.Stato == 0xFF && E.TipoMeta == 0x2F; }

std::string Cartella()
{
    const char* T = std::getenv("TMPDIR");
    return std::string(T && *T ? T : "/tmp") + "/kiv_fuzz_midifile_" + std::to_string(getpid());
}
const std::string& Ingresso()
{
    static const std::string N = Cartella() + "_in.mid";
    return N;
}
const std::string& Uscita()
{
    static const std::string N = Cartella() + "_out.mid";
    return N;
}

// The written file of a pass, read back; no file when the pass failed.
std::vector<uint8_t> UscitaDelPasso(bool Riuscito)
{
    std::vector<uint8_t> B;
    const bool Esiste = kiv::LeggiFileBinario(Uscita(), B);
    std::remove(Uscita().c_str());
    if (Esiste != Riuscito) std::abort();
    return B;
}

// The song as a file through a pass that changes nothing: what it writes is
// what the writer makes of the song read.
void PassoIntero(const std::vector<uint8_t>& Input)
{
    std::vector<uint8_t> Atteso;
    try {
        kiv::TFileMidi F = kiv::LeggiFileMidiMemoria(Input, true);
        Atteso = kiv::ComponiFileMidi(F);
    } catch (const kiv::EKivErrore&) {
    }
    kiv::TPasso P;
    P.Prefisso = "fuzz_";
    const bool Ok = kiv::EseguiPassoSuUscita(P, Ingresso(), Uscita(), [](kiv::TFileMidi&) { return true; });
    const std::vector<uint8_t> Scritto = UscitaDelPasso(Ok);
    if (Ok != !Atteso.empty() || Scritto != Atteso) std::abort();
}

// The song merged into one track: the work sees every event but the ends of
// track in time order, and the file written holds them and one end of track.
void PassoTracciaUnica(const std::vector<uint8_t>& Input)
{
    kiv::TPasso P;
    P.Prefisso = "fuzz_";
    P.TracciaUnica = true;
    kiv::TArrayEventi Visti;
    int64_t Fine = -1;
    const bool Ok = kiv::EseguiPassoSuUscita(P, Ingresso(), Uscita(), [&](kiv::TFileMidi& F) {
        const auto Tracce = F.Tracce();
        if (Tracce.size() != 1 || F.Formato != 0) std::abort();
        const kiv::TArrayEventi& T = *Tracce[0];
        for (size_t I = 0; I < T.size(); ++I) {
            if (FineTraccia(T[I]) || T[I].Ordine != int32_t(I) || T[I].Tick > F.FineBrano) std::abort();
            if (I > 0 && T[I].Tick < T[I - 1].Tick) std::abort();
        }
        Visti = T;
        Fine = F.FineBrano;
        return true;
    });
    const std::vector<uint8_t> Scritto = UscitaDelPasso(Ok);
    if (!Ok) return;

    // As many events as the tracks read hold, ends of track aside.
    size_t Totale = 0;
    kiv::TFileMidi Letto = kiv::LeggiFileMidiMemoria(Input, false);
    for (auto* T : Letto.Tracce())
        for (const kiv::TEventoMidi& E : *T) Totale += !FineTraccia(E);
    if (Visti.size() != Totale) std::abort();

    kiv::TFileMidi Riletto = kiv::LeggiFileMidiMemoria(Scritto, true);
    const auto Tracce = Riletto.Tracce();
    if (Tracce.size() != 1 || Riletto.Formato != 0) std::abort();
    kiv::TArrayEventi& R = *Tracce[0];
    // A data byte met before any status has no status to be written with.
    kiv::TArrayEventi Scrivibili;
    for (const kiv::TEventoMidi& E : Visti)
        if (E.Stato >= 0x80) Scrivibili.push_back(E);
    if (R.size() != Scrivibili.size() + 1 || !FineTraccia(R.back()) || R.back().Tick != Fine) std::abort();
    R.pop_back();
    if (!Uguali(R, Scrivibili)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    uint16_t Division = 0;
    kiv::TArrayEventi Song;
    if (kiv::CaricaMidiMemoria(Data, Size, Division, Song)) kiv::OrdinaEventi(Song);

    const std::vector<uint8_t> Input(Data, Data + Size);
    std::vector<uint8_t> Written;
    try {
        kiv::TFileMidi File = kiv::LeggiFileMidiMemoria(Input, false);
        Written = kiv::ComponiFileMidi(File);
    } catch (const kiv::EKivErrore&) {
        Written.clear();
    }

    if (!Written.empty()) {
        // A file the program wrote must read back into the same events and
        // write out byte for byte the same again.
        kiv::TFileMidi Again = kiv::LeggiFileMidiMemoria(Written, true);
        std::vector<kiv::TArrayEventi> First;
        for (auto* T : Again.Tracce()) First.push_back(*T);
        const std::vector<uint8_t> Twice = kiv::ComponiFileMidi(Again);
        if (Twice != Written) std::abort();
        kiv::TFileMidi Third = kiv::LeggiFileMidiMemoria(Twice, true);
        auto Tracce = Third.Tracce();
        if (Tracce.size() != First.size()) std::abort();
        for (size_t I = 0; I < Tracce.size(); ++I) {
            kiv::OrdinaEventi(First[I]);
            kiv::OrdinaEventi(*Tracce[I]);
            if (!Uguali(First[I], *Tracce[I])) std::abort();
        }
    }

    FILE* F = std::fopen(Ingresso().c_str(), "wb");
    if (!F) return 0;
    if (Size > 0 && std::fwrite(Data, 1, Size, F) != Size) std::abort();
    std::fclose(F);
    std::remove(Uscita().c_str());
    PassoIntero(Input);
    PassoTracciaUnica(Input);
    return 0;
}
