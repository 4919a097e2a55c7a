#include "engine/kiv_player_preparemidi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "platform/kiv_player_sistema.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Errore(const char* Testo) { throw EKivErrore(Traduci(Testo)); }

// Meta events whose body has one right length; -1 for the others.
// FluidSynth's player refuses a whole file for a wrong one.
int MetaLength(uint8_t Type)
{
    switch (Type) {
    case 0x51: return 3;  // tempo
    case 0x54: return 5;  // SMPTE offset
    case 0x58: return 4;  // time signature
    case 0x59: return 2;  // key signature
    default: return -1;
    }
}

// Data bytes of a channel status; every other status counts two here.
size_t DatiStato(uint8_t Status)
{
    const uint8_t Alto = Status & 0xF0;
    return (Alto == 0xC0 || Alto == 0xD0) ? 1 : 2;
}

bool IdUguale(const std::vector<uint8_t>& Data, size_t Pos, const char* Id)
{
    return std::memcmp(Data.data() + Pos, Id, 4) == 0;
}

// One event of a rebuilt track, kept only for tracks that are merged.
struct TEventoGrezzo {
    uint64_t Tick;
    size_t Inizio;     // offset of the event bytes (after the delta) in the body
    size_t Lunghezza;
    bool FineTraccia;
};

struct TTracciaRicostruita {
    std::vector<uint8_t> Corpo;
    std::vector<TEventoGrezzo> Eventi;
};

struct TOpzioniRicostruzione {
    bool ScartaTempo = false;  // an SMPTE file gets one tempo of its own instead
    bool Registra = false;     // keep the event list for a merge
};

// Rebuilds the track body Data[Start, End): every channel event with its own
// status byte, nothing after the end of track (written with an empty body).
// Dropped, their time passing to the next kept event: fixed-length meta
// events of a wrong length, and the system events other than SysEx (0xF7
// escapes and stray 0xF1..0xFE), for which FluidSynth's player refuses the
// whole file.
void RicostruisciTraccia(const std::vector<uint8_t>& Data, size_t Start, size_t End,
                         const TOpzioniRicostruzione& Opz, TTracciaRicostruita& T, bool& Changed)
{
    size_t P = Start;
    uint64_t Carry = 0;
    uint64_t Tick = 0;
    int Running = -1;
    bool Ended = false;

    auto Aggiungi = [&](uint64_t Delta, const uint8_t* Bytes, size_t Len, bool Fine, int Status = -1) {
        // Dropped events pass their time on, and a damaged file may hold a
        // five-byte delta: a gap longer than four bytes can say (days of
        // music) is written as the longest one, since players refuse the
        // whole file for a longer quantity.
        Delta = std::min<uint64_t>(Delta, MaxVLQ);
        WriteVlq(T.Corpo, Delta);
        Tick += Delta;
        const size_t Inizio = T.Corpo.size();
        if (Status >= 0) T.Corpo.push_back(static_cast<uint8_t>(Status));
        T.Corpo.insert(T.Corpo.end(), Bytes, Bytes + Len);
        if (Opz.Registra) T.Eventi.push_back({Tick, Inizio, T.Corpo.size() - Inizio, Fine});
    };

    // A meta or system-exclusive event with its length written anew: the
    // length as read may take five bytes, which players refuse.
    std::vector<uint8_t> Evento;
    auto AggiungiConLunghezza = [&](uint64_t Delta, std::initializer_list<uint8_t> Testa, size_t Corpo,
                                    uint64_t L) {
        Evento.assign(Testa);
        WriteVlq(Evento, L);
        Evento.insert(Evento.end(), Data.begin() + static_cast<ptrdiff_t>(Corpo),
                      Data.begin() + static_cast<ptrdiff_t>(Corpo + L));
        Aggiungi(Delta, Evento.data(), Evento.size(), false);
    };
    // A quantity read from five bytes is one no player reads: the track
    // is rebuilt with it written in as few as it needs.
    auto Quantita = [&]() {
        const size_t Da = P;
        const uint64_t V = ReadVlq(Data, P, End);
        if (P - Da > 4) Changed = true;
        return V;
    };

    while (P < End && !Ended) {
        const uint64_t Delta = Quantita() + Carry;
        Carry = 0;
        if (P >= End) break;  // a bare delta at the end: dropped
        const uint8_t B = Data[P];

        if (B == 0xFF) {
            if (End - P < 2) Errore("MIDI troncato");
            const uint8_t Type = Data[P + 1];
            P += 2;
            const uint64_t L = Quantita();
            if (L > End - P) Errore("MIDI troncato");
            const size_t EvEnd = P + static_cast<size_t>(L);
            const int Fissa = MetaLength(Type);
            if ((Fissa >= 0 && L != uint64_t(Fissa)) || (Opz.ScartaTempo && Type == 0x51)) {
                Carry = Delta;
                Changed = true;
                P = EvEnd;
                continue;
            }
            P = EvEnd;
            if (Type == 0x2F) {
                static const uint8_t Fine[] = {0xFF, 0x2F, 0x00};
                Aggiungi(Delta, Fine, sizeof Fine, true);
                Ended = true;
                // Whatever follows the end is dropped; a body of the end goes too.
                if (EvEnd < End || L != 0) Changed = true;
            } else {
                AggiungiConLunghezza(Delta, {0xFF, Type}, EvEnd - static_cast<size_t>(L), L);
            }
        } else if (B == 0xF0 || B == 0xF7) {
            P += 1;
            const uint64_t L = Quantita();
            if (L > End - P) Errore("MIDI troncato");
            const size_t EvEnd = P + static_cast<size_t>(L);
            if (B == 0xF0) {
                AggiungiConLunghezza(Delta, {0xF0}, P, L);
            } else {
                Carry = Delta;
                Changed = true;
            }
            P = EvEnd;
            Running = -1;
        } else if (B > 0xF0) {
            // A stray system status (damage): it and its two data bytes go;
            // the channel events after it keep their running status.
            if (End - P < 3) Errore("MIDI troncato");
            P += 3;
            Carry = Delta;
            Changed = true;
        } else {
            uint8_t Status;
            if (B < 0x80) {
                if (Running < 0) Errore("MIDI senza stato");
                Status = static_cast<uint8_t>(Running);
            } else {
                P += 1;
                Running = B;
                Status = B;
            }
            const size_t N = DatiStato(Status);
            if (End - P < N) Errore("MIDI troncato");
            Aggiungi(Delta, Data.data() + P, N, false, Status);
            P += N;
        }
    }
}

// The tracks from the first merged one on as one track, in time order (the
// earlier track first at equal ticks), with one end of track at the last
// tick any of them reached.
std::vector<uint8_t> UnisciTracce(const std::vector<TTracciaRicostruita>& Tracce)
{
    struct TRif {
        uint64_t Tick;
        const TTracciaRicostruita* Traccia;
        const TEventoGrezzo* Evento;
    };
    std::vector<TRif> Tutti;
    uint64_t Ultimo = 0;
    for (const TTracciaRicostruita& T : Tracce)
        for (const TEventoGrezzo& E : T.Eventi) {
            Ultimo = std::max(Ultimo, E.Tick);
            if (!E.FineTraccia) Tutti.push_back({E.Tick, &T, &E});
        }
    std::stable_sort(Tutti.begin(), Tutti.end(), [](const TRif& A, const TRif& B) { return A.Tick < B.Tick; });

    std::vector<uint8_t> Corpo;
    uint64_t Prec = 0;
    for (const TRif& R : Tutti) {
        WriteVlq(Corpo, R.Tick - Prec);
        Prec = R.Tick;
        const uint8_t* Bytes = R.Traccia->Corpo.data() + R.Evento->Inizio;
        Corpo.insert(Corpo.end(), Bytes, Bytes + R.Evento->Lunghezza);
    }
    WriteVlq(Corpo, Ultimo - Prec);
    const uint8_t Fine[] = {0xFF, 0x2F, 0x00};
    Corpo.insert(Corpo.end(), std::begin(Fine), std::end(Fine));
    return Corpo;
}

void AggiungiChunk(std::vector<uint8_t>& Out, const std::vector<uint8_t>& Corpo)
{
    const uint8_t Id[] = {'M', 'T', 'r', 'k'};
    Out.insert(Out.end(), std::begin(Id), std::end(Id));
    ScriviBE32(Out, static_cast<uint32_t>(Corpo.size()));
    Out.insert(Out.end(), Corpo.begin(), Corpo.end());
}

// The ticks-per-quarter division (and the tempo, 0 for none) that keep the
// timing of an SMPTE division: its ticks per second become ticks per quarter
// of a one-second quarter note (1.001 s at 29.97 frames per second).
void DivisionDaSmpte(uint16_t Division, uint16_t& Ppq, uint32_t& Tempo)
{
    const int Fps = -static_cast<int>(static_cast<int8_t>(Division >> 8));
    const int Tpf = Division & 0xFF;
    Ppq = 480;  // an unknown frame rate reads as the program reads any SMPTE file
    Tempo = 0;
    if (Tpf == 0) return;
    if (Fps == 24 || Fps == 25 || Fps == 30) {
        Ppq = static_cast<uint16_t>(Fps * Tpf);
        Tempo = 1000000;
    } else if (Fps == 29) {
        Ppq = static_cast<uint16_t>(30 * Tpf);
        Tempo = 1001000;
    }
}

struct TChunk {
    size_t Pos, Start, End;
    bool Traccia;
};

// Writes Data to the first free "kivNNNNN.tmp" of the private temporary
// folder. The name is taken by an exclusive create, so a name another
// process takes meanwhile is skipped, never written over.
std::string ScriviCopiaTemp(const std::vector<uint8_t>& Data)
{
    fs::path Cartella;
    try {
        Cartella = CartellaTemp();
    } catch (const EKivPiattaforma& E) {
        throw EKivErrore(TraduciErrore(E));
    }
    for (int N = 0; N <= 99999; ++N) {
        char Nome[24];
        std::snprintf(Nome, sizeof Nome, "kiv%05d.tmp", N);
        const fs::path Path = Cartella / Nome;
        std::error_code Ec;
        if (fs::exists(fs::symlink_status(Path, Ec))) continue;
        try {
            ScriviFileNuovo(Path.string(), Data);
            return Path.string();
        } catch (const EKivErrore&) {
            // Taken between the look and the create: try the next number.
            if (fs::exists(fs::symlink_status(Path, Ec))) continue;
            throw;
        }
    }
    Errore("Impossibile creare il file MIDI");
}

} // namespace

uint64_t ReadVlq(const std::vector<uint8_t>& Data, size_t& Pos, size_t End)
{
    uint64_t Value = 0;
    for (int I = 0; I < 5; ++I) {
        if (Pos >= End) Errore("MIDI troncato");
        const uint8_t B = Data[Pos++];
        Value = Value * 128 + (B & 0x7F);
        if (!(B & 0x80)) break;
    }
    return Value;
}

uint64_t ReadVlqUnlimited(const std::vector<uint8_t>& Data, size_t& Pos, size_t End)
{
    constexpr uint64_t Tetto = std::numeric_limits<uint64_t>::max() >> 8;
    uint64_t Value = 0;
    for (;;) {
        if (Pos >= End) Errore("File MIDI troncato");
        const uint8_t B = Data[Pos++];
        Value = std::min(Value, Tetto) * 128 + (B & 0x7F);
        if (!(B & 0x80)) return Value;
    }
}

void WriteVlq(std::vector<uint8_t>& Out, uint64_t Value)
{
    uint8_t Gruppi[10];
    int N = 0;
    do {
        Gruppi[N++] = static_cast<uint8_t>(Value & 0x7F);
        Value >>= 7;
    } while (Value != 0);
    while (N-- > 0) Out.push_back(static_cast<uint8_t>(Gruppi[N] | (N > 0 ? 0x80 : 0)));
}

bool SanitizeMidi(std::vector<uint8_t>& Data)
{
    if (Data.size() < 14 || !IdUguale(Data, 0, "MThd")) return false;

    const uint32_t LenHeader = LeggiBE32(&Data[4]);
    uint16_t Formato = LeggiBE16(&Data[8]);
    const uint16_t Dichiarate = LeggiBE16(&Data[10]);
    const uint16_t Division = LeggiBE16(&Data[12]);

    // A header of another length is read as the six bytes every player
    // expects and written back as just those.
    // A length that leaves no room for a chunk is damage, not a longer
    // header: the chunks are then looked for right after the six bytes.
    bool Changed = LenHeader != 6;
    uint64_t Primo = 8 + std::max<uint64_t>(LenHeader, 6);
    if (Primo + 8 > Data.size()) Primo = 14;

    if (Formato > 1) {
        Formato = 1;  // the tracks play together, as the program reads them
        Changed = true;
    }
    uint16_t Ppq = Division;
    uint32_t TempoSmpte = 0;
    if (Division == 0) {
        Ppq = 480;
        Changed = true;
    } else if (Division & 0x8000) {
        DivisionDaSmpte(Division, Ppq, TempoSmpte);
        Changed = true;
    }

    std::vector<TChunk> Chunks;
    size_t Tracce = 0;
    for (size_t Pos = static_cast<size_t>(Primo); Data.size() - Pos >= 8;) {
        const uint64_t Len = LeggiBE32(&Data[Pos + 4]);
        const size_t Start = Pos + 8;
        const size_t End = static_cast<size_t>(std::min<uint64_t>(Start + Len, Data.size()));
        const bool Traccia = IdUguale(Data, Pos, "MTrk");
        // A track cut short by the end of the file is rewritten with the
        // length it really has: players refuse a chunk that runs past the end.
        if (Traccia && End - Start != Len) Changed = true;
        Chunks.push_back({Pos, Start, End, Traccia});
        if (Traccia) ++Tracce;
        Pos = End;
    }

    // Tracks beyond the declared count are read by no player; a count beyond
    // the tracks present makes the player find none.
    const size_t Contate = std::min<size_t>(Dichiarate, Tracce);
    if (Contate != Dichiarate) Changed = true;
    const size_t PrimaUnita = Contate > MaxPlayerTracks ? MaxPlayerTracks - 1 : Contate;
    if (Contate > MaxPlayerTracks) Changed = true;
    const size_t Scritte = std::min(Contate, MaxPlayerTracks);

    std::vector<uint8_t> Out = {'M', 'T', 'h', 'd'};
    Out.reserve(Data.size() + Data.size() / 8 + 64);
    ScriviBE32(Out, 6);
    ScriviBE16(Out, Formato);
    ScriviBE16(Out, static_cast<uint16_t>(Scritte));
    ScriviBE16(Out, Ppq);

    TOpzioniRicostruzione Opz;
    Opz.ScartaTempo = TempoSmpte != 0;
    std::vector<TTracciaRicostruita> DaUnire;
    size_t K = 0;
    for (const TChunk& C : Chunks) {
        if (!C.Traccia) {
            Out.insert(Out.end(), Data.begin() + static_cast<ptrdiff_t>(C.Pos),
                       Data.begin() + static_cast<ptrdiff_t>(C.End));
            continue;
        }
        const size_t Indice = K++;
        const bool Unita = Indice >= PrimaUnita && Indice < Contate;
        TTracciaRicostruita T;
        if (Indice == 0 && TempoSmpte != 0) {
            const uint8_t Tempo[] = {0x00, 0xFF, 0x51, 0x03, uint8_t(TempoSmpte >> 16), uint8_t(TempoSmpte >> 8),
                                     uint8_t(TempoSmpte)};
            T.Corpo.assign(std::begin(Tempo), std::end(Tempo));
        }
        TOpzioniRicostruzione O = Opz;
        O.Registra = Unita;
        RicostruisciTraccia(Data, C.Start, C.End, O, T, Changed);
        if (!Unita) {
            AggiungiChunk(Out, T.Corpo);
            continue;
        }
        DaUnire.push_back(std::move(T));
        if (Indice + 1 == Contate) {
            AggiungiChunk(Out, UnisciTracce(DaUnire));
            DaUnire.clear();
        }
    }

    if (Changed) Data = std::move(Out);
    return Changed;
}

void TransposeMidi(std::vector<uint8_t>& Data, int Semitones)
{
    if (Data.size() < 14) Errore("File MIDI non valido");
    if (!IdUguale(Data, 0, "MThd")) Errore("Intestazione MIDI non valida");

    const uint64_t Size = Data.size();
    uint64_t Pos = 8 + uint64_t(LeggiBE32(&Data[4]));
    while (Pos + 8 <= Size) {
        if (!IdUguale(Data, static_cast<size_t>(Pos), "MTrk")) {
            // Another chunk is passed by its length, as the sanitiser and
            // the player read the file: bytes in it that look like a track
            // are not one, and transposing them would change the chunk and
            // even the headers after it.
            Pos += 8 + uint64_t(LeggiBE32(&Data[Pos + 4]));
            continue;
        }
        const uint64_t EndTraccia = Pos + 8 + LeggiBE32(&Data[Pos + 4]);
        if (EndTraccia > Size) Errore("Traccia MIDI troncata");
        const size_t End = static_cast<size_t>(EndTraccia);
        size_t P = static_cast<size_t>(Pos + 8);
        int Running = -1;
        while (P < End) {
            ReadVlqUnlimited(Data, P, End);
            if (P >= End) Errore("Evento MIDI troncato");
            const uint8_t B = Data[P];
            uint8_t Status;
            if (B < 0x80) {
                if (Running < 0) Errore("Evento MIDI senza stato");
                Status = static_cast<uint8_t>(Running);
            } else {
                Status = B;
                ++P;
                // System exclusive and meta events cancel the running status.
                Running = B >= 0xF0 ? -1 : B;
            }
            if (Status == 0xFF) {
                if (P >= End) Errore("Meta-evento MIDI troncato");
                ++P;
                const uint64_t L = ReadVlqUnlimited(Data, P, End);
                if (L > End - P) Errore("Evento MIDI oltre la traccia");
                P += static_cast<size_t>(L);
            } else if (Status == 0xF0 || Status == 0xF7) {
                const uint64_t L = ReadVlqUnlimited(Data, P, End);
                if (L > End - P) Errore("Evento MIDI oltre la traccia");
                P += static_cast<size_t>(L);
            } else if (Status < 0xF0) {
                const size_t N = DatiStato(Status);
                if (End - P < N) Errore("Dati MIDI troncati");
                const uint8_t Alto = Status & 0xF0;
                if ((Status & 0x0F) != 9 && (Alto == 0x80 || Alto == 0x90)) {
                    const int64_t Key = int64_t(Data[P]) + Semitones;
                    Data[P] = static_cast<uint8_t>(std::clamp<int64_t>(Key, 0, 127));
                }
                P += N;
            } else {
                Errore("Evento di sistema MIDI non supportato");
            }
        }
        Pos = EndTraccia;
    }
}

std::string PrepareMidi(const std::string& MidiPath, int Semitones, std::string& TempPath)
{
    TempPath.clear();
    std::vector<uint8_t> Data = LeggiFileIntero(MidiPath);
    const bool Changed = SanitizeMidi(Data);
    if (Semitones == 0 && !Changed) return MidiPath;
    if (Semitones != 0) TransposeMidi(Data, Semitones);
    TempPath = ScriviCopiaTemp(Data);
    return TempPath;
}

} // namespace kiv
