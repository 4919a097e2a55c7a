#include "engine/kiv_player_cdg.h"
#include "tests/fixtures/kiv_test_cdg.h"
#include "tests/fixtures/kiv_test_smf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kiv;
using kiv::test::CdgBuilder;

namespace {

constexpr int32_t W = TCdgDecoder::Width;
constexpr int32_t H = TCdgDecoder::Height;

// A decoder that has decoded the whole stream.
struct Decodificato {
    explicit Decodificato(const CdgBuilder& B)
    {
        EXPECT_TRUE(D.LoadFromBytes(B.Bytes()));
        D.AdvanceTo(1e9);
    }
    TCdgDecoder D;
};

using Schermo = std::vector<uint8_t>;

Schermo Indici(const TCdgDecoder& D)
{
    Schermo S(size_t(W) * H);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) S[size_t(Y) * W + size_t(X)] = D.Pixel(X, Y);
    return S;
}

uint32_t Colore(const TCdgBitmap& B, int32_t X, int32_t Y)
{
    const uint8_t* P = B.Pixels.data() + (size_t(Y) * size_t(B.Width) + size_t(X)) * 4;
    EXPECT_EQ(P[3], 255);
    return (uint32_t(P[2]) << 16) | (uint32_t(P[1]) << 8) | P[0];
}

// Sixteen different colours, so every index shows as itself.
CdgBuilder ConTavolozza()
{
    CdgBuilder B;
    B.Colors(false, {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0x888});
    B.Colors(true, {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0xFFF});
    return B;
}

constexpr std::array<uint8_t, 12> Pieno = {63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
// Every line different and no line symmetric, so a flip or a shift shows.
constexpr std::array<uint8_t, 12> Disegno = {0b100000, 0b110000, 0b111000, 0b000111, 0b101100, 0b010011,
                                             0b100001, 0b011110, 0b000001, 0b110101, 0b001010, 0b111100};

} // namespace

TEST(CdgLoading, WholePacketsCountAndShortOrMissingFilesFail)
{
    kiv::test::TempDir Dir;
    struct Caso {
        size_t Size;
        bool Ok;
        int32_t Packets;
    };
    for (const Caso& C : {Caso{0, false, 0}, Caso{23, false, 0}, Caso{24, true, 1}, Caso{100, true, 4},
                          Caso{24 * 300 + 5, true, 300}}) {
        const std::string Path = Dir.File(std::to_string(C.Size) + ".cdg");
        kiv::test::WriteFile(Path, std::vector<uint8_t>(C.Size, 0x09));
        TCdgDecoder D;
        // A file loaded before must not linger when the next one fails.
        ASSERT_TRUE(D.LoadFromBytes(std::vector<uint8_t>(48, 0)));
        EXPECT_EQ(D.LoadFromFile(Path), C.Ok) << C.Size;
        EXPECT_EQ(D.PacketCount(), C.Packets) << C.Size;
        EXPECT_EQ(D.NextPacket(), 0);
        EXPECT_TRUE(D.Dirty());
    }
    TCdgDecoder D;
    EXPECT_FALSE(D.LoadFromFile(Dir.File("none.cdg")));
    EXPECT_FALSE(D.LoadFromFile(Dir.Path().string()));
    EXPECT_EQ(D.PacketCount(), 0);
}

TEST(CdgTiming, DecodesThePacketsBeforeTheAudioTimeAndReplaysWhenItGoesBack)
{
    // Screen colour 1 from packet 149, 2 from 150, 3 from 299, 4 from 300.
    CdgBuilder B;
    B.Empty(149).MemoryPreset(1).MemoryPreset(2).Empty(148).MemoryPreset(3).MemoryPreset(4).Empty(99);
    ASSERT_EQ(B.Count(), 400u);
    TCdgDecoder D;
    ASSERT_TRUE(D.LoadFromBytes(B.Bytes()));
    const double Inf = std::numeric_limits<double>::infinity();
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct Passo {
        double Secondi;
        int32_t Next;
        uint8_t Pixel;
    };
    for (const Passo& P : {Passo{1.0, 300, 3}, Passo{0.5, 150, 1}, Passo{-1.0, 0, 0}, Passo{1e12, 400, 4},
                           Passo{0.4999, 149, 0}, Passo{NaN, 0, 0}, Passo{Inf, 400, 4}, Passo{1.0, 300, 3},
                           Passo{-Inf, 0, 0}}) {
        D.AdvanceTo(P.Secondi);
        EXPECT_EQ(D.NextPacket(), P.Next) << P.Secondi;
        EXPECT_EQ(D.Pixel(100, 100), P.Pixel) << P.Secondi;
    }
    D.AdvanceTo(1.0);
    TCdgBitmap Bmp;
    D.RenderTo(&Bmp);
    D.Rewind();
    EXPECT_EQ(D.NextPacket(), 0);
    EXPECT_EQ(D.Pixel(100, 100), 0);
    EXPECT_TRUE(D.Dirty());

    TCdgDecoder Vuoto;
    Vuoto.AdvanceTo(10);
    EXPECT_EQ(Vuoto.NextPacket(), 0);
}

TEST(CdgPicture, PresetsFillTheScreenAndTheBorderStripsShowTheBorderColour)
{
    CdgBuilder B = ConTavolozza();
    // High bits of the colour bytes are not part of the colour.
    B.MemoryPreset(0xF5).BorderPreset(0x32);
    Decodificato X(B);
    EXPECT_EQ(X.D.BorderColor(), 2);
    // Memory preset reaches the border area too; border preset leaves pixels alone.
    for (auto [Px, Py] : {std::pair{0, 0}, std::pair{299, 215}, std::pair{150, 100}})
        EXPECT_EQ(X.D.Pixel(Px, Py), 5);

    TCdgBitmap Bmp;
    ASSERT_TRUE(X.D.RenderTo(&Bmp));
    ASSERT_EQ(Bmp.Width, W);
    ASSERT_EQ(Bmp.Height, H);
    ASSERT_EQ(Bmp.Pixels.size(), size_t(W) * H * 4);
    const uint32_t Bordo = 0x00FF00, Dentro = 0x00FFFF;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X2 = 0; X2 < W; ++X2) {
            const bool Interno = X2 >= 6 && X2 <= 293 && Y >= 12 && Y <= 203;
            ASSERT_EQ(Colore(Bmp, X2, Y), Interno ? Dentro : Bordo) << X2 << "," << Y;
        }
    EXPECT_FALSE(X.D.Dirty());
    EXPECT_FALSE(X.D.RenderTo(nullptr));
}

TEST(CdgPicture, TileBlocksDrawTheirBitsInsideTheScreenOnly)
{
    struct Caso {
        uint8_t Row, Col;
        bool Disegna;
        int32_t X, Y;
    };
    for (const Caso& C : {Caso{0, 0, true, 0, 0}, Caso{17, 49, true, 294, 204}, Caso{5, 20, true, 120, 60},
                          Caso{18, 0, false, 0, 0}, Caso{0, 50, false, 0, 0}, Caso{31, 63, false, 0, 0},
                          // Only the low 5 bits of the row and 6 of the column count.
                          Caso{0x21, 0x41, true, 6, 12}}) {
        CdgBuilder B;
        B.MemoryPreset(4);
        Decodificato X(B);
        const Schermo Prima = Indici(X.D);
        CdgBuilder T;
        T.MemoryPreset(4).Tile(C.Row, C.Col, 0x12, 0xE7, Disegno);
        Decodificato Y(T);
        if (!C.Disegna) {
            EXPECT_EQ(Indici(Y.D), Prima) << int(C.Row) << "," << int(C.Col);
            continue;
        }
        for (int32_t I = 0; I < 12; ++I)
            for (int32_t K = 0; K < 6; ++K)
                ASSERT_EQ(Y.D.Pixel(C.X + K, C.Y + I), (Disegno[size_t(I)] >> (5 - K)) & 1 ? 7 : 2)
                    << int(C.Row) << "," << int(C.Col) << " line " << I << " pixel " << K;
        // Nothing beside the tile changed.
        for (int32_t Py = 0; Py < H; ++Py)
            for (int32_t Px = 0; Px < W; ++Px)
                if (Px < C.X || Px >= C.X + 6 || Py < C.Y || Py >= C.Y + 12) {
                    ASSERT_EQ(Y.D.Pixel(Px, Py), 4) << Px << "," << Py;
                }
    }
}

TEST(CdgPicture, XorTilesMixWithTheScreenAndTwiceRestoreIt)
{
    CdgBuilder B;
    B.MemoryPreset(5).Tile(3, 7, 5, 9, Disegno);
    Decodificato Base(B);
    const Schermo Prima = Indici(Base.D);

    B.Tile(3, 7, 3, 6, Disegno, true);
    Decodificato Una(B);
    for (int32_t I = 0; I < 12; ++I)
        for (int32_t K = 0; K < 6; ++K) {
            const bool Acceso = (Disegno[size_t(I)] >> (5 - K)) & 1;
            ASSERT_EQ(Una.D.Pixel(42 + K, 36 + I), Acceso ? (9 ^ 6) : (5 ^ 3));
        }
    B.Tile(3, 7, 3, 6, Disegno, true);
    Decodificato Due(B);
    EXPECT_EQ(Indici(Due.D), Prima);
}

TEST(CdgPicture, ScrollsMoveTheWholeScreenByATileFillingOrWrapping)
{
    // Tiles at the four corners and in the middle, each different.
    CdgBuilder Base = ConTavolozza();
    Base.MemoryPreset(1);
    uint8_t N = 2;
    for (auto [R, C] : {std::pair{0, 0}, std::pair{0, 49}, std::pair{17, 0}, std::pair{17, 49}, std::pair{8, 25}})
        Base.Tile(uint8_t(R), uint8_t(C), N, uint8_t(N + 1), Disegno), N += 2;
    Decodificato Prima(Base);
    const Schermo S0 = Indici(Prima.D);

    struct Caso {
        uint8_t H, V;
        int32_t Dx, Dy;
    };
    for (bool Copia : {false, true})
        for (const Caso& C : {Caso{1, 0, 6, 0}, Caso{2, 0, -6, 0}, Caso{0, 1, 0, 12}, Caso{0, 2, 0, -12},
                              Caso{1, 2, 6, -12}, Caso{2, 1, -6, 12}}) {
            CdgBuilder B = Base;
            // The fine offsets are not read.
            B.Scroll(Copia, 0xFE, C.H, C.V, 5, 9);
            Decodificato X(B);
            for (int32_t Y = 0; Y < H; ++Y)
                for (int32_t Xp = 0; Xp < W; ++Xp) {
                    int32_t Sx = Xp - C.Dx, Sy = Y - C.Dy;
                    uint8_t Atteso = 14;
                    if (Copia) Atteso = S0[size_t((Sy + H) % H) * W + size_t((Sx + W) % W)];
                    else if (Sx >= 0 && Sx < W && Sy >= 0 && Sy < H) Atteso = S0[size_t(Sy) * W + size_t(Sx)];
                    ASSERT_EQ(X.D.Pixel(Xp, Y), Atteso)
                        << (Copia ? "copy " : "preset ") << int(C.H) << "/" << int(C.V) << " at " << Xp << "," << Y;
                }
        }

    // Columns 0..5 land in 294..299 when the picture moves left and wraps.
    CdgBuilder B = Base;
    B.Scroll(true, 0, 2, 0);
    Decodificato X(B);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t K = 0; K < 6; ++K) ASSERT_EQ(X.D.Pixel(294 + K, Y), S0[size_t(Y) * W + size_t(K)]);

    // No move at all (command 0 or 3) changes nothing, not even the Dirty flag.
    for (auto [Hc, Vc] : {std::pair{0, 0}, std::pair{3, 3}, std::pair{0, 3}}) {
        TCdgDecoder D;
        CdgBuilder S = Base;
        S.Scroll(true, 0, uint8_t(Hc), uint8_t(Vc));
        ASSERT_TRUE(D.LoadFromBytes(S.Bytes()));
        D.AdvanceTo(double(S.Count() - 1) / 300.0 + 1e-9);
        TCdgBitmap Bmp;
        D.RenderTo(&Bmp);
        D.AdvanceTo(1e9);
        EXPECT_FALSE(D.Dirty());
        EXPECT_EQ(Indici(D), S0);
    }
}

TEST(CdgPicture, ColourTablesStretchTwelveBitColoursIntoTheirHalf)
{
    struct Caso {
        uint8_t B0, B1;
        uint32_t Rgb;
    };
    for (const Caso& C : {Caso{0x3F, 0x3F, 0xFFFFFF}, Caso{0x3C, 0x00, 0xFF0000}, Caso{0x30, 0x00, 0xCC0000},
                          Caso{0x03, 0x30, 0x00FF00}, Caso{0x00, 0x0F, 0x0000FF}, Caso{0x12, 0x2D, 0x44AADD},
                          // The parity-like high bits are not part of the colour.
                          Caso{0xC0, 0xC0, 0x000000}, Caso{0xFF, 0xFF, 0xFFFFFF}})
        for (bool Alta : {false, true}) {
            std::vector<uint8_t> Dati(16, 0);
            Dati[6] = C.B0;  // entry 3 of its half
            Dati[7] = C.B1;
            CdgBuilder B;
            B.Packet(Alta ? 31 : 30, Dati).MemoryPreset(Alta ? 11 : 3);
            Decodificato X(B);
            const int32_t Voce = Alta ? 11 : 3;
            EXPECT_EQ(X.D.PaletteColor(Voce), C.Rgb) << std::hex << int(C.B0) << " " << int(C.B1);
            // The other half stays black.
            EXPECT_EQ(X.D.PaletteColor(Alta ? 3 : 11), 0u);
            TCdgBitmap Bmp;
            X.D.RenderTo(&Bmp);
            EXPECT_EQ(Colore(Bmp, 150, 100), C.Rgb);
        }
}

TEST(CdgPicture, PacketsOfOtherModesAndUnknownInstructionsChangeNothing)
{
    CdgBuilder Base = ConTavolozza();
    Base.MemoryPreset(6).Tile(4, 4, 1, 2, Disegno);
    Decodificato Prima(Base);
    const Schermo S0 = Indici(Prima.D);
    struct Caso {
        uint8_t Cmd, Instr;
        std::vector<uint8_t> Dati;
    };
    for (const Caso& C : {Caso{9, 28, {3}},            // transparent colour
                          Caso{8, 1, {3}},             // memory preset of another subcode mode
                          Caso{0x0A, 2, {3}}, Caso{9, 0, {3}}, Caso{9, 3, {3}}, Caso{9, 63, {3, 3, 3, 3}}}) {
        TCdgDecoder D;
        CdgBuilder B = Base;
        B.Packet(C.Instr, C.Dati, C.Cmd);
        ASSERT_TRUE(D.LoadFromBytes(B.Bytes()));
        D.AdvanceTo(double(Base.Count()) / 300.0 + 1e-9);
        TCdgBitmap Bmp;
        D.RenderTo(&Bmp);
        D.AdvanceTo(1e9);
        EXPECT_FALSE(D.Dirty()) << int(C.Cmd) << "/" << int(C.Instr);
        EXPECT_EQ(Indici(D), S0);
        EXPECT_EQ(D.BorderColor(), 0);
        EXPECT_EQ(D.PaletteColor(3), 0x0000FFu);
    }
    // Only the low six bits of the command and the instruction are read.
    CdgBuilder B = Base;
    B.Packet(0xC1, {3}, 0xC9);
    Decodificato X(B);
    EXPECT_EQ(X.D.Pixel(0, 0), 3);
}

TEST(CdgPicture, AnyBytesDecodeIntoIndexesOfThePalette)
{
    std::mt19937 Rng(7);
    std::vector<uint8_t> Dati(24 * 6000);
    for (size_t I = 0; I < Dati.size(); ++I) Dati[I] = uint8_t(Rng());
    // Half the packets are graphics, with any instruction and any data.
    for (size_t P = 0; P < Dati.size() / 24; P += 2) Dati[P * 24] = 9;
    TCdgDecoder D;
    ASSERT_TRUE(D.LoadFromBytes(Dati));
    D.AdvanceTo(1e9);
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) ASSERT_LT(D.Pixel(X, Y), 16);
    EXPECT_LT(D.BorderColor(), 16);
    TCdgBitmap Bmp;
    EXPECT_TRUE(D.RenderTo(&Bmp));
}

namespace {

// Pixels of our picture of the stream that differ from ffmpeg's, inside the
// visible area only or everywhere.
size_t Differenze(const CdgBuilder& B, const kiv::test::TempDir& Dir, const std::string& Nome, bool SoloInterno)
{
    const std::string Path = Dir.File(Nome + ".cdg");
    kiv::test::WriteFile(Path, B.Bytes());
    const std::vector<uint8_t> Loro = kiv::test::FfmpegCdgPicture(Path, Dir.File(Nome + ".ppm"));
    EXPECT_FALSE(Loro.empty());
    if (Loro.empty()) return 1;
    TCdgDecoder D;
    EXPECT_TRUE(D.LoadFromFile(Path));
    D.AdvanceTo(double(B.Count()) / 300.0 + 1.0);
    TCdgBitmap Bmp;
    EXPECT_TRUE(D.RenderTo(&Bmp));
    size_t Diversi = 0;
    for (int32_t Y = 0; Y < H; ++Y)
        for (int32_t X = 0; X < W; ++X) {
            if (SoloInterno && (X < 6 || X > 293 || Y < 12 || Y > 203)) continue;
            const uint8_t* P = Loro.data() + (size_t(Y) * W + size_t(X)) * 3;
            const uint32_t Atteso = (uint32_t(P[0]) << 16) | (uint32_t(P[1]) << 8) | P[2];
            if (Colore(Bmp, X, Y) != Atteso && Diversi++ < 5)
                ADD_FAILURE() << Nome << " pixel " << X << "," << Y << ": " << std::hex << Colore(Bmp, X, Y)
                              << " against " << Atteso;
        }
    return Diversi;
}

} // namespace

// ffmpeg paints a border preset into the screen memory under the border,
// where scrolls can bring it into view; here the memory stays and the border
// is one colour on top. The song below presets both to the same colour, so
// the pictures agree: whole before the first scroll, the visible area at the
// end (scrolls fill and move the memory under the border alike). The tiles
// reach the border area too from the second round on.
TEST(CdgPicture, MatchesAnIndependentDecoderOnAGeneratedSong)
{
    if (!kiv::test::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
    std::mt19937 Rng(2024);
    auto Caso = [&](int N) { return int(Rng() % uint32_t(N)); };
    CdgBuilder B = ConTavolozza();
    B.MemoryPreset(8).BorderPreset(8);
    kiv::test::TempDir Dir;
    for (int Giro = 0; Giro < 12; ++Giro) {
        for (int T = 0; T < 60; ++T) {
            std::array<uint8_t, 12> Righe{};
            for (uint8_t& R : Righe) R = uint8_t(Rng() & 0x3F);
            // The first round stays inside, so the border can be compared.
            const bool Dentro = Giro == 0;
            B.Tile(uint8_t(Dentro ? 1 + Caso(16) : Caso(18)), uint8_t(Dentro ? 1 + Caso(48) : Caso(50)),
                   uint8_t(Caso(16)), uint8_t(Caso(16)), Righe, Caso(3) == 0);
        }
        B.Empty(30);
        if (Giro == 0) {
            EXPECT_EQ(Differenze(B, Dir, "tiles", false), 0u);
        }
        // One direction at a time, always a move: ffmpeg wraps the corner of a
        // diagonal copy differently, and the tests above cover those cases.
        const uint8_t Verso = uint8_t(1 + Caso(2));
        if (Giro % 3 == 2) B.Scroll(Giro % 2 == 1, uint8_t(Caso(16)), 0, Verso);
        else B.Scroll(Giro % 2 == 1, uint8_t(Caso(16)), Verso, 0);
        if (Giro == 7) B.Colors(true, {0x123, 0x456, 0x789, 0xABC, 0xDEF, 0xF0F, 0x0F0, 0x369});
    }
    B.Empty(60);
    EXPECT_EQ(Differenze(B, Dir, "song", true), 0u);
}
