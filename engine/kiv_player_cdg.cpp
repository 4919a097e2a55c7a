/*
 * Plays a packet stream into an indexed picture. Loading stores the bytes and resets the picture,
 * AdvanceTo feeds the packets due by the audio time to ProcessPacket in file order, and the
 * drawing methods change the screen, palette or border. Colours are looked up only in RenderTo, so
 * a palette change also recolours what is already drawn. Changes raise Dirty_, and a successful
 * render clears it.
 */
#include "engine/kiv_player_cdg.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/kiv_player_midifile.h"

namespace kiv {

namespace {

constexpr uint8_t ComandoGrafica = 9;  // TV graphics; other subcode modes are skipped

enum : uint8_t {
    IstrMemoryPreset = 1,
    IstrBorderPreset = 2,
    IstrTileBlock = 6,
    IstrScrollPreset = 20,
    IstrScrollCopy = 24,
    IstrColoriBassi = 30,
    IstrColoriAlti = 31,
    IstrTileBlockXor = 38,
};

constexpr int32_t TileW = 6;
constexpr int32_t TileH = 12;

} // namespace

TCdgDecoder::TCdgDecoder() { Reset(); }

bool TCdgDecoder::LoadFromFile(const std::string& FileName)
{
    std::vector<uint8_t> Dati;
    // A failed read goes on as an empty buffer, so the previous song is dropped on the same path
    // as a file that is too short.
    if (FileName.empty() || !LeggiFileBinario(FileName, Dati)) Dati.clear();
    return LoadFromBytes(std::move(Dati));
}

bool TCdgDecoder::LoadFromBytes(std::vector<uint8_t> Bytes)
{
    // The model's reader caps the size well below what a packet index can count.
    const size_t Pacchetti = std::min<size_t>(Bytes.size() / PacketSize, size_t(INT32_MAX));
    if (Pacchetti == 0) {
        FileData_.clear();
        PacketCount_ = 0;
        Reset();
        return false;
    }
    FileData_ = std::move(Bytes);
    PacketCount_ = static_cast<int32_t>(Pacchetti);
    Reset();
    return true;
}

void TCdgDecoder::Rewind() { Reset(); }

// Keeps the loaded packets, so AdvanceTo can replay them. Dirty_ is raised so that the blank
// screen gets painted too.
void TCdgDecoder::Reset()
{
    Screen_.fill(0);
    Palette_.fill(0);
    BorderColor_ = 0;
    NextPacket_ = 0;
    Dirty_ = true;
}

void TCdgDecoder::AdvanceTo(double Seconds)
{
    if (PacketCount_ <= 0) return;
    // Clamped as a double first: a huge or infinite time must not overflow the index.
    const double S = Seconds > 0 ? Seconds : 0.0;
    // At 2.5 seconds the target is 750, so packets 0 to 749 are decoded.
    const double Posizione = std::trunc(S * PacketsPerSecond);
    const int32_t Target = Posizione >= double(PacketCount_) ? PacketCount_ : static_cast<int32_t>(Posizione);
    // The audio went back: replay from the start instead of keeping snapshots.
    if (Target < NextPacket_) Reset();
    while (NextPacket_ < Target) {
        ProcessPacket(FileData_.data() + size_t(NextPacket_) * PacketSize);
        ++NextPacket_;
    }
}

void TCdgDecoder::ProcessPacket(const uint8_t* Packet)
{
    // Only the low six bits of a subcode byte belong to the graphics; the top two carry other
    // channels and must be masked off.
    if ((Packet[0] & 0x3F) != ComandoGrafica) return;
    const uint8_t* D = Packet + 4;
    switch (Packet[1] & 0x3F) {
    case IstrMemoryPreset:
        Screen_.fill(D[0] & 0x0F);
        Dirty_ = true;
        break;
    case IstrBorderPreset:
        // Only the index is kept: RenderTo paints the border over the edge pixels, whose screen
        // contents survive.
        BorderColor_ = D[0] & 0x0F;
        Dirty_ = true;
        break;
    case IstrTileBlock: DrawTileBlock(D, false); break;
    case IstrTileBlockXor: DrawTileBlock(D, true); break;
    case IstrScrollPreset: ScrollScreen(D, false); break;
    case IstrScrollCopy: ScrollScreen(D, true); break;
    case IstrColoriBassi: LoadColorTable(D, 0); break;
    case IstrColoriAlti: LoadColorTable(D, 8); break;
    default: break;  // the transparent colour and the rest do not change the picture
    }
}

void TCdgDecoder::DrawTileBlock(const uint8_t* Data, bool Xor)
{
    const uint8_t Colore0 = Data[0] & 0x0F;
    const uint8_t Colore1 = Data[1] & 0x0F;
    const int32_t X = (Data[3] & 0x3F) * TileW;
    const int32_t Y = (Data[2] & 0x1F) * TileH;
    // A tile that does not fit is dropped whole, not clipped. Column 49 ends exactly at 300 and
    // row 17 at 216; column 50 or row 18 would write outside the screen.
    if (X + TileW > Width || Y + TileH > Height) return;
    for (int32_t I = 0; I < TileH; ++I) {
        const uint8_t Bits = Data[4 + I] & 0x3F;
        uint8_t* Riga = Screen_.data() + size_t(Y + I) * Width + size_t(X);
        for (int32_t K = 0; K < TileW; ++K) {
            // Bit 5 is the leftmost pixel.
            const uint8_t C = (Bits >> (5 - K)) & 1 ? Colore1 : Colore0;
            // XOR works on palette indexes, not colours: 5 over 3 gives 6. Two 4-bit values stay
            // within 0..15, and drawing the same tile twice restores the picture.
            Riga[K] = Xor ? uint8_t(Riga[K] ^ C) : C;
        }
    }
    Dirty_ = true;
}

void TCdgDecoder::ScrollScreen(const uint8_t* Data, bool Copy)
{
    const uint8_t Colore = Data[0] & 0x0F;
    const int32_t H = (Data[1] >> 4) & 3;
    const int32_t V = (Data[2] >> 4) & 3;
    // 1 moves the picture right and 2 left; vertically 1 is down and 2 up. Other values do not
    // move it.
    const int32_t Dx = H == 1 ? TileW : H == 2 ? -TileW : 0;
    const int32_t Dy = V == 1 ? TileH : V == 2 ? -TileH : 0;
    if (Dx == 0 && Dy == 0) return;
    for (int32_t Y = 0; Y < Height; ++Y) {
        int32_t Sy = Y - Dy;
        const bool RigaFuori = Sy < 0 || Sy >= Height;
        // Height is added first because % keeps the sign of a negative number. Scrolling down by
        // 12, row 0 has source -12 and wraps to 204.
        if (Copy) Sy = (Sy + Height) % Height;
        uint8_t* Dest = Scratch_.data() + size_t(Y) * Width;
        if (RigaFuori && !Copy) {
            std::fill(Dest, Dest + Width, Colore);
            continue;
        }
        // A row moves whole: the part that stays on screen, then the strip
        // that comes in (the part that went out, or the preset colour).
        const uint8_t* Src = Screen_.data() + size_t(Sy) * Width;
        const int32_t D = Dx < 0 ? -Dx : Dx;
        // With no sideways move D is 0, so the first copy takes the full row and the strip is
        // empty.
        const int32_t Resta = Width - D;
        if (Dx >= 0) {
            std::copy(Src, Src + Resta, Dest + D);
            if (Copy) std::copy(Src + Resta, Src + Width, Dest);
            else std::fill(Dest, Dest + D, Colore);
        } else {
            std::copy(Src + D, Src + Width, Dest);
            if (Copy) std::copy(Src, Src + D, Dest + Resta);
            else std::fill(Dest + Resta, Dest + Width, Colore);
        }
    }
    // Scrolling in place would overwrite rows still to be read. Every row of Scratch_ has been
    // filled by now, so nothing of its old contents shows.
    std::swap(Screen_, Scratch_);
    Dirty_ = true;
}

void TCdgDecoder::LoadColorTable(const uint8_t* Data, int32_t First)
{
    for (int32_t I = 0; I < 8; ++I) {
        // Two 6-bit halves form one 12-bit colour, four bits each for red, green and blue. Bytes
        // 0x3C and 0x00 give 0xF00, which is stored as 0xFF0000.
        const uint32_t Valore = uint32_t(Data[2 * I] & 0x3F) * 64 + uint32_t(Data[2 * I + 1] & 0x3F);
        const uint32_t R = Valore / 256, G = (Valore / 16) % 16, B = Valore % 16;
        // Each 4-bit level stretched to 8 bits: 0xF gives 0xFF.
        Palette_[size_t(First + I)] = R * 0x110000 + G * 0x1100 + B * 0x11;
    }
    Dirty_ = true;
}

bool TCdgDecoder::RenderTo(TCdgBitmap* Bitmap)
{
    if (!Bitmap) return false;
    Bitmap->Width = Width;
    Bitmap->Height = Height;
    Bitmap->Pixels.resize(size_t(Width) * Height * 4);
    uint8_t* P = Bitmap->Pixels.data();
    const uint32_t Bordo = Palette_[BorderColor_ & 15];
    for (int32_t Y = 0; Y < Height; ++Y) {
        // The inner picture is rows 12 to 203 and columns 6 to 293, or 288 x 192 pixels; the rest
        // takes the border colour.
        const bool RigaInterna = Y > 11 && Y < 204;
        const uint8_t* Riga = Screen_.data() + size_t(Y) * Width;
        for (int32_t X = 0; X < Width; ++X, P += 4) {
            const uint32_t C = RigaInterna && X > 5 && X < 294 ? Palette_[Riga[X] & 15] : Bordo;
            P[0] = uint8_t(C);
            P[1] = uint8_t(C >> 8);
            P[2] = uint8_t(C >> 16);
            P[3] = 255;
        }
    }
    // Cleared only after painting, so a call with a null Bitmap leaves the change pending.
    Dirty_ = false;
    return true;
}

} // namespace kiv
