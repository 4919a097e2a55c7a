// CD+G graphics: the TV-graphics subcode packets of a ".cdg" file decoded
// into a 300 x 216 screen of palette indexes, moved along with the audio
// position, and painted into a picture only when it changed.
//
// A ".cdg" file is outside data: any byte in any packet is decoded safely,
// every index stays 0..15 and every drawing stays inside the screen. Main
// thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// A picture of the whole CD+G screen: Width x Height pixels of 4 bytes in
// the order blue, green, red, alpha (a QImage::Format_ARGB32 on little-endian
// machines), top row first.
struct TCdgBitmap {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;
};

class TCdgDecoder {
public:
    static constexpr int32_t Width = 300;       // whole screen, border included
    static constexpr int32_t Height = 216;
    static constexpr int32_t PacketSize = 24;
    static constexpr int32_t PacketsPerSecond = 300;

    TCdgDecoder();

    // Reads the whole file (a regular file, within the model's file cap).
    // False, with no packets, when it can't be read or holds less than one
    // packet; a trailing partial packet is ignored. Either way the screen
    // starts anew.
    bool LoadFromFile(const std::string& FileName);
    // The same for a file already in memory.
    bool LoadFromBytes(std::vector<uint8_t> Bytes);

    // Back to the start of the song, before playback begins.
    void Rewind();
    // Decodes every packet before the audio position Seconds (300 a second);
    // a position behind the last one decodes again from the first packet.
    // Negative or not-a-number positions count as 0.
    void AdvanceTo(double Seconds);
    // Paints the screen into Bitmap, the border strips in the border colour.
    // False when Bitmap is null.
    bool RenderTo(TCdgBitmap* Bitmap);
    // Whether RenderTo would show anything new.
    bool Dirty() const { return Dirty_; }

    int32_t PacketCount() const { return PacketCount_; }
    int32_t NextPacket() const { return NextPacket_; }
    // Palette index of pixel (X, Y) of the whole screen.
    uint8_t Pixel(int32_t X, int32_t Y) const { return Screen_[size_t(Y) * Width + size_t(X)]; }
    uint32_t PaletteColor(int32_t Index) const { return Palette_[size_t(Index) & 15]; }  // 0x00RRGGBB
    uint8_t BorderColor() const { return BorderColor_; }

private:
    void Reset();
    void ProcessPacket(const uint8_t* Packet);
    void DrawTileBlock(const uint8_t* Data, bool Xor);
    void ScrollScreen(const uint8_t* Data, bool Copy);
    void LoadColorTable(const uint8_t* Data, int32_t First);

    std::vector<uint8_t> FileData_;
    int32_t PacketCount_ = 0;
    int32_t NextPacket_ = 0;
    std::array<uint8_t, size_t(Width) * Height> Screen_{};  // row by row, top row first
    std::array<uint8_t, size_t(Width) * Height> Scratch_{}; // the screen being scrolled into
    std::array<uint32_t, 16> Palette_{};
    uint8_t BorderColor_ = 0;
    bool Dirty_ = true;
};

} // namespace kiv
