/*
 * Turns the tags at either end of an MP3 file into timed lyric lines. CaricaTestiId3 first reads
 * the start of the file: LeggiId3v2SyltDati walks the frames, DatiFrame strips a candidate's extra
 * leading bytes and LeggiSylt reads its entries. Only when that yields no line is the end of the
 * file read, where LeggiLyrics3Dati locates the lyrics field and LeggiTestoLrc parses its text. No
 * state is shared between calls; buffers and line lists are passed along, and the two parsers
 * clear the list they fill. The functions ending in Dati take bytes in memory, so they work
 * without a file.
 */
#include "app/kiv_player_id3lyrics.h"

#include <algorithm>
#include <cstring>

#include "model/kiv_player_midifile.h"
#include "platform/kiv_player_codifica.h"

namespace kiv {

namespace {

// Three bytes of "ID3", two of version, one of flags and four of size; the size field does not
// count these ten.
constexpr size_t TestaTag = 10;

// ID3v2.3 frame format flags (second flag byte).
constexpr uint8_t V3Compresso = 0x80;
// The same bit changes meaning with the version: 0x40 is encryption here but grouping in ID3v2.4,
// so the version must be known before a mask is tested.
constexpr uint8_t V3Cifrato = 0x40;
constexpr uint8_t V3Gruppo = 0x20;
// ID3v2.4 frame format flags (second flag byte).
constexpr uint8_t V4Gruppo = 0x40;
constexpr uint8_t V4Compresso = 0x08;
constexpr uint8_t V4Cifrato = 0x04;
constexpr uint8_t V4Unsync = 0x02;
constexpr uint8_t V4Lunghezza = 0x01;

// Removes control bytes as well as spaces, so the line break that a SYLT entry may carry at its
// start does not reach the display.
std::string Rifila(const std::string& S)
{
    size_t A = 0, B = S.size();
    while (A < B && uint8_t(S[A]) <= 0x20) ++A;
    while (B > A && uint8_t(S[B - 1]) <= 0x20) --B;
    return S.substr(A, B - A);
}

// Takes no length: the caller must already know that as many bytes as Testo holds can be read at
// P.
bool Uguale(const uint8_t* P, const char* Testo) { return std::memcmp(P, Testo, std::strlen(Testo)) == 0; }

// Expects a code point up to 0x10FFFF that is no surrogate, which Utf16InUtf8 ensures. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AggiungiUtf8(std::string& Out, uint32_t C)
{
    if (C < 0x80) {
        Out += char(C);
    } else if (C < 0x800) {
        Out += char(0xC0 | (C >> 6));
        Out += char(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
        Out += char(0xE0 | (C >> 12));
        Out += char(0x80 | ((C >> 6) & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    } else {
        Out += char(0xF0 | (C >> 18));
        Out += char(0x80 | ((C >> 12) & 0x3F));
        Out += char(0x80 | ((C >> 6) & 0x3F));
        Out += char(0x80 | (C & 0x3F));
    }
}

// UTF-16 units of the whole pairs of [P, P + Len) as UTF-8; a surrogate
// without its partner becomes U+FFFD.
std::string Utf16InUtf8(const uint8_t* P, size_t Len, bool BigEndian)
{
    std::string Out;
    // Integer division leaves out an odd last byte.
    const size_t Unita = Len / 2;
    auto U = [&](size_t I) -> uint32_t {
        return BigEndian ? (uint32_t(P[2 * I]) << 8) | P[2 * I + 1] : (uint32_t(P[2 * I + 1]) << 8) | P[2 * I];
    };
    for (size_t I = 0; I < Unita; ++I) {
        const uint32_t C = U(I);
        if (C >= 0xD800 && C < 0xDC00 && I + 1 < Unita) {
            const uint32_t D = U(I + 1);
            if (D >= 0xDC00 && D < 0xE000) {
                AggiungiUtf8(Out, 0x10000 + ((C - 0xD800) << 10) + (D - 0xDC00));
                ++I;
                continue;
            }
        }
        AggiungiUtf8(Out, C >= 0xD800 && C < 0xE000 ? 0xFFFD : C);
    }
    return Out;
}

bool Utf16(uint8_t E) { return E == 1 || E == 2; }

// Start of the terminator of a text at Pos: a zero pair at an even distance
// for UTF-16, a zero byte otherwise; -1 when none.
ptrdiff_t TrovaTerminatore(const std::vector<uint8_t>& D, size_t Pos, uint8_t E)
{
    if (Utf16(E)) {
        // Steps by whole units. In the little-endian bytes 41 00 00 00 a bytewise search would
        // find a zero pair at 1, in the middle of the letter; this one finds the terminator at 2.
        for (size_t I = Pos; I + 1 < D.size(); I += 2)
            if (D[I] == 0 && D[I + 1] == 0) return ptrdiff_t(I);
        return -1;
    }
    for (size_t I = Pos; I < D.size(); ++I)
        if (D[I] == 0) return ptrdiff_t(I);
    return -1;
}

std::string DecodificaTestoId3(const uint8_t* P, size_t Len, uint8_t E)
{
    if (Len == 0) return {};
    if (Utf16(E)) {
        // A byte order mark overrides the encoding byte and is dropped from the text. Without one,
        // encoding 1 is read as little-endian and encoding 2 as big-endian.
        bool Big = E == 2;
        if (Len > 1 && P[0] == 0xFF && P[1] == 0xFE) {
            Big = false;
            P += 2, Len -= 2;
        } else if (Len > 1 && P[0] == 0xFE && P[1] == 0xFF) {
            Big = true;
            P += 2, Len -= 2;
        }
        return Utf16InUtf8(P, Len, Big);
    }
    const std::string Grezzo(reinterpret_cast<const char*>(P), Len);
    // Encoding 3 is UTF-8 already and passes unchanged; the single-byte text is read as
    // Windows-1252, which has printable characters in most of 0x80..0x9F.
    return E == 3 ? Grezzo : Cp1252InUtf8(Grezzo);
}

bool MLive(const std::vector<uint8_t>& D)
{
    static const uint8_t Firma[] = {0x00, 0x00, 'X', 'X', 'X', 0x02, 0x01};
    // Seven signature bytes, sixteen of text and a closing zero make the 24 checked here. The size
    // test comes first because the later ones index the data directly. In this layout the value 2
    // stands at index 5, not at 4 as in an ordinary frame.
    return D.size() >= 24 && std::equal(std::begin(Firma), std::end(Firma), D.begin()) &&
           Uguale(D.data() + 7, "Sincro by M-live") && D[23] == 0;
}

// The data of one SYLT frame as LeggiSylt wants it, or false when the
// frame's format flags leave it unreadable (compressed, encrypted).
bool DatiFrame(int Versione, bool TagUnsync, uint8_t Formato, const uint8_t* P, size_t Size,
               std::vector<uint8_t>& Out)
{
    // Number of bytes between the frame header and the real data: one for a group identifier, four
    // for a data length, so 5 when an ID3v2.4 frame has both.
    size_t Salta = 0;
    bool Unsync = false;
    if (Versione == 3) {
        if (Formato & (V3Compresso | V3Cifrato)) return false;
        if (Formato & V3Gruppo) Salta = 1;
    } else if (Versione == 4) {
        if (Formato & (V4Compresso | V4Cifrato)) return false;
        // In ID3v2.4 unsynchronisation is per frame; the tag flag sets it for all.
        Unsync = TagUnsync || (Formato & V4Unsync);
        if (Formato & V4Gruppo) Salta += 1;
        if (Formato & V4Lunghezza) Salta += 4;
    }
    Out = Unsync ? RimuoviUnsync(P, Size) : std::vector<uint8_t>(P, P + Size);
    // A frame with nothing beyond the extra bytes is refused, which also keeps the erase below
    // within the buffer.
    if (Salta >= Out.size()) return false;
    Out.erase(Out.begin(), Out.begin() + ptrdiff_t(Salta));
    return true;
}

// Value of N ASCII digits at Pos of [0, Size); false when out of range or
// not all digits.
bool LeggiCifre(const uint8_t* D, size_t Size, size_t Pos, size_t N, size_t& Valore)
{
    // Compares N with the room left instead of adding it to Pos, so a large value can't wrap
    // around.
    if (Pos > Size || N > Size - Pos) return false;
    Valore = 0;
    for (size_t I = 0; I < N; ++I) {
        const uint8_t C = D[Pos + I];
        if (C < '0' || C > '9') return false;
        Valore = Valore * 10 + size_t(C - '0');
    }
    return true;
}

bool ConfrontaTesto(const uint8_t* D, size_t Size, size_t Pos, const char* Testo)
{
    const size_t N = std::strlen(Testo);
    return Pos <= Size && N <= Size - Pos && std::memcmp(D + Pos, Testo, N) == 0;
}

} // namespace

uint32_t SyncSafeInt(const uint8_t* P)
{
    // The top bit of each byte is ignored: 00 00 02 01 gives 2 * 128 + 1 = 257, and the largest
    // result is 2^28 - 1. Four bytes must be readable at P.
    return (uint32_t(P[0] & 0x7F) << 21) | (uint32_t(P[1] & 0x7F) << 14) | (uint32_t(P[2] & 0x7F) << 7) |
           uint32_t(P[3] & 0x7F);
}

uint32_t BigEndianInt(const uint8_t* P)
{
    return (uint32_t(P[0]) << 24) | (uint32_t(P[1]) << 16) | (uint32_t(P[2]) << 8) | uint32_t(P[3]);
}

std::vector<uint8_t> RimuoviUnsync(const uint8_t* Data, size_t Size)
{
    std::vector<uint8_t> Out;
    Out.reserve(Size);
    for (size_t I = 0; I < Size; ++I) {
        // The byte before in the input decides, so FF 00 00 keeps its second zero.
        if (Data[I] == 0x00 && I > 0 && Data[I - 1] == 0xFF) continue;
        Out.push_back(Data[I]);
    }
    return Out;
}

bool LeggiSylt(const std::vector<uint8_t>& D, TId3LyricLines& Lines)
{
    Lines.clear();
    // Encoding, three language bytes, time format and content type fill indexes 0 to 5, and the
    // descriptor starts at 6.
    if (D.size() <= 5) return false;
    const bool Variante = MLive(D);
    // Time format 2 means milliseconds. Other formats are refused because the times are stored in
    // the lines without conversion.
    if (D[4] != 2 && !Variante) return false;
    uint8_t E = D[0];
    // An unknown encoding is treated as single-byte text, with a one-byte terminator.
    if (E > 3) E = 0;
    const size_t LungTerm = Utf16(E) ? 2 : 1;
    const ptrdiff_t Descrittore = TrovaTerminatore(D, 6, E);
    if (Descrittore < 0) return false;
    size_t P = size_t(Descrittore) + LungTerm;
    while (P < D.size()) {
        const ptrdiff_t T = TrovaTerminatore(D, P, E);
        // A cut-off entry, here or in its time below, ends the reading but keeps the lines already
        // found.
        if (T < 0) break;
        std::string Testo = DecodificaTestoId3(D.data() + P, size_t(T) - P, E);
        P = size_t(T) + LungTerm;
        if (D.size() - P < 4) break;
        const uint32_t Tempo = BigEndianInt(D.data() + P);
        P += 4;
        Testo = Rifila(Testo);
        // The time has been consumed before an empty text is skipped, so the next entry still
        // starts at the right byte. Times of 0x80000000 and above don't fit the signed field and
        // become 0.
        if (!Testo.empty()) Lines.push_back({Tempo >= 0x80000000u ? 0 : int32_t(Tempo), std::move(Testo)});
    }
    return !Lines.empty();
}

TId3LyricLines LeggiId3v2SyltDati(const uint8_t* Data, size_t Size)
{
    if (Size < TestaTag || !Uguale(Data, "ID3")) return {};
    const int Versione = Data[3];
    if (Versione < 2 || Versione > 4) return {};
    const uint8_t Flag = Data[5];
    const bool TagUnsync = Flag & 0x80;
    // ID3v2.2 names no compression scheme: such a tag can't be read.
    if (Versione == 2 && (Flag & 0x40)) return {};
    // The end is limited to the bytes at hand, so a tag longer than the buffer is read as far as
    // it goes. Both operands are at least 10, which keeps Fine - TestaTag from going negative.
    const size_t Fine = std::min<size_t>(size_t(SyncSafeInt(Data + 6)) + TestaTag, Size);

    // ID3v2.2 and 2.3 unsynchronise the whole tag after it was built, frame
    // headers included: it is undone before any size is read. ID3v2.4 does
    // it frame by frame.
    std::vector<uint8_t> Corpo;
    if (TagUnsync && Versione < 4) Corpo = RimuoviUnsync(Data + TestaTag, Fine - TestaTag);
    else Corpo.assign(Data + TestaTag, Data + Fine);
    const size_t N = Corpo.size();
    const uint8_t* B = Corpo.data();

    size_t P = 0;
    if (Versione >= 3 && (Flag & 0x40) && N >= 4) {
        // ID3v2.4 counts the size field within the extended header's size and ID3v2.3 does not,
        // hence the 4: a stored 6 skips 10 bytes. The sum is 64 bits wide so that it can't wrap.
        const uint64_t Ext = Versione == 4 ? uint64_t(SyncSafeInt(B)) : uint64_t(BigEndianInt(B)) + 4;
        if (Ext > N) return {};
        P = size_t(Ext);
    }

    std::vector<uint8_t> Frame;
    TId3LyricLines Lines;
    while (P + 6 <= N) {
        uint32_t Dim = 0;
        uint8_t Formato = 0;
        bool Sylt = false;
        if (Versione >= 3) {
            // A zero where a frame name should start marks padding, and the walk ends.
            if (N - P < 10 || B[P] == 0) break;
            Sylt = Uguale(B + P, "SYLT");
            // The same four bytes differ by version: 00 00 02 01 is 257 in ID3v2.4 and 513 in
            // ID3v2.3.
            Dim = Versione == 4 ? SyncSafeInt(B + P + 4) : BigEndianInt(B + P + 4);
            Formato = B[P + 9];
            P += 10;
        } else {
            if (B[P] == 0) break;
            Sylt = Uguale(B + P, "SLT");
            Dim = (uint32_t(B[P + 3]) << 16) | (uint32_t(B[P + 4]) << 8) | B[P + 5];
            P += 6;
        }
        // A size of zero or one past the end leaves no dependable place for the next header, so
        // the walk stops. P is at most N here, so the subtraction can't wrap.
        if (Dim < 1 || Dim > N - P) break;
        // A SYLT frame that is unreadable or gives no line is passed over and the search goes on
        // to the next frame.
        if (Sylt && DatiFrame(Versione, TagUnsync, Formato, B + P, Dim, Frame) && LeggiSylt(Frame, Lines))
            return Lines;
        P += Dim;
    }
    return {};
}

TId3LyricLines LeggiId3v2Sylt(const std::string& Path)
{
    std::vector<uint8_t> Testa;
    if (Path.empty() || !LeggiInizioFile(Path, KMaxId3Testa, Testa)) return {};
    return LeggiId3v2SyltDati(Testa.data(), Testa.size());
}

TId3LyricLines LeggiLyrics3Dati(const uint8_t* D, size_t Size)
{
    if (Size < 30) return {};
    const size_t LungFine = 9;  // "LYRICS200"
    // The search runs backwards from the last place the marker fits, so the block nearest the end
    // wins and data after it is stepped over. It stops at 6, as six size digits must precede the
    // marker; the size check above keeps M from starting below that.
    size_t M = Size - LungFine;
    for (;; --M) {
        if (ConfrontaTesto(D, Size, M, "LYRICS200")) break;
        if (M == 6) return {};
    }
    const size_t FineCampi = M - 6;
    size_t S = 0;
    if (!LeggiCifre(D, Size, FineCampi, 6, S) || S > FineCampi) return {};
    // S covers everything from "LYRICSBEGIN" up to the size digits. With one LYR field of 40 bytes
    // it is 11 + 8 + 40 = 59, stored as "000059", and the first field begins 11 bytes after
    // Inizio.
    const size_t Inizio = FineCampi - S;
    if (!ConfrontaTesto(D, FineCampi, Inizio, "LYRICSBEGIN")) return {};
    size_t P = Inizio + 11;
    while (P < FineCampi) {
        size_t L = 0;
        // A field is three letters, five length digits and its data. A length that overruns the
        // block drops the whole result; otherwise P moves on by at least 8, so the loop ends.
        if (FineCampi - P < 8 || !LeggiCifre(D, FineCampi, P + 3, 5, L) || L > FineCampi - P - 8) return {};
        if (ConfrontaTesto(D, FineCampi, P, "LYR")) {
            TId3LyricLines Lines;
            const std::string Testo(reinterpret_cast<const char*>(D + P + 8), L);
            LeggiTestoLrc(Cp1252InUtf8(Testo), Lines);
            // The first LYR field settles the result, even when its text holds no timed line.
            return Lines;
        }
        P += 8 + L;
    }
    return {};
}

TId3LyricLines LeggiLyrics3(const std::string& Path)
{
    std::vector<uint8_t> Coda;
    if (Path.empty() || !LeggiFineFile(Path, KMaxId3Coda, Coda)) return {};
    return LeggiLyrics3Dati(Coda.data(), Coda.size());
}

TId3LyricLines CaricaTestiId3(const std::string& Path)
{
    TId3LyricLines Lines = LeggiId3v2Sylt(Path);
    // Also reached when an ID3v2 tag exists but none of its frames gave a line.
    if (Lines.empty()) Lines = LeggiLyrics3(Path);
    // A tag may store its lines out of order; the display walks them by time.
    std::stable_sort(Lines.begin(), Lines.end(),
                     [](const TId3LyricLine& A, const TId3LyricLine& B) { return A.TempoMs < B.TempoMs; });
    return Lines;
}

bool LeggiTagLrc(const std::string& Line, size_t& Pos, int32_t& Ms)
{
    // Parsing moves this copy; Pos and Ms are written only once the closing bracket is found.
    size_t P = Pos;
    const size_t N = Line.size();
    auto Cifra = [&](size_t I) { return I < N && Line[I] >= '0' && Line[I] <= '9'; };
    // Up to Max digits at P; false when there is none.
    auto Numero = [&](size_t Max, int32_t& V) {
        size_t K = 0;
        V = 0;
        while (K < Max && Cifra(P)) V = V * 10 + (Line[P++] - '0'), ++K;
        return K > 0;
    };
    if (P >= N || Line[P] != '[') return false;
    ++P;
    int32_t Minuti = 0, Secondi = 0, Frazione = 0;
    // A tag such as "[ar:Name]" fails here for want of digits, and a fourth digit of minutes fails
    // at the colon. The limits keep the largest time, 999 minutes and 99.999 seconds, at 60039999
    // ms, well within 32 bits.
    if (!Numero(3, Minuti) || P >= N || Line[P] != ':') return false;
    ++P;
    if (!Numero(2, Secondi)) return false;
    if (P < N && (Line[P] == '.' || Line[P] == ':')) {
        ++P;
        // Weight of the next fraction digit in milliseconds: ".5" adds 500 and ".25" adds 200 +
        // 50. After three digits it is 0, so further ones are stepped over without counting.
        // "[1:02.5]" gives (60 + 2) * 1000 + 500 = 62500.
        int32_t Scala = 100;
        while (Cifra(P)) {
            if (Scala > 0) Frazione += (Line[P] - '0') * Scala;
            Scala /= 10;
            ++P;
        }
    }
    if (P >= N || Line[P] != ']') return false;
    Ms = (Minuti * 60 + Secondi) * 1000 + Frazione;
    Pos = P + 1;
    return true;
}

bool RigaDecorativa(const std::string& Text)
{
    // strchr also finds the string's own terminator, so a zero byte has to be excluded separately.
    // An empty text counts as decorative.
    return std::all_of(Text.begin(), Text.end(), [](char C) { return std::strchr(" *-._=~", C) && C != 0; });
}

bool LeggiTestoLrc(const std::string& Text, TId3LyricLines& Lines, size_t MaxTesto)
{
    Lines.clear();
    size_t Inizio = 0, Usato = 0;
    bool Pieno = false;
    while (!Pieno && Inizio <= Text.size()) {
        size_t Fine = Text.find_first_of("\r\n", Inizio);
        if (Fine == std::string::npos) Fine = Text.size();
        const std::string Riga = Text.substr(Inizio, Fine - Inizio);
        // A CR LF pair counts as one break: in "a\r\nb" Fine is 1 and the next line starts at 3.
        // At the end of the text Inizio becomes size + 1, which ends the loop.
        Inizio = Fine + (Fine + 1 < Text.size() && Text[Fine] == '\r' && Text[Fine + 1] == '\n' ? 2 : 1);

        // Collects the tags at the start of the line: "[00:10][01:30]Ciao" gives two entries, at
        // 10000 and 90000 ms. The first thing that is no tag ends the run, and a tag further on
        // stays in the text.
        std::vector<int32_t> Tempi;
        size_t Pos = 0;
        int32_t Ms = 0;
        while (LeggiTagLrc(Riga, Pos, Ms)) Tempi.push_back(Ms);
        if (Tempi.empty()) continue;
        const std::string Testo = Rifila(Riga.substr(Pos));
        if (Testo.empty() || RigaDecorativa(Testo)) continue;
        for (int32_t T : Tempi) {
            // Every tag repeats the text: a line of thousands of tags must not
            // multiply a long text into gigabytes.
            if (Testo.size() > MaxTesto - Usato) {
                Pieno = true;
                break;
            }
            // Added only after the check above, so Usato never exceeds MaxTesto and the
            // subtraction there can't wrap. Entries stored before the limit was met are kept.
            Usato += Testo.size();
            Lines.push_back({T, Testo});
        }
    }
    std::stable_sort(Lines.begin(), Lines.end(),
                     [](const TId3LyricLine& A, const TId3LyricLine& B) { return A.TempoMs < B.TempoMs; });
    return !Lines.empty();
}

} // namespace kiv
