// Fuzz target of the CD+G decoder: any bytes decode, forwards and back in
// time, into palette indexes and a picture of the screen's size whose
// border strips show the border colour alone and whose inside shows the
// screen's own pixels.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/kiv_player_cdg.h"

namespace {

// The check walks every pixel: left out of the coverage the fuzzer follows,
// which would otherwise count its comparisons by the hundred thousand.
__attribute__((no_sanitize("coverage"))) void ControllaQuadro(const kiv::TCdgDecoder& D, const kiv::TCdgBitmap& B)
{
    if (B.Width != kiv::TCdgDecoder::Width || B.Height != kiv::TCdgDecoder::Height) std::abort();
    if (B.Pixels.size() != size_t(B.Width) * size_t(B.Height) * 4) std::abort();
    if (D.BorderColor() > 15) std::abort();
    const uint32_t Bordo = D.PaletteColor(D.BorderColor());
    for (int32_t Y = 0; Y < B.Height; ++Y)
        for (int32_t X = 0; X < B.Width; ++X) {
            if (D.Pixel(X, Y) > 15) std::abort();
            const uint8_t* P = &B.Pixels[(size_t(Y) * size_t(B.Width) + size_t(X)) * 4];
            const bool Dentro = Y >= 12 && Y < 204 && X >= 6 && X < 294;
            const uint32_t Atteso = Dentro ? D.PaletteColor(D.Pixel(X, Y)) : Bordo;
            if (P[3] != 255 || (uint32_t(P[2]) << 16 | uint32_t(P[1]) << 8 | P[0]) != Atteso) std::abort();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    kiv::TCdgDecoder D;
    if (!D.LoadFromBytes(std::vector<uint8_t>(Data, Data + Size))) return 0;
    // Forwards, back (a replay from the start), past the end, then the
    // whole song: the picture of its end is checked.
    const double Fine = double(D.PacketCount()) / kiv::TCdgDecoder::PacketsPerSecond;
    for (double T : {Fine / 2, -1.0, Fine / 3, Fine + 1, 1e300, Fine}) {
        D.AdvanceTo(T);
        if (D.NextPacket() < 0 || D.NextPacket() > D.PacketCount()) std::abort();
    }
    kiv::TCdgBitmap B;
    if (!D.RenderTo(&B)) std::abort();
    ControllaQuadro(D, B);
    return 0;
}
