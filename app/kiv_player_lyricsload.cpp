#include "app/kiv_player_lyricsload.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>
#include <vector>

#include "app/kiv_player_lyricsmlive.h"
#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

constexpr uint64_t MinFile = 14;

int32_t LimitaTick(int64_t Tick)
{
    return static_cast<int32_t>(std::clamp<int64_t>(Tick, 0, std::numeric_limits<int32_t>::max()));
}

// The song's bytes through the model's one reader: a regular file within its
// cap, never a FIFO or a device that took the name.
bool ApriFile(const std::string& Path, std::vector<uint8_t>& Dati)
{
    if (Path.empty() || !LeggiFileBinario(Path, Dati)) return false;
    return Dati.size() >= MinFile;
}

uint32_t BE32(const uint8_t* P)
{
    return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

[[noreturn]] void Guasto(const char* Testo) { throw EKivErrore(Traduci(Testo)); }

// What one track gives; merged into the song only when the track is whole.
struct TRaccolta {
    TLyricEvents Testi;      // lyric meta events
    TLyricEvents TestiAlt;   // text meta events, the fallback
    bool TestoVisto = false; // a lyric meta event, even a refused one
};

// The walk of one track body, [Inizio, Fine) of the file.
class TTrackWalk {
public:
    TTrackWalk(const std::vector<uint8_t>& Dati, uint64_t Inizio, uint64_t Fine, TRaccolta& R, TNoteTicks& Note)
        : D_(Dati.data()), Pos_(Inizio), Fine_(Fine), R_(R), Note_(Note)
    {
    }

    void Percorri()
    {
        while (Pos_ < Fine_) {
            Tick_ += ReadVarLen();
            // A delta with nothing after it closes the track.
            if (Pos_ >= Fine_) return;
            uint8_t Stato = ReadTrackByte();
            bool HaDato = false;
            if (Stato < 0x80) {
                // Running status: meta and system events leave it alone, as
                // the song model reads it.
                if (Corrente_ == 0) Guasto("Stato MIDI mancante");
                HaDato = true;
                Stato = Corrente_;
            } else if (Stato < 0xF0) {
                Corrente_ = Stato;
            }

            if (Stato == 0xFF) {
                const uint8_t Tipo = ReadTrackByte();
                const uint32_t Len = ReadVarLen();
                if (Len > Fine_ - Pos_) Guasto("Meta-evento MIDI oltre la traccia");
                if (Tipo == 0x05 || Tipo == 0x01) {
                    const std::string Testo(reinterpret_cast<const char*>(D_ + Pos_), Len);
                    if (Tipo == 0x05) {
                        AddLyricEvent(R_.Testi, Tick_, Testo);
                        R_.TestoVisto = true;
                    } else {
                        AddLyricEvent(R_.TestiAlt, Tick_, Testo);
                    }
                }
                Pos_ += Len;
            } else if (Stato == 0xF0 || Stato == 0xF7) {
                const uint32_t Len = ReadVarLen();
                if (Len > Fine_ - Pos_) Guasto("Evento oltre la traccia MIDI");
                Pos_ += Len;
            } else if (Stato < 0xF0) {
                if (!HaDato) ReadTrackByte();
                const uint8_t Alto = Stato & 0xF0;
                if (Alto != 0xC0 && Alto != 0xD0) {
                    const uint8_t Dato2 = ReadTrackByte();
                    if (Alto == 0x90 && Dato2 > 0) AddNoteTick(Stato & 0x0F, Tick_);
                }
            } else {
                Guasto("Evento di sistema MIDI non supportato");
            }
        }
    }

private:
    uint8_t ReadTrackByte()
    {
        if (Pos_ >= Fine_) Guasto("Evento MIDI troncato");
        return D_[Pos_++];
    }

    // At most four bytes: a longer quantity is damage, not a number.
    uint32_t ReadVarLen()
    {
        uint32_t V = 0;
        for (int N = 0; N < 4; ++N) {
            const uint8_t B = ReadTrackByte();
            V = (V << 7) | (B & 0x7F);
            if ((B & 0x80) == 0) return V;
        }
        Guasto("Evento MIDI troncato");
    }

    void AddNoteTick(int Canale, int64_t Tick) { Note_[static_cast<size_t>(Canale)].push_back(LimitaTick(Tick)); }

    const uint8_t* D_;
    uint64_t Pos_;
    const uint64_t Fine_;
    TRaccolta& R_;
    TNoteTicks& Note_;
    int64_t Tick_ = 0;
    uint8_t Corrente_ = 0;  // running status; 0 until a channel status is met
};

void SortNoteTicks(TLyricTickArr& Ticks)
{
    std::sort(Ticks.begin(), Ticks.end());
    Ticks.erase(std::unique(Ticks.begin(), Ticks.end()), Ticks.end());
    Ticks.shrink_to_fit();
}

void Accoda(TLyricEvents& A, TLyricEvents& B)
{
    A.insert(A.end(), std::make_move_iterator(B.begin()), std::make_move_iterator(B.end()));
}

} // namespace

void AddLyricEvent(TLyricEvents& List, int64_t Tick, const std::string& Text)
{
    if (Text.empty()) return;
    size_t I = 0;
    while (I < Text.size() && static_cast<uint8_t>(Text[I]) <= 0x20) ++I;
    // "%" lines are comments of some karaoke editors, not lyrics.
    if (I < Text.size() && Text[I] == '%') return;
    List.push_back({LimitaTick(Tick), Text});
}

void SortLyricEvents(TLyricEvents& List)
{
    std::stable_sort(List.begin(), List.end(),
                     [](const TLyricEvent& A, const TLyricEvent& B) { return A.Tick < B.Tick; });
}

bool LeggiTestiMidi(const std::string& Path, TMidiLyricsLetti& Out)
{
    Out = TMidiLyricsLetti{};
    std::vector<uint8_t> Dati;
    if (!ApriFile(Path, Dati)) return false;
    if (!std::equal(Dati.begin(), Dati.begin() + 4, "MThd")) return false;

    const uint64_t Size = Dati.size();
    if ((Dati[12] & 0x80) == 0) Out.Division = (int32_t(Dati[12]) << 8) | Dati[13];

    TLyricEvents Testi, TestiAlt;
    bool TestoVisto = false;
    uint64_t Pos = uint64_t(BE32(Dati.data() + 4)) + 8;
    try {
        while (Pos + 8 <= Size) {
            const uint8_t* Id = Dati.data() + Pos;
            if (Id[0] != 'M' || Id[1] != 'T' || Id[2] != 'r' || Id[3] != 'k') {
                // Foreign bytes: look for the next track one byte further on.
                ++Pos;
                continue;
            }
            const uint64_t Inizio = Pos + 8;
            const uint64_t Fine = Inizio + BE32(Id + 4);
            // A track claiming more than the file holds ends the scan; the
            // tracks before it count.
            if (Fine > Size) break;
            TRaccolta R;
            try {
                TTrackWalk(Dati, Inizio, Fine, R, Out.NoteTicks).Percorri();
            } catch (...) {
                // Only the damaged track's lyrics go; its note ticks and the
                // sign of lyric events already met stay.
                TestoVisto = TestoVisto || R.TestoVisto;
                throw;
            }
            TestoVisto = TestoVisto || R.TestoVisto;
            Accoda(Testi, R.Testi);
            Accoda(TestiAlt, R.TestiAlt);
            Pos = Fine;
        }
    } catch (const std::exception& E) {
        // Never shown: the song plays with the lyrics read so far.
        DebugLog(std::string("LoadMidiLyrics: ") + E.what());
    }

    Out.Events = std::move(Testi);
    if (!TestoVisto) {
        TSillabeMLive Sillabe;
        uint16_t DivMLive = 0;
        // The bytes already read: the path is not opened a second time.
        if (CaricaSillabeMLiveMemoria(Dati.data(), Dati.size(), Sillabe, DivMLive)) {
            for (const TSillabaMLive& S : Sillabe) AddLyricEvent(Out.Events, S.Tick, S.Testo);
            Out.FromMLive = true;
            if (DivMLive != 0) Out.Division = DivMLive;
        } else if (!TestiAlt.empty()) {
            Out.Events = std::move(TestiAlt);
        }
    }

    for (TLyricTickArr& T : Out.NoteTicks) SortNoteTicks(T);
    SortLyricEvents(Out.Events);
    return true;
}

} // namespace kiv
