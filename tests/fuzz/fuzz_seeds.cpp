// Writes the seed corpus of a fuzz target into the folder given: CD+G
// streams for fuzz_cdg, MP3 tags for fuzz_id3lyrics, WAV files for
// fuzz_irload, playlists, settings, version files and other texts for the
// text readers, MIDI files otherwise.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/kiv_test_cdg.h"
#include "tests/fixtures/kiv_test_id3.h"
#include "tests/fixtures/kiv_test_smf.h"
#include "tests/fixtures/kiv_test_wav.h"

using namespace kiv::test;

// Writes a small set of hand-made inputs into the folder named by the first argument, choosing
// them by the fuzzer name in the second. A branch that knows the name writes its files and
// returns, so a missing or unknown name falls through to the MIDI songs at the end. The file
// writers share one counter, which numbers the seeds from 0 in the order of the calls. Without a
// folder it prints the usage and returns 2.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kiv_fuzz_seeds FOLDER [FUZZER]\n");
        return 2;
    }
    const std::filesystem::path Dir(argv[1]);
    std::filesystem::create_directories(Dir);
    const std::string Fuzzer = argc > 2 ? argv[2] : "";
    int N = 0;
    // N is captured by reference and grows with each call, so names stay distinct within a run,
    // while another run produces the same names again.
    auto PutBytes = [&](const std::vector<uint8_t>& B, const char* Ext) {
        WriteFile((Dir / ("seed" + std::to_string(N++) + Ext)).string(), B);
    };
    if (Fuzzer == "fuzz_cdg") {
        CdgBuilder C;
        C.Colors(false, {0x000, 0xF00, 0x0F0, 0x00F, 0xFF0, 0x0FF, 0xF0F, 0xFFF}).MemoryPreset(1).BorderPreset(2);
        // A CD+G tile is 12 rows of six pixels, so each list has 12 values of at most 63; 21 and
        // 42 are the two alternating patterns, 010101 and 101010. The second tile repeats the
        // position of the first.
        C.Tile(3, 4, 1, 5, {1, 2, 4, 8, 16, 32, 63, 0, 21, 42, 7, 56}).Tile(3, 4, 2, 3, {63, 0, 63, 0, 63, 0, 63, 0, 63, 0, 63, 0}, true);
        C.Scroll(false, 4, 1, 2).Scroll(true, 0, 2, 1).Colors(true, {0x111, 0x222, 0x333, 0x444, 0x555, 0x666, 0x777, 0x888});
        C.Transparent(3).Empty(2);
        PutBytes(C.Bytes(), ".cdg");
        return 0;
    }
    if (Fuzzer == "fuzz_id3lyrics") {
        for (int V : {2, 3, 4}) {
            Id3Tag T;
            T.Version = V;
            // ID3v2.2 frame names have three letters and later versions four, hence SLT for
            // version 2 alone. The first argument of SyltData runs through 1, 2 and 3 with the
            // version.
            T.Frames.push_back({V == 2 ? "SLT" : "SYLT", SyltData(uint8_t(V - 1), {{"Ciao", 100}, {"a tutti", 900}}, "d"), 0, {}});
            T.Padding = 8;
            T.UnsyncTag = V == 3;
            PutBytes(BuildId3(T), ".mp3");
        }
        Id3Tag M;
        M.Frames.push_back({"SYLT", SyltMLive({{"Sillaba", 10}}), 0, {}});
        PutBytes(BuildId3(M), ".mp3");
        std::vector<uint8_t> L = Lyrics3Block({{"IND", "11"}, {"LYR", "[ar:X]\r\n[00:01.5][00:03]riga\r\n[0:02:25]altra\n"}});
        const std::vector<uint8_t> V1 = Id3v1();
        // A Lyrics3 block is found from the end of the file, just before the 128-byte ID3v1 tag,
        // so the tag has to be appended after it.
        L.insert(L.end(), V1.begin(), V1.end());
        PutBytes(L, ".mp3");
        return 0;
    }
    auto PutText = [&](const std::string& T) { PutBytes(std::vector<uint8_t>(T.begin(), T.end()), ".txt"); };
    if (Fuzzer == "fuzz_irload") {
        // A few rates and formats, kept short: 64 frames of a decaying tail.
        const std::vector<double> Mono = DecayingNoise(64, 1, 0.01, 44100, 1);
        const std::vector<double> Stereo = DecayingNoise(48, 2, 0.01, 48000, 2);
        WavSpec A;
        PutBytes(MakeWav(A, Mono), ".wav");
        WavSpec B;
        B.Channels = 2;
        B.Rate = 48000;
        B.Bits = 24;
        B.Extensible = true;
        B.Extra = {{"LIST", {'I', 'N', 'F', 'O', 'x'}}};
        PutBytes(MakeWav(B, Stereo), ".wav");
        WavSpec C;
        // Format tag 3 is IEEE float in a WAV file; here the samples are 64-bit, in D 32-bit.
        C.Tag = 3;
        C.Bits = 64;
        C.Rate = 22050;
        C.FmtAfterData = true;
        PutBytes(MakeWav(C, Mono), ".wav");
        WavSpec D;
        D.Tag = 3;
        D.Bits = 32;
        D.Rate = 96000;
        // Declares 1073741824 bytes of data, where 64 mono frames of 32 bits take only 256.
        D.DataSizeField = 1 << 30;
        PutBytes(MakeWav(D, Mono), ".wav");
        WavSpec E;
        E.Bits = 8;
        E.Rate = 8000;
        E.CutBytes = 7;
        PutBytes(MakeWav(E, Mono), ".wav");
        return 0;
    }
    if (Fuzzer == "fuzz_playlist") {
        PutText("/home/u/Musica/pop,a.mid\r\n/home/u/Music/rock,\"b, c.kar\"\r\nliste,b.kar\r\n");
        // The literal is split after the byte order mark because the C of the drive would
        // otherwise be read as one more hex digit of \xBF. The text mixes \n and a lone \r, with
        // an empty line and one without a comma.
        PutText("\xEF\xBB\xBF" "C:\\Users\\u\\Music\\pop,a.mid\n\n/x/Music/../Musica/pop,a.mid\rbad line\n,\n");
        // fuzz_playlist also saves its input as user-dirs.dirs, so this seed has that form, with
        // the music folder given twice: quoted, then indented with an escaped blank.
        PutText("# user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_MUSIC_DIR=\"$HOME/Musica\"\n  XDG_MUSIC_DIR=/srv/m\\ p3\n");
        PutText("\"/q\"\"uoted\",\"x\"\"y.mid\"\r\n/a/MUSIC/b/musica/pop,a.mid\r\n/,root.mid\r\n/d/,.\r\n");
        return 0;
    }
    if (Fuzzer == "fuzz_ini" || Fuzzer == "fuzz_settings") {
        // fuzz_ini picks the key to overwrite from the first byte: '[' is 91, and 91 % 12 = 7
        // selects MidiStyle. Changing how a seed begins changes the key it exercises.
        PutText("[Profile]\nVersion=1\nMediaName=brano.mid\n\n[SoundFont]\nlinux=/usr/share/sounds/sf2/GM.sf2\n"
                "windows=C:\\sf\\GM.sf2\n\n[Playback]\nTranspose=-3\nMuteGuideChannel=4\n"
                "MuteAccompanimentChannel=0\n\n[Lyrics]\nMode=2\nCountdown=0\n\n[MidiOptions]\nMidiCleanup=1\n"
                "GuitarLevel=7\nMidiStyle=3\nReverbIr=ir/Sala.wav\nMidiOutDevice= Porta 1 \nDrumKit=25\nDryDrums=0\n");
        // The DrumKit value is one below the lowest int32_t.
        PutText("\xEF\xBB\xBF; commento\r\n[General]\r\nLanguage=en\r\n[profile]\r\nversion = +1\r\n"
                "[midioptions]\r\nguitarlevel=99\r\nDrumKit=-2147483649\r\nReverbIr=..\r\n# fine\r\n");
        PutText("Language=it\n[Playback\nTranspose=1\n[Playback]\n=x\nTranspose=12\n[Playback]\nTranspose=-12\n"
                "[Lyrics]]\nMode=1\x00\tvalore nuovo \r\n");
        return 0;
    }
    if (Fuzzer == "fuzz_versione") {
        PutText("# versioni\r\nwindows=2.4.1\r\nlinux = 2.5.0 \r\n");
        PutText("2.10.3\n\nmac=1.0\n");
        // Twenty nines exceed even an unsigned 64-bit integer, and the last line has no line
        // break.
        PutText("LINUX=\n99999999999999999999.1.-3");
        return 0;
    }
    if (Fuzzer == "fuzz_codifica") {
        // Valid sequences of two, three and four bytes, which the repair must return unchanged.
        PutText("Perch\xC3\xA9 cos\xC3\xAC \xE2\x82\xAC \xF0\x9F\x8E\xA4");
        // The last five bytes are the ones Windows-1252 leaves unassigned. The literal is split
        // because the c of "citato" is a hex digit.
        PutText("Perch\xE9 cos\xEC \x80 \x93" "citato\x94 \x81\x8D\x8F\x90\x9D");
        // One case for each refusal in Valido: overlong forms of '/', the surrogate U+D800,
        // U+110000 just past the limit, and lead bytes without their continuation.
        PutText("\xC0\xAF \xE0\x80\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xF5 \xC3");
        return 0;
    }
    auto Put = [&](const SmfBuilder& B) { B.Write(Dir / ("seed" + std::to_string(N++) + ".mid")); };

    TrackBuilder Meta;
    Meta.Tempo(0, 500000).TimeSig(0, 4, 2).Text(0, 0x03, "Song").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Meta.Text(0, 0x01, "@KMIDI KARAOKE FILE").Tempo(960, 400000).End(0);
    TrackBuilder Words;
    Words.Text(480, 0x01, "\\Cia").Text(120, 0x01, "o ").Text(240, 0x05, "/a tut").End(10);
    TrackBuilder Music;
    // A Note On with velocity 0 counts as a Note Off, so a note's start and end share one status
    // byte that running status can omit.
    Music.RunningStatus(true).Program(0, 0, 24).Cc(0, 0, 7, 100).NoteOn(0, 0, 60, 90).NoteOn(240, 0, 60, 0);
    Music.Bend(10, 0, 9000).Channel(0, 0xD0, {40}).NoteOn(0, 9, 36, 120).NoteOn(120, 9, 36, 0).End(0);

    Put(SmfBuilder().Track(Meta).Track(Words).Track(Music));
    Put(SmfBuilder().Format(0).Division(96).Track(Music));
    Put(SmfBuilder().HeaderLength(10).Track(Music).Chunk("XFIH", {1, 2, 3}).Track(Words));
    // The high bit marks an SMPTE division: 0xE7 is -25, for 25 frames a second, and 0x28 is 40
    // ticks a frame, so 1000 ticks a second. Four tracks are declared for the one present.
    Put(SmfBuilder().Division(0xE728).DeclaredTracks(4).Track(Music));
    Put(SmfBuilder().Track(Meta).TruncateTo(40));
    TrackBuilder Odd;
    // Opens with data bytes before any status, so there is no running status to apply to them.
    Odd.Raw({0x00, 0x3C, 0x64, 0x00, 0xF3, 0x01, 0x02, 0x00, 0xF7, 0x02, 0x01, 0x02});
    Put(SmfBuilder().Track(Odd));

    // Lyrics in their other shapes: whole phrases over a melody, a syllable
    // stream without marks, and M-Live lines with their controllers.
    TrackBuilder Frasi;
    for (int I = 0; I < 6; ++I) Frasi.Text(I == 0 ? 0 : 1920, 0x05, "Ciao a tutti voi amici miei");
    Frasi.End(0);
    TrackBuilder Melodia;
    // Notes start 240 ticks apart, so 48 of them fill 11520 ticks, eight under each of the six
    // phrases spaced 1920 apart.
    for (int I = 0; I < 48; ++I) Melodia.NoteOn(I == 0 ? 0 : 120, 0, 60 + I % 12, 90).NoteOn(120, 0, 60 + I % 12, 0);
    Melodia.End(0);
    Put(SmfBuilder().Track(Frasi).Track(Melodia));
    TrackBuilder Flusso;
    // The sixteenth piece comes after 1440 ticks instead of 240, a pause in the middle of the
    // stream.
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
