#include "arrange/kiv_player_tracciar.h"

#include <algorithm>
#include <limits>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

// The next slot of Track, every field as AggiungiEvento gives it. A slot
// past Conteggio may hold an old event: it is reset whole.
TEvR& Accoda(TTracciaR& Track, int64_t Tick, int32_t Priority)
{
    if (Track.Conteggio < 0) Track.Conteggio = 0;
    const size_t N = static_cast<size_t>(Track.Conteggio);
    if (N >= Track.Eventi.size()) Track.Eventi.resize(std::max<size_t>(64, N * 2));
    TEvR& E = Track.Eventi[N];
    E.Tick = Tick;
    E.Sequenza = Track.Conteggio;
    E.Priorita = Priority;
    E.Canale = -1;
    E.Tipo = 0;
    E.Nota = 0;
    E.Cancellato = false;
    E.Dati.clear();
    ++Track.Conteggio;
    return E;
}

enum class TFineTraccia { Pulita, Danneggiata, TroppiEventi };

// One track body. Reading stops at the end of track, at the end of the
// bytes, or at the first damaged event (what came before it stays).
TFineTraccia LeggiTracciaR(const uint8_t* Body, size_t Size, TTracciaR& T, size_t& Totale)
{
    TLettoreByte S{Body, Size, 0};
    int64_t Tick = 0;
    uint8_t Running = 0;
    TFineTraccia Fine = TFineTraccia::Pulita;
    // Room for a track of three-byte events at once (spare entries are
    // allowed), never more than the cap.
    T.Eventi.resize(std::min(Size / 3 + 1, MaxEventiSmfR + 1 - std::min(Totale, MaxEventiSmfR)));
    const auto Danno = [&] { Fine = TFineTraccia::Danneggiata; };

    while (S.Rimasti() > 0) {
        uint32_t Delta;
        if (!LeggiVLQ(S, Delta)) { Danno(); break; }
        Tick += Delta;
        uint8_t B;
        if (!S.LeggiByte(B)) { Danno(); break; }

        uint8_t Stato;
        uint8_t D1 = 0;
        bool HaD1 = false;
        if (B >= 0x80) {
            Stato = B;
            // Meta and system events leave the running status alone.
            if (B < 0xF0) Running = B;
        } else {
            if (Running == 0) { Danno(); break; }
            Stato = Running;
            D1 = B;
            HaD1 = true;
        }

        if (Stato >= 0xF0) {
            uint8_t TipoMeta = 0;
            uint32_t Len;
            if (Stato == 0xFF && !S.LeggiByte(TipoMeta)) { Danno(); break; }
            if (!LeggiVLQ(S, Len)) { Danno(); break; }
            if (Len > S.Rimasti()) {
                // Cut to what is there; the event is kept with its true length.
                Len = static_cast<uint32_t>(S.Rimasti());
                Danno();
            }
            if (Stato == 0xFF && TipoMeta == 0x2F) {
                S.Posizione += Len;
                break;
            }
            if (Totale >= MaxEventiSmfR) return TFineTraccia::TroppiEventi;
            TEvR& E = Accoda(T, Tick, 1);
            E.Dati.reserve(size_t(Len) + 6);
            E.Dati.push_back(Stato);
            if (Stato == 0xFF) E.Dati.push_back(TipoMeta);
            ScriviVLQ(E.Dati, Len);
            E.Dati.insert(E.Dati.end(), S.Dati + S.Posizione, S.Dati + S.Posizione + Len);
            S.Posizione += Len;
            ++Totale;
            continue;
        }

        // A channel message. A data byte with its top bit set is not MIDI:
        // written back, any other reader would take it for a status.
        if (!HaD1 && !S.LeggiByte(D1)) { Danno(); break; }
        if (D1 >= 0x80) { Danno(); break; }
        const uint8_t Alto = Stato & 0xF0;
        const bool DueDati = Alto != 0xC0 && Alto != 0xD0;
        uint8_t D2 = 0;
        if (DueDati && (!S.LeggiByte(D2) || D2 >= 0x80)) { Danno(); break; }
        if (Totale >= MaxEventiSmfR) return TFineTraccia::TroppiEventi;
        TEvR& E = Accoda(T, Tick, 1);
        if (DueDati)
            E.Dati.assign({Stato, D1, D2});
        else
            E.Dati.assign({Stato, D1});
        E.Canale = Stato & 0x0F;
        if (Alto == 0x90 || Alto == 0x80) {
            E.Tipo = (Alto == 0x90 && D2 > 0) ? 1 : 2;
            E.Nota = D1;
        }
        ++Totale;
    }
    T.TickFine = Tick;
    return Fine;
}

} // namespace

void AggiungiEvento(TTracciaR& Track, int64_t Tick, int32_t Priority, std::span<const uint8_t> Bytes)
{
    TEvR& E = Accoda(Track, Tick, Priority);
    E.Dati.assign(Bytes.begin(), Bytes.end());
}

void CodificaVlq(TByteArr& Out, uint32_t Value)
{
    Out.clear();
    ScriviVLQ(Out, Value);
}

bool EventoPrecede(const TEvR& A, const TEvR& B)
{
    if (A.Tick != B.Tick) return A.Tick < B.Tick;
    if (A.Priorita != B.Priorita) return A.Priorita < B.Priorita;
    return A.Sequenza < B.Sequenza;
}

void OrdinaTraccia(TEvArr& Events, int32_t Count)
{
    const size_t N = std::min<size_t>(Events.size(), Count < 0 ? 0 : static_cast<size_t>(Count));
    if (N < 2) return;
    std::stable_sort(Events.begin(), Events.begin() + static_cast<ptrdiff_t>(N), EventoPrecede);
}

bool LeggiSmfMemoria(const uint8_t* Data, size_t Size, uint16_t& Format, uint16_t& Division, TTracceR& Tracks,
                     TLetturaSmfR* Esito)
{
    Tracks.clear();
    Format = 1;
    Division = 480;
    TLetturaSmfR Letto;
    if (Esito) *Esito = Letto;
    try {
        TIntestazioneMidi H;
        if (!LeggiIntestazioneMidi(Data, Size, H)) return false;
        Format = H.Formato;
        Division = H.Division;
        if (Division == 0 || (Division & 0x8000)) return false;

        size_t Totale = 0;
        bool Troppi = false;
        PercorriChunk(Data, Size, H, H.NumTracce, [&](const TChunkLetto& C) {
            if (Troppi) return;
            if (!C.Traccia) {
                ++Letto.ChunkEstranei;
                return;
            }
            // Appended first, so an empty chunk is an empty track.
            TTracciaR& T = Tracks.emplace_back();
            switch (LeggiTracciaR(C.Corpo, C.Lunghezza, T, Totale)) {
            case TFineTraccia::Pulita: break;
            case TFineTraccia::Danneggiata: ++Letto.TracceDanneggiate; break;
            case TFineTraccia::TroppiEventi: Troppi = true; break;
            }
        });
        if (Esito) *Esito = Letto;
        if (Troppi) {
            Tracks.clear();
            return false;
        }
        return !Tracks.empty();
    } catch (...) {
        Tracks.clear();
        return false;
    }
}

bool LeggiSmf(const std::string& Path, uint16_t& Format, uint16_t& Division, TTracceR& Tracks, TLetturaSmfR* Esito)
{
    Tracks.clear();
    Format = 1;
    Division = 480;
    if (Esito) *Esito = TLetturaSmfR{};
    if (Path.empty()) return false;
    std::vector<uint8_t> Bytes;
    if (!LeggiFileBinario(Path, Bytes)) return false;
    return LeggiSmfMemoria(Bytes.data(), Bytes.size(), Format, Division, Tracks, Esito);
}

void ScriviTracciaSmf(TByteArr& Stream, const TTracciaR& Track)
{
    const size_t Inizio = Stream.size();
    Stream.insert(Stream.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
    // The writer trusts no count beyond the events there are.
    const size_t N = EventiInUso(Track);
    int64_t Posizione = 0;
    const auto Delta = [&](int64_t Tick) {
        const int64_t D = std::max<int64_t>(0, Tick - Posizione);
        // ScriviVLQ refuses anything above MaxVLQ.
        ScriviVLQ(Stream, static_cast<uint32_t>(std::min<int64_t>(D, std::numeric_limits<uint32_t>::max())));
        Posizione += D;
    };
    for (size_t I = 0; I < N; ++I) {
        const TEvR& E = Track.Eventi[I];
        // An event without bytes would leave a bare delta, damaging the rest.
        if (E.Cancellato || E.Dati.empty()) continue;
        Delta(E.Tick);
        Stream.insert(Stream.end(), E.Dati.begin(), E.Dati.end());
    }
    Delta(Track.TickFine);
    Stream.insert(Stream.end(), {0xFF, 0x2F, 0x00});
    const size_t Lunghezza = Stream.size() - Inizio - 8;
    if (Lunghezza > std::numeric_limits<uint32_t>::max())
        throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
    for (int K = 0; K < 4; ++K) Stream[Inizio + 4 + K] = static_cast<uint8_t>(Lunghezza >> (24 - 8 * K));
}

TByteArr ComponiSmf(uint16_t Division, const TTracceR& Tracks, const TTracciaR& NewTrack)
{
    // The track count is a 16-bit field of the header.
    if (Tracks.size() + 1 > std::numeric_limits<uint16_t>::max())
        throw EKivErrore(Traduci("Valore MIDI troppo grande per essere scritto"));
    size_t Stima = 14;
    for (const TTracciaR& T : Tracks) Stima += 12 + size_t(std::max(T.Conteggio, 0)) * 4;
    TByteArr Out;
    Out.reserve(Stima + 12 + size_t(std::max(NewTrack.Conteggio, 0)) * 4);
    const size_t NumTracce = Tracks.size() + 1;
    const uint8_t Intestazione[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1,
                                      uint8_t(NumTracce >> 8), uint8_t(NumTracce), uint8_t(Division >> 8),
                                      uint8_t(Division)};
    Out.assign(Intestazione, Intestazione + 14);
    for (const TTracciaR& T : Tracks) ScriviTracciaSmf(Out, T);
    ScriviTracciaSmf(Out, NewTrack);
    return Out;
}

bool ScriviSmf(const std::string& Path, uint16_t Division, const TTracceR& Tracks, const TTracciaR& NewTrack,
               const TGuastoScrittura& Guasto)
{
    try {
        const TByteArr Bytes = ComponiSmf(Division, Tracks, NewTrack);
        // Written beside Path and renamed over it: Path is never deleted or
        // cut first, so a failed write leaves the song as it was.
        ScriviFileAtomico(Path, std::string(Bytes.begin(), Bytes.end()), Guasto);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace kiv
