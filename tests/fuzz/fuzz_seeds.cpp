// Writes the seed corpus of the MIDI fuzz target into the folder given.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv::test;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kiv_fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path Dir(argv[1]);
    std::filesystem::create_directories(Dir);
    int N = 0;
    auto Put = [&](const SmfBuilder& B) { B.Write(Dir / ("seed" + std::to_string(N++) + ".mid")); };

    TrackBuilder Meta;
    Meta.Tempo(0, 500000).TimeSig(0, 4, 2).Text(0, 0x03, "Song").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Meta.Text(0, 0x01, "@KMIDI KARAOKE FILE").Tempo(960, 400000).End(0);
    TrackBuilder Words;
    Words.Text(480, 0x01, "\\Cia").Text(120, 0x01, "o ").Text(240, 0x05, "/a tut").End(10);
    TrackBuilder Music;
    Music.RunningStatus(true).Program(0, 0, 24).Cc(0, 0, 7, 100).NoteOn(0, 0, 60, 90).NoteOn(240, 0, 60, 0);
    Music.Bend(10, 0, 9000).Channel(0, 0xD0, {40}).NoteOn(0, 9, 36, 120).NoteOn(120, 9, 36, 0).End(0);

    Put(SmfBuilder().Track(Meta).Track(Words).Track(Music));
    Put(SmfBuilder().Format(0).Division(96).Track(Music));
    Put(SmfBuilder().HeaderLength(10).Track(Music).Chunk("XFIH", {1, 2, 3}).Track(Words));
    Put(SmfBuilder().Division(0xE728).DeclaredTracks(4).Track(Music));
    Put(SmfBuilder().Track(Meta).TruncateTo(40));
    TrackBuilder Odd;
    Odd.Raw({0x00, 0x3C, 0x64, 0x00, 0xF3, 0x01, 0x02, 0x00, 0xF7, 0x02, 0x01, 0x02});
    Put(SmfBuilder().Track(Odd));

    // Lyrics in their other shapes: whole phrases over a melody, a syllable
    // stream without marks, and M-Live lines with their controllers.
    TrackBuilder Frasi;
    for (int I = 0; I < 6; ++I) Frasi.Text(I == 0 ? 0 : 1920, 0x05, "Ciao a tutti voi amici miei");
    Frasi.End(0);
    TrackBuilder Melodia;
    for (int I = 0; I < 48; ++I) Melodia.NoteOn(I == 0 ? 0 : 120, 0, 60 + I % 12, 90).NoteOn(120, 0, 60 + I % 12, 0);
    Melodia.End(0);
    Put(SmfBuilder().Track(Frasi).Track(Melodia));
    TrackBuilder Flusso;
    for (int I = 0; I < 30; ++I) Flusso.Text(I == 15 ? 1440 : 240, 0x05, I % 3 == 0 ? "la" : "le\r");
    Flusso.End(0);
    Put(SmfBuilder().Track(Flusso));
    TrackBuilder MLive;
    MLive.SysEx(0, {0x00, 0x20, 0x24, 0x00, 0x04, 'C', 'i', 'a', 'o', ' ', 'b', 'e', 'l', 'l', 'a', 0xF7});
    MLive.SysEx(100, {0x00, 0x20, 0x24, 0x00, 0x08, 0xF7}).Cc(10, 0, 98, 8);
    MLive.Cc(100, 0, 31, 2).Cc(100, 0, 31, 4).Cc(100, 0, 31, 9).End(0);
    Put(SmfBuilder().Track(MLive));
    return 0;
}
