/*
 * Reads the notes of a MIDI file and picks the channel that most likely carries the melody.
 * RilevaCanaleMelodia rules out drums, guitars and basses, then CanaleMelodia takes the highest
 * channel on average and accepts it if it plays mostly one note at a time. If that gives no
 * answer, a well-filled fourth channel is used. Reading failures do not throw out of LeggiNote;
 * they come back as false there and as -1 from CanaleMelodia. Nothing is kept between calls.
 */
#include "arrange/kiv_player_midianalysis.h"

#include <algorithm>
#include <array>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_tracce.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;

// One track body in memory; every read checks what is left.
struct TCorpo {
    // Borrowed, not owned: the file buffer in LeggiNote has to outlive this view.
    const uint8_t* Dati;
    size_t Size;
    size_t Pos = 0;

    bool Byte(uint8_t& B)
    {
        if (Pos >= Size) return false;
        B = Dati[Pos++];
        return true;
    }
    // A quantity of any length; the low 32 bits are kept.
    bool Vlq(uint32_t& V)
    {
        V = 0;
        uint8_t B;
        do {
            if (!Byte(B)) return false;
            // Seven bits per byte, highest first: 0x83 0x60 gives 3 * 128 + 96 = 480.
            V = (V << 7) | (B & 0x7F);
        } while (B & 0x80);
        return true;
    }
    // Stops at the end of the body, so Pos cannot pass Size and the subtraction cannot wrap.
    void Salta(uint32_t N) { Pos += std::min<size_t>(N, Size - Pos); }
};

constexpr int32_t Nessuna = -1;

// Appends one track's notes to Notes, where Conta is the number in use and the rest is spare room.
// Open notes are tracked per call, so a note-off does not close a note of another track. Truncated
// data ends the track and keeps what was read so far.
void NoteTraccia(TCorpo C, TNoteMidiIntArray& Notes, size_t& Conta)
{
    // Index of the open note per channel and key.
    std::array<std::array<int64_t, 128>, 16> Aperta;
    for (auto& R : Aperta) R.fill(Nessuna);
    int64_t Tick = 0;
    uint8_t Running = 0;

    const auto Accoda = [&](const TNotaMidiInt& N) {
        // Grows by doubling, at least 256 entries.
        if (Conta == Notes.size()) Notes.resize(std::max<size_t>(256, Notes.size() * 2));
        Notes[Conta++] = N;
    };

    while (C.Pos < C.Size) {
        uint32_t Delta;
        if (!C.Vlq(Delta)) return;
        Tick += Delta;
        uint8_t B;
        if (!C.Byte(B)) return;

        uint8_t Stato;
        uint8_t D1 = 0, D2 = 0;
        if (B < 0x80) {
            Stato = Running;
            D1 = B;
            const uint8_t Alto = Running & 0xF0;
            // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other
            // channel messages two. Reading the wrong number would shift everything after it.
            if (Running == 0 || (Alto != 0xC0 && Alto != 0xD0))
                if (!C.Byte(D2)) return;
            if (Running == 0) continue;  // data without a status: read and ignored
        } else if (B == 0xFF) {
            uint8_t Tipo;
            uint32_t Len;
            if (!C.Byte(Tipo) || !C.Vlq(Len)) return;
            C.Salta(Len);
            if (Tipo == 0x2F) return;
            continue;
        } else if (B >= 0xF0) {
            uint32_t Len;
            if (!C.Vlq(Len)) return;
            C.Salta(Len);
            continue;
        } else {
            Stato = B;
            // Meta and system events leave Running as it is, so data bytes after them continue
            // under the last channel status.
            Running = B;
            const uint8_t Alto = B & 0xF0;
            if (!C.Byte(D1)) return;
            if (Alto != 0xC0 && Alto != 0xD0 && !C.Byte(D2)) return;
        }

        const uint8_t Alto = Stato & 0xF0;
        const int Ch = Stato & 0x0F;
        const int Key = D1 & 0x7F;
        int64_t& Open = Aperta[Ch][Key];
        if (Alto == 0x90 && D2 > 0) {
            // A key struck again closes the note it was still playing.
            if (Open != Nessuna) Notes[static_cast<size_t>(Open)].Fine = Tick;
            TNotaMidiInt N;
            N.Inizio = Tick;
            // Stays -1 when no note-off follows; readers of the list have to handle that, as
            // CanaleMelodia does.
            N.Fine = -1;
            N.Canale = static_cast<uint8_t>(Ch);
            N.Nota = static_cast<uint8_t>(Key);
            N.Velocita = D2;
            Open = static_cast<int64_t>(Conta);
            Accoda(N);
        } else if (Alto == 0x80 || Alto == 0x90) {
            if (Open != Nessuna) {
                Notes[static_cast<size_t>(Open)].Fine = Tick;
                Open = Nessuna;
            }
        }
    }
}

} // namespace

bool LeggiNote(const std::string& Path, TNoteMidiIntArray& Notes, uint16_t& Division)
{
    Notes.clear();
    Division = 480;
    if (Path.empty()) return false;
    try {
        std::vector<uint8_t> Dati;
        if (!LeggiFileBinario(Path, Dati)) return false;
        TIntestazioneMidi H;
        if (!LeggiIntestazioneMidi(Dati.data(), Dati.size(), H)) return false;
        // With the top bit set the division counts SMPTE frames, not ticks per quarter, so 480 is
        // used instead, as for zero.
        Division = (H.Division == 0 || (H.Division & 0x8000)) ? 480 : H.Division;

        size_t Conta = 0;
        PercorriChunk(Dati.data(), Dati.size(), H, H.NumTracce, [&](const TChunkLetto& C) {
            // Chunks other than tracks are not MIDI: passed over.
            if (C.Traccia) NoteTraccia(TCorpo{C.Corpo, C.Lunghezza}, Notes, Conta);
        });
        // Cuts off the spare room. Notes are in track order, so they are not sorted by time across
        // tracks.
        Notes.resize(Conta);
        return true;
    } catch (...) {
        Notes.clear();
        return false;
    }
}

bool CanaleInLista(uint8_t Channel, const std::vector<int32_t>& List)
{
    return std::find(List.begin(), List.end(), static_cast<int32_t>(Channel)) != List.end();
}

int32_t CanaleMelodia(const std::string& Path, const std::vector<int32_t>& Candidates)
{
    if (Candidates.size() < 2) return -1;
    TNoteMidiIntArray Notes;
    uint16_t Division = 480;
    if (!LeggiNote(Path, Notes, Division) || Notes.empty()) return -1;

    std::array<int64_t, 16> Conta{};
    std::array<int64_t, 16> Somma{};
    int64_t FineMassima = 0;
    for (TNotaMidiInt& N : Notes) {
        // A note never closed (or of no length) lasts a quarter note.
        if (N.Fine <= N.Inizio) N.Fine = N.Inizio + Division;
        if (N.Canale == CanaleBatteria || !CanaleInLista(N.Canale, Candidates)) continue;
        ++Conta[N.Canale];
        Somma[N.Canale] += N.Nota;
        FineMassima = std::max(FineMassima, N.Fine);
    }

    int Voci = 0;
    int Scelto = -1;
    double MediaScelta = 0.0;
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (Conta[Ch] < 8) continue;
        ++Voci;
        const double Media = static_cast<double>(Somma[Ch]) / static_cast<double>(Conta[Ch]);
        // The comparison is strict, so on equal averages the lower channel stays.
        if (Scelto < 0 || Media > MediaScelta) {
            Scelto = Ch;
            MediaScelta = Media;
        }
    }
    // Being highest means little without a second voice to compare with. The count of voices is
    // tested first, so Scelto is not used as an index while it is -1.
    if (Voci < 2 || Conta[Scelto] < 32) return -1;

    // Monophony on a grid of sixteenths, coarser for a very long song.
    int64_t Cella = std::max<int64_t>(1, Division / 4);
    // At 480 ticks per quarter, a song of 96000000 ticks would need 800001 cells of 120; it gets
    // cells of 241 ticks and 398341 of them.
    if (FineMassima / Cella + 1 > 400000) Cella = FineMassima / 400000 + 1;
    const int64_t NumCelle = FineMassima / Cella + 1;
    // Notes per cell as a difference array: only "none", "one" and "more"
    // matter, so the count need not stop at 255 cell by cell.
    std::vector<int32_t> Diff(static_cast<size_t>(NumCelle) + 1, 0);
    for (const TNotaMidiInt& N : Notes) {
        if (N.Canale != Scelto) continue;
        // Rounding up counts a note in the cells whose first tick it covers, so a small overlap
        // between two tied notes often goes unseen. With cells of 120, a note from 130 to 350
        // counts in cell 2.
        int64_t Prima = (N.Inizio + Cella - 1) / Cella;
        int64_t Ultima = (N.Fine - 1) / Cella;
        // A note too short to cover the start of a cell, such as 130 to 200, still counts in the
        // cell where it begins.
        if (Prima > Ultima) Prima = Ultima = N.Inizio / Cella;
        Ultima = std::min(Ultima, NumCelle - 1);
        if (Prima > Ultima) continue;
        ++Diff[static_cast<size_t>(Prima)];
        // Diff has one entry more than there are cells, so closing a note in the last one stays in
        // bounds.
        --Diff[static_cast<size_t>(Ultima) + 1];
    }
    int64_t Occupate = 0, Singole = 0, Corrente = 0;
    for (int64_t I = 0; I < NumCelle; ++I) {
        Corrente += Diff[static_cast<size_t>(I)];
        if (Corrente >= 1) ++Occupate;
        if (Corrente == 1) ++Singole;
    }
    if (Occupate == 0) return -1;
    // Rests are left out of the ratio: of 100 cells with sound, at least 85 must hold a single
    // note.
    return static_cast<double>(Singole) / static_cast<double>(Occupate) >= 0.85 ? Scelto : -1;
}

int32_t RilevaCanaleMelodia(const std::string& Path)
{
    std::array<int32_t, 16> PrimoProgramma;
    PrimoProgramma.fill(-1);
    TTracceMidi Tracce;
    int32_t Division = 480;
    // If the file cannot be loaded, no program is known, so nothing is ruled out but the drums and
    // the fallback count stays at 0.
    if (!CaricaTracce(Path, Tracce, Division)) Tracce.clear();
    for (const TArrayEventi& T : Tracce)
        for (const TEventoMidi& E : T)
            if (E.Stato == 0xC0 && E.Canale <= 15 && PrimoProgramma[E.Canale] < 0)
                PrimoProgramma[E.Canale] = E.Dato1;

    // Zero-based General MIDI programs: 24..31 are guitars, 32..39 basses. A channel without a
    // program change holds -1 and remains a candidate.
    const auto ChitarraOBasso = [&](int Ch) { return PrimoProgramma[Ch] >= 24 && PrimoProgramma[Ch] <= 39; };
    std::vector<int32_t> Candidati;
    for (int Ch = 0; Ch < 16; ++Ch)
        if (Ch != CanaleBatteria && !ChitarraOBasso(Ch)) Candidati.push_back(Ch);

    const int32_t Canale = CanaleMelodia(Path, Candidati);
    if (Canale >= 0 && Canale != CanaleBatteria) return Canale;

    // Many songs carry the melody on the fourth channel.
    if (ChitarraOBasso(3)) return -1;
    int64_t NoteCanale3 = 0;
    for (const TArrayEventi& T : Tracce)
        for (const TEventoMidi& E : T)
            if (E.Stato == 0x90 && E.Canale == 3 && E.Dato2 > 0) ++NoteCanale3;
    return NoteCanale3 >= 32 ? 3 : -1;
}

} // namespace kiv
