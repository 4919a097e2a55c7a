#include "model/kiv_player_passo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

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

// A file as it was when its song was taken: name, identity, size and time of
// the last change.
struct TIdentita {
    std::string Path;
    dev_t Dispositivo = 0;
    ino_t Inode = 0;
    off_t Dimensione = 0;
    timespec Modifica{};
    bool Nota = false;

    void Prendi(const std::string& P, const struct stat& S)
    {
        Path = P;
        Dispositivo = S.st_dev;
        Inode = S.st_ino;
        Dimensione = S.st_size;
        Modifica = S.st_mtim;
        Nota = true;
    }
    bool Uguale(const struct stat& S) const
    {
        return Nota && S_ISREG(S.st_mode) && S.st_dev == Dispositivo && S.st_ino == Inode &&
               S.st_size == Dimensione && S.st_mtim.tv_sec == Modifica.tv_sec &&
               S.st_mtim.tv_nsec == Modifica.tv_nsec;
    }
};

// The identity of Path now, when it is a regular file.
TIdentita IdentitaDi(const std::string& Path)
{
    TIdentita I;
    struct stat S;
    if (::stat(Path.c_str(), &S) == 0 && S_ISREG(S.st_mode)) I.Prendi(Path, S);
    return I;
}

// Reads Path whole, its identity taken before the reading: a change while it
// reads shows at the next look.
std::vector<uint8_t> LeggiConIdentita(const std::string& Path, TIdentita& Identita)
{
    Identita = IdentitaDi(Path);
    return LeggiFileIntero(Path);
}

// The song a pass of this thread wrote last (or read and left as it was), as
// reading its file would give it back: the next step of the preparation reads
// that file at once, and parsing it again would cost about as much as the
// step's own work. Nothing is kept while File_ is not Nota.
struct TUltimoScritto {
    TIdentita File_;
    TFileMidi File;
    // Held as the one-track merge a TracciaUnica pass reads, not as the file's tracks.
    bool Unica = false;
};

thread_local TUltimoScritto UltimoScritto;

// Turns the song just written into what LeggiFileMidiMemoria reads from its
// bytes; False when the file holds something this does not mirror (a foreign
// chunk, a channel status with a channel in it), so that it is read for real.
bool ComeRiletto(TFileMidi& File, size_t Byte, const std::vector<char>& Riletti)
{
    if (Byte > MaxFileMidi) return false;
    uint16_t Tracce = 0;
    for (size_t N = 0; N < File.Chunks.size(); ++N) {
        TChunkMidi& C = File.Chunks[N];
        if (!C.Traccia()) return false;
        ++Tracce;
        TArrayEventi& Ev = C.Eventi;
        if (N < Riletti.size() && Riletti[N]) {
            // The writer found every event as reading gives it back but for its place.
            for (size_t I = 0; I < Ev.size(); ++I) Ev[I].Ordine = static_cast<int32_t>(I);
            continue;
        }
        // The reader adds up the deltas the writer wrote: never below the
        // greatest tick before, never below 0. What was not written goes; one
        // walk over the track does it all.
        int64_t Prec = 0;
        size_t I = 0;
        for (size_t Da = 0; Da < Ev.size(); ++Da) {
            if (Ev[Da].Stato < 0x80) continue;
            if (I != Da) Ev[I] = std::move(Ev[Da]);
            TEventoMidi& E = Ev[I++];
            Prec = std::max(Prec, E.Tick);
            E.Tick = Prec;
            E.Ordine = static_cast<int32_t>(I - 1);
            if (E.Stato < 0xF0) {
                if ((E.Stato & 0x0F) != 0) return false;
                E.Canale &= 0x0F;
                E.Dato1 &= 0x7F;
                E.Dato2 = (E.Stato == 0xC0 || E.Stato == 0xD0) ? 0 : (E.Dato2 & 0x7F);
                E.TipoMeta = 0;
                E.Dati.clear();
            } else {
                E.Canale = 0;
                E.Dato1 = 0;
                E.Dato2 = 0;
                if (E.Stato != 0xFF) E.TipoMeta = 0;
            }
        }
        Ev.resize(I);
    }
    File.NumTracce = Tracce;
    File.FineBrano = 0;
    return true;
}

void Ricorda(TIdentita Identita, TFileMidi&& File, bool Unica)
{
    UltimoScritto = TUltimoScritto{};
    if (!Identita.Nota) return;
    UltimoScritto.File_ = std::move(Identita);
    UltimoScritto.File = std::move(File);
    UltimoScritto.Unica = Unica;
}

void RicordaScritto(const std::string& Path, size_t Byte, TFileMidi&& File, const std::vector<char>& Riletti)
{
    UltimoScritto = TUltimoScritto{};
    TIdentita I = IdentitaDi(Path);
    if (!I.Nota || !ComeRiletto(File, Byte, Riletti)) return;
    Ricorda(std::move(I), std::move(File), false);
}

bool VerificaRiletture()
{
    static const bool Si = [] {
        const char* V = std::getenv("KIV_VERIFICA_RILETTURE");
        return V && *V && std::string(V) != "0";
    }();
    return Si;
}

bool StessiEventi(const TFileMidi& A, const TFileMidi& B)
{
    if (A.Formato != B.Formato || A.NumTracce != B.NumTracce || A.Division != B.Division ||
        A.FineBrano != B.FineBrano || A.Chunks.size() != B.Chunks.size())
        return false;
    for (size_t C = 0; C < A.Chunks.size(); ++C) {
        const TArrayEventi& X = A.Chunks[C].Eventi;
        const TArrayEventi& Y = B.Chunks[C].Eventi;
        if (A.Chunks[C].Id != B.Chunks[C].Id || A.Chunks[C].Grezzo != B.Chunks[C].Grezzo || X.size() != Y.size())
            return false;
        for (size_t I = 0; I < X.size(); ++I) {
            const TEventoMidi& E = X[I];
            const TEventoMidi& F = Y[I];
            if (E.Tick != F.Tick || E.Stato != F.Stato || E.Canale != F.Canale || E.Dato1 != F.Dato1 ||
                E.Dato2 != F.Dato2 || E.TipoMeta != F.TipoMeta || E.Dati != F.Dati || E.Ordine != F.Ordine)
                return false;
        }
    }
    return true;
}

void UnisciInUnaTraccia(TFileMidi&& Letto, TFileMidi& File);

// The song last kept for Path on this thread, in the form asked for (the
// file's tracks, or their one-track merge), when the file is still the one
// it was taken from; it is handed over once. Identita tells the file taken.
bool PrendiScritto(const std::string& Path, bool Unica, TFileMidi& File, TIdentita* Identita = nullptr)
{
    if (!UltimoScritto.File_.Nota || UltimoScritto.File_.Path != Path || UltimoScritto.Unica != Unica) return false;
    struct stat S;
    const bool Stesso = ::stat(Path.c_str(), &S) == 0 && UltimoScritto.File_.Uguale(S);
    TUltimoScritto U = std::move(UltimoScritto);
    UltimoScritto = TUltimoScritto{};
    if (!Stesso) return false;
    if (VerificaRiletture()) {
        // Test runs check every hand-over against a real reading.
        TFileMidi Letto = LeggiFileMidiMemoria(LeggiFileIntero(Path), !Unica);
        if (Unica) {
            TFileMidi Unito;
            UnisciInUnaTraccia(std::move(Letto), Unito);
            Letto = std::move(Unito);
        }
        if (!StessiEventi(U.File, Letto)) {
            std::fprintf(stderr, "kiv: the song kept for %s differs from its file\n", Path.c_str());
            std::abort();
        }
    }
    File = std::move(U.File);
    if (Identita) *Identita = std::move(U.File_);
    return true;
}

} // namespace

void DimenticaFileScritto() { UltimoScritto = TUltimoScritto{}; }

TFileMidi LeggiFileMidi(const std::string& Path, bool TracceComplete)
{
    TFileMidi File;
    if (PrendiScritto(Path, false, File)) return File;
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

namespace {

// ComponiFileMidi; Riletti, when given, tells per chunk whether the writer
// left the track as reading the bytes back gives it, but for Ordine.
std::vector<uint8_t> Componi(TFileMidi& File, std::vector<char>* Riletti)
{
    if (Riletti) Riletti->assign(File.Chunks.size(), 0);
    std::vector<uint8_t> Out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    const auto NumTracce = std::count_if(File.Chunks.begin(), File.Chunks.end(),
                                         [](const TChunkMidi& C) { return C.Traccia(); });
    if (NumTracce > 0xFFFF) throw EKivErrore(Traduci("Troppe tracce nel file MIDI"));
    ScriviBE16(Out, File.Formato);
    // The count written is the tracks really there, so the file reads back whole.
    ScriviBE16(Out, static_cast<uint16_t>(NumTracce));
    ScriviBE16(Out, File.Division);

    for (size_t N = 0; N < File.Chunks.size(); ++N) {
        TChunkMidi& C = File.Chunks[N];
        // The body goes straight after its chunk header; the length is filled in after.
        Out.insert(Out.end(), C.Id.begin(), C.Id.end());
        const size_t PosLunghezza = Out.size();
        ScriviBE32(Out, 0);
        bool R = false;
        if (C.Traccia()) {
            ScriviTraccia(Out, C.Eventi, &R);
            if (Riletti) (*Riletti)[N] = R;
        } else {
            Out.insert(Out.end(), C.Grezzo.begin(), C.Grezzo.end());
        }
        const size_t Lunghezza = Out.size() - PosLunghezza - 4;
        if (Lunghezza > 0xFFFFFFFFull) throw EKivErrore(Traduci("Traccia MIDI troppo lunga"));
        for (int B = 0; B < 4; ++B) Out[PosLunghezza + B] = static_cast<uint8_t>(Lunghezza >> (24 - 8 * B));
    }
    return Out;
}

} // namespace

std::vector<uint8_t> ComponiFileMidi(TFileMidi& File) { return Componi(File, nullptr); }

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

// The tracks read as one track in time order (see TPasso::TracciaUnica).
void UnisciInUnaTraccia(TFileMidi&& Letto, TFileMidi& File)
{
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
        // One track is already in time order: only its ends of track go, in
        // the walk that numbers the places.
        Ev = std::move(*Tracce[0]);
        size_t I = 0;
        for (size_t Da = 0; Da < Ev.size(); ++Da) {
            if (FineTraccia(Ev[Da])) continue;
            if (I != Da) Ev[I] = std::move(Ev[Da]);
            Ev[I].Ordine = static_cast<int32_t>(I);
            ++I;
        }
        Ev.resize(I);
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
}

// The whole song as one track in time order; False when the header is not
// one a single-track rewrite accepts. Identita tells the file read.
bool LeggiTracciaUnica(const std::string& InPath, TFileMidi& File, TIdentita& Identita)
{
    // The merge a pass before left as it was.
    if (PrendiScritto(InPath, true, File, &Identita)) return true;
    TFileMidi Letto;
    if (PrendiScritto(InPath, false, Letto, &Identita)) {
        // Our own files have a header of length 6.
        if (Letto.Formato > 1 || (Letto.Division & 0x8000) != 0) return false;
    } else {
        const std::vector<uint8_t> Dati = LeggiConIdentita(InPath, Identita);
        TIntestazioneMidi H;
        if (!LeggiIntestazioneMidi(Dati.data(), Dati.size(), H)) return false;
        if (H.Lunghezza != 6 || H.Formato > 1 || (H.Division & 0x8000) != 0) return false;
        Letto = LeggiFileMidiMemoria(Dati, false);
    }
    UnisciInUnaTraccia(std::move(Letto), File);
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
    TIdentita Letto;
    if (Passo.TracciaUnica) {
        if (!LeggiTracciaUnica(InPath, File, Letto)) return false;
    } else if (!PrendiScritto(InPath, false, File, &Letto)) {
        File = LeggiFileMidiMemoria(LeggiConIdentita(InPath, Letto));
    }
    // A pass that writes nothing hands the song it read, as it read it, to the
    // next pass, which reads the same file.
    if (Passo.RichiedePPQ && !File.DivisionPPQ()) {
        Ricorda(std::move(Letto), std::move(File), Passo.TracciaUnica);
        return false;
    }
    const bool Cambiato = Lavoro(File);
    if (Passo.SoloSeCambia && !Cambiato) {
        if (Passo.IntattoSeNonCambia) Ricorda(std::move(Letto), std::move(File), Passo.TracciaUnica);
        return false;
    }
    if (Passo.TracciaUnica) ChiudiTracciaUnica(File);
    const std::string OutPath = Uscita();
    std::vector<char> Riletti;
    const std::vector<uint8_t> Bytes = Componi(File, &Riletti);
    ScriviFileNuovo(OutPath, Bytes);
    RicordaScritto(OutPath, Bytes.size(), std::move(File), Riletti);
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
