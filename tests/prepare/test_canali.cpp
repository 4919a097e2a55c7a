// The channel mute step and the two program steps (choirs to strings,
// atmosphere to pad).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_programmi.h"
#include "prepare/kiv_player_silenzia.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> MieiTemp(const std::string& Prefisso)
{
    return TempFilesWithPrefix(Prefisso + std::to_string(IdProcesso()) + "_");
}

// Runs a step; the decoded output, or an empty file with Tracks 0xFFFF when
// it declined (after checking it left nothing behind).
template <class TStep>
DecodedFile Esegui(const std::string& Prefisso, TStep&& Step)
{
    const auto Prima = MieiTemp(Prefisso);
    std::string Out;
    if (!Step(Out)) {
        EXPECT_EQ(MieiTemp(Prefisso), Prima) << "a declined step leaves no file";
        DecodedFile Nulla;
        Nulla.Tracks = 0xFFFF;
        return Nulla;
    }
    EXPECT_EQ(fs::path(Out).filename().string().rfind(Prefisso, 0), 0u) << Out;
    DecodedFile F = DecodeSmfFile(Out);
    fs::remove(Out);
    return F;
}

DecodedFile Muta(const std::string& In, uint16_t Mask)
{
    return Esegui("kiv_mute_", [&](std::string& Out) { return SilenziaCanali(In, Mask, Out); });
}

bool Rifiutato(const DecodedFile& F) { return F.Tracks == 0xFFFF; }

std::vector<Decoded> Senza(std::vector<Decoded> V, int Canale)
{
    std::erase_if(V, [Canale](const Decoded& E) {
        return (E.Status & 0x0F) == Canale && ((E.Status & 0xF0) == 0x80 || (E.Status & 0xF0) == 0x90);
    });
    return V;
}

} // namespace

TEST(ChannelMute, DeletesTheNotesOfMutedChannelsAndKeepsTheirSettings)
{
    // Channel index 3 is muted (bit 3); its note ended by a velocity-0
    // note-on goes, its controller, program and bend stay. Channel 4 plays on.
    TrackBuilder A, B;
    A.Program(0, 3, 40).Cc(0, 3, 7, 90).NoteOn(0, 3, 60, 100).Bend(10, 3, 9000).NoteOn(100, 3, 60, 0);
    A.Note(0, 4, 64, 90, 100).End();
    B.Note(0, 3, 67, 80, 50).Channel(0, 0xA3, {67, 20}).Note(0, 2, 50, 80, 50).End();
    TempDir D;
    const std::string In = SmfBuilder().Division(0xE728).Track(A).Track(B).Write(D.File("in.mid"));
    const Bytes Prima = ReadFile(In);
    const DecodedFile F = Muta(In, 1u << 3);
    ASSERT_FALSE(Rifiutato(F));
    EXPECT_EQ(ReadFile(In), Prima);
    EXPECT_EQ(F.Division, 0xE728) << "an SMPTE division is kept";
    EXPECT_EQ(F.Events, Senza(DecodeSmf(Prima).Events, 3));

    // Muting channels without notes changes nothing: no file.
    EXPECT_TRUE(Rifiutato(Muta(In, (1u << 0) | (1u << 15))));
}

TEST(ChannelMute, DamagedOrEmptySongsGiveNoFile)
{
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 100).End();
    TempDir D;
    // Fewer tracks than the header announces; a header with no tracks.
    EXPECT_TRUE(Rifiutato(Muta(SmfBuilder().DeclaredTracks(2).Track(T).Write(D.File("a.mid")), 1)));
    EXPECT_TRUE(Rifiutato(Muta(SmfBuilder().Write(D.File("b.mid")), 1)));
    EXPECT_TRUE(Rifiutato(Muta(D.File("missing.mid"), 1)));

    // A track whose declared length runs past the end is read to the end.
    const DecodedFile F = Muta(SmfBuilder().Chunk("MTrk", T.Body(), 5000).Write(D.File("c.mid")), 1);
    ASSERT_FALSE(Rifiutato(F));
    for (const Decoded& E : F.Events) EXPECT_NE(E.Status & 0xE0, 0x80) << E;
}

TEST(ProgramSteps, ReplaceOnlyTheirProgramsOutsideTheDrums)
{
    struct Caso {
        int Canale, Da, Coro, Pad;  // program after each step
    };
    const std::vector<Caso> Casi = {
        {9, 52, 52, 52}, {3, 53, 48, 53}, {0, 52, 48, 52}, {5, 54, 48, 54},
        {5, 55, 55, 55}, {2, 99, 99, 89}, {9, 99, 99, 99}, {15, 48, 48, 48},
    };
    TrackBuilder T;
    for (const Caso& C : Casi) T.Program(0, C.Canale, C.Da);
    T.Note(0, 0, 60, 90, 100).End();
    TempDir D;
    const std::string In = SmfBuilder().Format(0).Track(T).Write(D.File("p.mid"));
    const auto Programmi = [](const DecodedFile& F) {
        std::vector<int> P;
        for (const Decoded& E : F.Events)
            if ((E.Status & 0xF0) == 0xC0) P.push_back(E.Data[0]);
        return P;
    };
    const DecodedFile Coro = Esegui("kiv_coro_", [&](std::string& Out) { return CoroInArchi(In, Out); });
    const DecodedFile Pad = Esegui("kiv_pad_", [&](std::string& Out) { return AtmosferaInPad(In, Out); });
    std::vector<int> AttesiCoro, AttesiPad;
    for (const Caso& C : Casi) {
        AttesiCoro.push_back(C.Coro);
        AttesiPad.push_back(C.Pad);
    }
    EXPECT_EQ(Programmi(Coro), AttesiCoro);
    EXPECT_EQ(Programmi(Pad), AttesiPad);

    // A song with nothing to replace: no file.
    TrackBuilder U;
    U.Program(0, 0, 98).Program(0, 1, 51).Program(0, 9, 53).Note(0, 0, 60, 90, 100).End();
    const std::string Nulla = SmfBuilder().Format(0).Track(U).Write(D.File("n.mid"));
    EXPECT_TRUE(Rifiutato(Esegui("kiv_coro_", [&](std::string& Out) { return CoroInArchi(Nulla, Out); })));
    EXPECT_TRUE(Rifiutato(Esegui("kiv_pad_", [&](std::string& Out) { return AtmosferaInPad(Nulla, Out); })));
}
