// Reading and writing Standard MIDI Files: track bodies, whole files, order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include <sys/stat.h>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_tempfile.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

TArrayEventi Parse(const Bytes& Body, size_t* Consumed = nullptr)
{
    TArrayEventi E;
    EXPECT_TRUE(LeggiTraccia(Body.data(), Body.size(), E, Consumed));
    return E;
}

Bytes Write(TArrayEventi E)
{
    Bytes Out;
    ScriviTraccia(Out, E);
    return Out;
}

TEventoMidi Ev(int64_t Tick, int32_t Ordine, uint8_t Stato, uint8_t Ch = 0, uint8_t D1 = 0, uint8_t D2 = 0)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Ordine = Ordine;
    E.Stato = Stato;
    E.Canale = Ch;
    E.Dato1 = D1;
    E.Dato2 = D2;
    return E;
}

TEventoMidi EndOfTrack(int64_t Tick, int32_t Ordine)
{
    TEventoMidi E = Ev(Tick, Ordine, 0xFF);
    E.TipoMeta = 0x2F;
    return E;
}

} // namespace

TEST(TrackBody, RunningStatusAndVelocityZeroNoteOn)
{
    const auto E = Parse({0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00});
    ASSERT_EQ(E.size(), 2u);
    EXPECT_EQ(E[0].Tick, 0);
    EXPECT_EQ(E[0].Stato, 0x90);
    EXPECT_EQ(E[0].Dato1, 60);
    EXPECT_EQ(E[0].Dato2, 100);
    EXPECT_EQ(E[0].Ordine, 0);
    EXPECT_EQ(E[1].Tick, 96);
    EXPECT_EQ(E[1].Stato, 0x90);  // velocity 0 stays a note-on in the model
    EXPECT_EQ(E[1].Dato2, 0);
    EXPECT_EQ(E[1].Ordine, 1);
}

TEST(TrackBody, StatusRulesOfTheParser)
{
    // A data byte before any status: Stato 0 with two data bytes.
    auto E = Parse({0x00, 0x3C, 0x64});
    ASSERT_EQ(E.size(), 1u);
    EXPECT_EQ(E[0].Stato, 0);
    EXPECT_EQ(E[0].Dato1, 0x3C);
    EXPECT_EQ(E[0].Dato2, 0x64);

    // After a meta event a data byte continues the last channel status.
    E = Parse({0x00, 0x91, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x01, 'a', 0x10, 0x3E, 0x50});
    ASSERT_EQ(E.size(), 3u);
    EXPECT_EQ(E[1].Stato, 0xFF);
    EXPECT_EQ(E[1].Dati, Bytes{'a'});
    EXPECT_EQ(E[2].Stato, 0x90);
    EXPECT_EQ(E[2].Canale, 1);
    EXPECT_EQ(E[2].Dato1, 0x3E);
    EXPECT_EQ(E[2].Tick, 0x10);

    // A program change under running status takes one data byte.
    E = Parse({0x00, 0xC2, 0x05, 0x00, 0x06, 0x00, 0x07});
    ASSERT_EQ(E.size(), 3u);
    EXPECT_EQ(E[2].Stato, 0xC0);
    EXPECT_EQ(E[2].Dato1, 7);
    EXPECT_EQ(E[2].Dato2, 0);

    // An end of track does not stop the parse.
    E = Parse({0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x40, 0x40});
    EXPECT_EQ(E.size(), 2u);
}

TEST(TrackBody, DamageEndsTheTrackAtTheLastCompleteEvent)
{
    struct Case {
        const char* What;
        Bytes Body;
        size_t Events;
    } Cases[] = {
        {"cut inside a note", {0x00, 0x90, 0x3C, 0x64, 0x10, 0x90, 0x3C}, 1},
        {"cut inside a delta", {0x00, 0x90, 0x3C, 0x64, 0x81}, 1},
        {"meta longer than the rest", {0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x05, 0x10, 'a', 'b'}, 1},
        {"sysex length cut", {0x00, 0xF0, 0x85}, 0},
        {"five-byte delta", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64}, 0},
        {"huge meta length", {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'x'}, 0},
    };
    for (const Case& C : Cases) {
        size_t Consumed = 99;
        const auto E = Parse(C.Body, &Consumed);
        EXPECT_EQ(E.size(), C.Events) << C.What;
        EXPECT_LT(Consumed, C.Body.size()) << C.What;
    }
}

TEST(Vlq, WritesOneToFourBytesAndRefusesMore)
{
    struct Case {
        uint32_t V;
        Bytes B;
    } Cases[] = {{0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {MaxVLQ, {0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const Case& C : Cases) {
        Bytes Out;
        ScriviVLQ(Out, C.V);
        EXPECT_EQ(Out, C.B) << C.V;
        TLettoreByte R{Out.data(), Out.size(), 0};
        uint32_t Back = 0;
        EXPECT_TRUE(LeggiVLQ(R, Back));
        EXPECT_EQ(Back, C.V);
    }
    Bytes Out;
    EXPECT_THROW(ScriviVLQ(Out, MaxVLQ + 1), std::exception);
}

TEST(TrackWriter, EndOfTrackGoesLastAndNoRunningStatusIsWritten)
{
    EXPECT_TRUE(Write({}).empty());

    // The only end of track sorts first: it is written last, at delta 0.
    TArrayEventi E = {EndOfTrack(0, 0), Ev(10, 1, 0x90, 0, 60, 100), Ev(20, 2, 0x90, 0, 62, 100)};
    EXPECT_EQ(Write(E), (Bytes{0x0A, 0x90, 60, 100, 0x0A, 0x90, 62, 100, 0x00, 0xFF, 0x2F, 0x00}));

    // Two ends of track: only the later one moves.
    E = {EndOfTrack(0, 0), Ev(5, 1, 0xC0, 3, 7), EndOfTrack(5, 2), Ev(9, 3, 0xD0, 3, 40)};
    EXPECT_EQ(Write(E), (Bytes{0x00, 0xFF, 0x2F, 0x00, 0x05, 0xC3, 7, 0x04, 0xD3, 40, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(TrackWriter, EventsThatCannotBeWrittenBackAreNotWritten)
{
    // A data byte met before any status is dropped: writing it would shift
    // every later event of the track.
    TArrayEventi E = {Ev(0, 0, 0x00, 0, 0x3C, 0x64), Ev(10, 1, 0x90, 0, 60, 100)};
    EXPECT_EQ(Write(E), (Bytes{0x0A, 0x90, 60, 100}));

    // A delta beyond four bytes cannot be written the same: the writer refuses.
    E = {Ev(0, 0, 0x90, 0, 60, 100), Ev(int64_t(MaxVLQ) + 1, 1, 0x80, 0, 60, 0)};
    Bytes Out;
    EXPECT_THROW(ScriviTraccia(Out, E), std::exception);
}

TEST(TrackWriter, OtherSystemEventsReadBackLikeSysEx)
{
    TEventoMidi F3 = Ev(3, 0, 0xF3);
    F3.Dati = {1, 2};
    TEventoMidi Sx = Ev(4, 1, 0xF0);
    Sx.Dati = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const auto Back = Parse(Write({F3, Sx}));
    ASSERT_EQ(Back.size(), 2u);
    EXPECT_EQ(Back[0].Stato, 0xF3);
    EXPECT_EQ(Back[0].Dati, (Bytes{1, 2}));
    EXPECT_EQ(Back[1].Stato, 0xF0);
    EXPECT_EQ(Back[1].Dati, Sx.Dati);
    EXPECT_EQ(Back[1].Tick, 4);
}

TEST(Sorting, EqualKeysComeOutInTheQuicksortOrder)
{
    // Three events of equal tick and key: the middle pivot swaps the ends.
    TArrayEventi E = {Ev(5, 7, 0x90, 0, 1), Ev(5, 7, 0x90, 0, 2), Ev(5, 7, 0x90, 0, 3)};
    OrdinaEventi(E);
    EXPECT_EQ(E[0].Dato1, 3);
    EXPECT_EQ(E[1].Dato1, 2);
    EXPECT_EQ(E[2].Dato1, 1);

    std::mt19937 Rng(7);
    TArrayEventi Many;
    for (int I = 0; I < 2000; ++I) Many.push_back(Ev(Rng() % 50, int32_t(Rng() % 20) - 5, 0x90));
    OrdinaEventi(Many);
    for (size_t I = 1; I < Many.size(); ++I) EXPECT_LE(ConfrontaEventi(Many[I - 1], Many[I]), 0);
}

TEST(LoadSong, HeaderRulesAndTrackCount)
{
    TempDir D;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 10).End();

    uint16_t Div = 0;
    TArrayEventi E;
    for (uint16_t Division : {uint16_t(0), uint16_t(0x8000), uint16_t(0xE728)}) {
        const auto P = SmfBuilder().Division(Division).Track(T).Write(D.File("d.mid"));
        ASSERT_TRUE(CaricaMidi(P, Div, E));
        EXPECT_EQ(Div, 480);
    }

    // Three declared, two present: true with both.
    auto P = SmfBuilder().Division(96).DeclaredTracks(3).Track(T).Track(T).Write(D.File("3.mid"));
    ASSERT_TRUE(CaricaMidi(P, Div, E));
    EXPECT_EQ(Div, 96);
    ASSERT_EQ(E.size(), 6u);
    EXPECT_EQ(E[3].Ordine, 1000000);

    // A foreign chunk is skipped and the tracks after it still load.
    P = SmfBuilder().Track(T).Chunk("XFIH", {1, 2, 3}).Track(T).Write(D.File("x.mid"));
    ASSERT_TRUE(CaricaMidi(P, Div, E));
    EXPECT_EQ(E.size(), 6u);

    // A longer header is skipped as declared.
    P = SmfBuilder().HeaderLength(10).Track(T).Write(D.File("h.mid"));
    ASSERT_TRUE(CaricaMidi(P, Div, E));
    EXPECT_EQ(E.size(), 3u);

    // A truncated track keeps what was complete.
    P = SmfBuilder().Track(T).TruncateTo(14 + 8 + 6).Write(D.File("t.mid"));
    ASSERT_TRUE(CaricaMidi(P, Div, E));
    EXPECT_EQ(E.size(), 1u);
}

TEST(LoadSong, FilesThatAreNotMidiFail)
{
    TempDir D;
    uint16_t Div = 1;
    TArrayEventi E;
    EXPECT_FALSE(CaricaMidi("", Div, E));
    EXPECT_FALSE(CaricaMidi(D.File("missing.mid"), Div, E));
    WriteFile(D.File("short.mid"), {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1});
    EXPECT_FALSE(CaricaMidi(D.File("short.mid"), Div, E));
    WriteFile(D.File("riff.mid"), Bytes(40, 'R'));
    EXPECT_FALSE(CaricaMidi(D.File("riff.mid"), Div, E));
    EXPECT_EQ(Div, 480);
    EXPECT_FALSE(CaricaMidi(D.Path().string(), Div, E));  // a folder
}

// The reader refuses by what it opened: a FIFO (which would block the open
// of a reader waiting for a writer) and a device return at once, and a file
// above the cap is refused before it is allocated.
TEST(LoadSong, OnlyARegularFileWithinTheCapIsRead)
{
    TempDir D;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 480).End();
    const std::string Song = SmfBuilder().Format(0).Track(T).Write(D.File("song.mid"));
    const std::string Fifo = D.File("fifo.mid");
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    // A real song head with a sparse tail: as large as the cap allows, and
    // one byte more.
    const std::string AtCap = SmfBuilder().Format(0).Track(T).Write(D.File("atcap.mid"));
    std::filesystem::resize_file(AtCap, MaxFileMidi);
    const std::string Big = SmfBuilder().Format(0).Track(T).Write(D.File("big.mid"));
    std::filesystem::resize_file(Big, MaxFileMidi + 1);

    struct Caso {
        std::string Path;
        const char* Error;  // nullptr: read
    } Casi[] = {
        {Song, nullptr},
        {AtCap, nullptr},
        {Fifo, "Il file MIDI non è un file regolare"},
        {"/dev/zero", "Il file MIDI non è un file regolare"},
        {D.Path().string(), "Il file MIDI non è un file regolare"},
        {Big, "File MIDI troppo grande (limite 64 MB)"},
        {D.File("missing.mid"), "Impossibile aprire il file MIDI"},
    };
    for (const Caso& C : Casi) {
        SCOPED_TRACE(C.Path);
        uint16_t Div;
        TArrayEventi E;
        EXPECT_EQ(CaricaMidi(C.Path, Div, E), C.Error == nullptr);
        if (C.Error) {
            try {
                LeggiFileIntero(C.Path);
                ADD_FAILURE() << "read";
            } catch (const EKivErrore& X) {
                EXPECT_STREQ(X.what(), C.Error);
            }
        }
        // A look at the header alone follows the same rule, whatever the size.
        Bytes Head;
        EXPECT_EQ(LeggiInizioFile(C.Path, 14, Head), C.Error == nullptr || C.Path == Big);
    }
}

namespace {

// A karaoke-like format-1 song: tempo map, SysEx, texts, running status.
Bytes KaraokeSong()
{
    TrackBuilder Meta;
    Meta.Tempo(0, 500000).TimeSig(0, 4, 2).Text(0, 0x03, "Song").SysEx(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Meta.Text(0, 0x01, "@KMIDI KARAOKE FILE").Tempo(960, 400000).End(0);
    TrackBuilder Words;
    Words.Text(0, 0x03, "Words").Text(480, 0x01, "\\Cia").Text(120, 0x01, "o ").Text(240, 0x01, "/a tut").End(10);
    TrackBuilder Music;
    Music.RunningStatus(true).Program(0, 0, 24).Cc(0, 0, 7, 100).Cc(0, 0, 10, 64);
    Music.NoteOn(0, 0, 60, 90).NoteOn(0, 0, 64, 90).NoteOn(240, 0, 60, 0).NoteOn(0, 0, 64, 0);
    Music.Bend(10, 0, 9000).Bend(10, 0, 8192).NoteOn(0, 9, 36, 120).NoteOn(120, 9, 36, 0).End(0);
    return SmfBuilder().Division(192).Track(Meta).Track(Words).Track(Music).Build();
}

TrackBuilder RandomTrack(std::mt19937& Rng)
{
    TrackBuilder T;
    T.RunningStatus(Rng() % 2);
    const int N = 1 + Rng() % 60;
    for (int I = 0; I < N; ++I) {
        const uint32_t Delta = (Rng() % 4 == 0) ? Rng() % 20000 : Rng() % 50;
        const int Ch = Rng() % 16;
        switch (Rng() % 7) {
        case 0: T.NoteOn(Delta, Ch, Rng() % 128, Rng() % 128); break;
        case 1: T.NoteOff(Delta, Ch, Rng() % 128, Rng() % 128); break;
        case 2: T.Cc(Delta, Ch, Rng() % 128, Rng() % 128); break;
        case 3: T.Program(Delta, Ch, Rng() % 128); break;
        case 4: T.Bend(Delta, Ch, Rng() % 16384); break;
        case 5: T.Text(Delta, 1 + Rng() % 7, std::string(Rng() % 200, 'a' + Rng() % 26)); break;
        default: T.SysEx(Delta, Bytes(Rng() % 10, 0x10)); break;
        }
    }
    T.End(Rng() % 3);
    return T;
}

} // namespace

TEST(RoundTrip, AnIndependentReaderSeesTheSameEventsAfterRewriting)
{
    TempDir D;
    std::mt19937 Rng(2026);
    std::vector<Bytes> Files = {KaraokeSong()};
    for (int F = 0; F < 40; ++F) {
        SmfBuilder B;
        B.Format(F % 3 == 0 ? 0 : 1).Division(96 + F);
        const int Tracks = F % 3 == 0 ? 1 : 1 + Rng() % 5;
        for (int T = 0; T < Tracks; ++T) B.Track(RandomTrack(Rng));
        Files.push_back(B.Build());
    }
    for (size_t I = 0; I < Files.size(); ++I) {
        const std::string In = D.File("in" + std::to_string(I) + ".mid");
        WriteFile(In, Files[I]);
        const DecodedFile Original = DecodeSmf(Files[I]);

        // Whole-file rewrite as the passes do it.
        TFileMidi File = LeggiFileMidi(In);
        const DecodedFile Again = DecodeSmf(ComponiFileMidi(File));
        EXPECT_EQ(Again.Format, Original.Format);
        EXPECT_EQ(Again.Division, Original.Division);
        EXPECT_EQ(Again.Events, Original.Events) << "file " << I;

        // The merged, sorted song holds every event at its time.
        uint16_t Div;
        TArrayEventi Song;
        ASSERT_TRUE(CaricaMidi(In, Div, Song));
        OrdinaEventi(Song);
        EXPECT_EQ(ToDecoded(Song, true), SortedByTime(Original.Events)) << "file " << I;
    }
}

TEST(PassFile, ForeignChunksAreCopiedThroughAndLongHeadersNormalised)
{
    TempDir D;
    TrackBuilder T;
    T.Note(0, 0, 60, 100, 10).End();
    const auto P = SmfBuilder().HeaderLength(12).Track(T).Chunk("XYZW", {9, 8, 7}).Track(T).Write(D.File("f.mid"));
    TFileMidi F = LeggiFileMidi(P);
    ASSERT_EQ(F.Chunks.size(), 3u);
    EXPECT_EQ(F.Tracce().size(), 2u);
    const Bytes Out = ComponiFileMidi(F);
    const Bytes Expected = SmfBuilder().Track(T).Chunk("XYZW", {9, 8, 7}).Track(T).Build();
    EXPECT_EQ(Out, Expected);

    // A declared track that is missing fails a pass's read.
    const auto Missing = SmfBuilder().DeclaredTracks(2).Track(T).Write(D.File("m.mid"));
    EXPECT_THROW(LeggiFileMidi(Missing), std::exception);
    EXPECT_EQ(LeggiFileMidi(Missing, false).Tracce().size(), 1u);

    // A foreign chunk after the last track is not kept: the file written
    // from it must read back the same.
    const auto Trailing = SmfBuilder().DeclaredTracks(3).Track(T).Chunk("JUNK", {1}).Write(D.File("j.mid"));
    TFileMidi J = LeggiFileMidi(Trailing, false);
    EXPECT_EQ(J.Chunks.size(), 1u);
    EXPECT_EQ(ComponiFileMidi(J), SmfBuilder().Track(T).Build());
}

TEST(PassFile, AHeaderThatCountsAForeignChunkKeepsEveryPassWorking)
{
    TempDir D;
    TrackBuilder A;
    A.Tempo(0, 500000).End();
    TrackBuilder B;
    B.Note(0, 0, 60, 100, 480).Note(0, 1, 64, 90, 240).End();
    // Three chunks, three in the count, two of them tracks: between them or
    // after the last one.
    const Bytes Between = SmfBuilder().DeclaredTracks(3).Track(A).Chunk("XFIH", {1, 2, 3}).Track(B).Build();
    const Bytes After = SmfBuilder().DeclaredTracks(3).Track(A).Track(B).Chunk("XFKM", {4}).Build();
    for (const Bytes& Song : {Between, After}) {
        const std::string In = D.File("in.mid");
        WriteFile(In, Song);
        const DecodedFile Original = DecodeSmf(Song);

        TFileMidi F = LeggiFileMidi(In);
        EXPECT_EQ(F.Tracce().size(), 2u);
        const DecodedFile Again = DecodeSmf(ComponiFileMidi(F));
        EXPECT_EQ(Again.Tracks, 2) << "the count written is the tracks read";
        EXPECT_EQ(Again.Events, Original.Events);

        // A pass that keeps the layout runs on it like on any other song.
        std::string Out;
        const bool Ok = EseguiPasso(TPasso{"kivtest_"}, In, Out, [](TFileMidi&) { return true; });
        EXPECT_TRUE(Ok);
        if (Ok) { EXPECT_EQ(DecodeSmfFile(Out).Events, Original.Events); }
        std::filesystem::remove(Out);
    }
}

TEST(TempNames, DistinctNamesInThePrivateFolder)
{
    const std::string A = NomeFileTemp("kivtest_", ".mid");
    const std::string B = NomeFileTemp("kivtest_", ".mid");
    EXPECT_NE(A, B);
    const std::filesystem::path PA(A);
    EXPECT_EQ(PA.extension(), ".mid");
    EXPECT_EQ(PA.filename().string().rfind("kivtest_", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(PA));
    // The counter is the last number before the extension.
    auto Counter = [](const std::string& S) {
        const auto Stem = std::filesystem::path(S).stem().string();
        return std::stoul(Stem.substr(Stem.rfind('_') + 1));
    };
    EXPECT_EQ(Counter(B), Counter(A) + 1);
}

namespace {

// The quicksort the written files depend on, in its plainest form: the
// fast sort must give exactly its order, equal keys included.
void ReferenceSort(TArrayEventi& E, ptrdiff_t L, ptrdiff_t R)
{
    ptrdiff_t I;
    do {
        const int64_t PT = E[size_t((L + R) / 2)].Tick;
        const int32_t PO = E[size_t((L + R) / 2)].Ordine;
        I = L;
        ptrdiff_t J = R;
        do {
            while (E[I].Tick < PT || (E[I].Tick == PT && E[I].Ordine < PO)) ++I;
            while (E[J].Tick > PT || (E[J].Tick == PT && E[J].Ordine > PO)) --J;
            if (I <= J) std::swap(E[I++], E[J--]);
        } while (I <= J);
        if (L < J) ReferenceSort(E, L, J);
        L = I;
    } while (I < R);
}

// Events whose Dato1, Dato2 and Canale carry their original position.
TArrayEventi Shaped(std::mt19937& Rng, size_t N, int Shape)
{
    TArrayEventi E(N);
    const int Ticks = Shape == 0 ? 3 : 200;
    for (size_t I = 0; I < N; ++I) {
        E[I].Tick = Shape == 4 ? int64_t(Rng() % Ticks) - Ticks / 2 : int64_t(Rng() % Ticks);
        E[I].Ordine = Shape == 1 ? int32_t(Rng() % 2) : int32_t(Rng() % 50);
        E[I].Dato1 = uint8_t(I & 0x7F);
        E[I].Dato2 = uint8_t((I >> 7) & 0x7F);
        E[I].Canale = uint8_t((I >> 14) & 0x0F);
    }
    if (Shape == 6) {
        // A sorted track with controller ramps added after it: rising runs
        // of keys placed ahead of the events read, many of them equal.
        const size_t Traccia = N / 2;
        int64_t Tick = 0;
        for (size_t I = 0; I < Traccia; ++I) {
            Tick += Rng() % 3;
            E[I].Tick = Tick;
            E[I].Ordine = int32_t(I);
        }
        for (size_t I = Traccia; I < N;) {
            int64_t T = int64_t(Rng() % uint64_t(Tick + 1));
            for (size_t Passo = 1 + Rng() % 12; Passo > 0 && I < N; --Passo, ++I) {
                E[I].Tick = T;
                E[I].Ordine = -1;
                T += 1 + Rng() % 20;
            }
        }
    }
    auto Key = [](const TEventoMidi& A, const TEventoMidi& B) {
        return A.Tick != B.Tick ? A.Tick < B.Tick : A.Ordine < B.Ordine;
    };
    if (Shape == 2) std::stable_sort(E.begin(), E.end(), Key);                 // sorted, equal keys
    if (Shape == 3) std::stable_sort(E.begin(), E.begin() + N / 2, Key);       // sorted head
    if (Shape == 5) std::reverse(E.begin(), E.end());
    return E;
}

std::vector<int> Positions(const TArrayEventi& E)
{
    std::vector<int> P;
    for (const TEventoMidi& X : E) P.push_back(X.Dato1 | (X.Dato2 << 7) | (X.Canale << 14));
    return P;
}

} // namespace

TEST(Sorting, LargeArraysWithEqualKeysComeOutExactlyInTheQuicksortOrder)
{
    std::mt19937 Rng(11);
    for (size_t N : {size_t(47), size_t(48), size_t(49), size_t(300), size_t(3000), size_t(40000)})
        for (int Shape = 0; Shape < 7; ++Shape)
            for (int Rep = 0; Rep < 4; ++Rep) {
                TArrayEventi A = Shaped(Rng, N, Shape);
                TArrayEventi B = A;
                ReferenceSort(A, 0, ptrdiff_t(A.size()) - 1);
                OrdinaEventi(B);
                ASSERT_EQ(Positions(B), Positions(A)) << "N " << N << " shape " << Shape;
            }
}

TEST(Sorting, AddingSortedMatchesSortingTheJoinedArray)
{
    std::mt19937 Rng(12);
    for (int Shape = 0; Shape < 6; ++Shape) {
        TArrayEventi Base = Shaped(Rng, 500, Shape);
        TArrayEventi Added = Shaped(Rng, 200, (Shape + 1) % 6);
        for (size_t I = 0; I < Added.size(); ++I) Added[I].Dato2 |= 0x40;  // tell the two apart
        TArrayEventi Joined = Base;
        Joined.insert(Joined.end(), Added.begin(), Added.end());
        OrdinaEventi(Joined);
        AggiungiOrdinando(Base, Added);
        EXPECT_EQ(Positions(Base), Positions(Joined)) << "shape " << Shape;
    }
}

TEST(TrackWriter, EventsOutOfOrderAreWrittenInTheQuicksortOrder)
{
    std::mt19937 Rng(13);
    for (int Shape : {0, 2, 3, 5, 6}) {
        SCOPED_TRACE("shape " + std::to_string(Shape));
        TArrayEventi A = Shaped(Rng, 3000, Shape);
        for (TEventoMidi& E : A) E.Stato = 0x90;  // the position travels in the data bytes and the channel
        TArrayEventi Atteso = A;
        ReferenceSort(Atteso, 0, ptrdiff_t(Atteso.size()) - 1);
        std::vector<uint8_t> Scritto;
        ScriviTraccia(Scritto, A);
        EXPECT_EQ(Positions(A), Positions(Atteso));
        TArrayEventi Riletti;
        LeggiTraccia(Scritto, Riletti);
        EXPECT_EQ(Positions(Riletti), Positions(Atteso));
    }
}
