// The re-arranger's track image: what it reads from a song, what it writes
// back, how it orders inserted events, and what a damaged file gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arrange/kiv_player_tracciar.h"
#include "model/kiv_player_comune.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Esito is filled beside the tracks and tells of damage that did not make the read fail as a
// whole.
struct Letto {
    bool Ok = false;
    uint16_t Format = 0, Division = 0;
    TTracceR Tracks;
    TLetturaSmfR Esito;
};

// The result is stored and not checked here, because the tests of refused files need to see a
// failed read as well.
Letto Leggi(const Bytes& File)
{
    Letto L;
    L.Ok = LeggiSmfMemoria(File.data(), File.size(), L.Format, L.Division, L.Tracks, &L.Esito);
    return L;
}

// The bytes of the first Conteggio events of a track.
std::vector<Bytes> Dati(const TTracciaR& T)
{
    std::vector<Bytes> Out;
    for (int32_t I = 0; I < T.Conteggio; ++I) Out.push_back(T.Eventi[I].Dati);
    return Out;
}

// Stops at Conteggio, since Eventi grows in blocks and its spare slots hold no events.
std::vector<int64_t> Ticks(const TTracciaR& T)
{
    std::vector<int64_t> Out;
    for (int32_t I = 0; I < T.Conteggio; ++I) Out.push_back(T.Eventi[I].Tick);
    return Out;
}

// The decoded events of one track of a written file.
std::vector<Decoded> DellaTraccia(const DecodedFile& F, int Track)
{
    std::vector<Decoded> Out;
    for (const Decoded& D : F.Events)
        if (D.Track == Track) Out.push_back(D);
    return Out;
}

} // namespace

TEST(TrackImage, ReadsEveryEventWithItsChannelKindAndKeyAndWithoutTheEndOfTrack)
{
    TrackBuilder Meta;
    Meta.Tempo(0, 500000).SysEx(10, {0x7E, 0x7F, 0xF7}).End(30);
    TrackBuilder Music;
    Music.RunningStatus(true).Program(0, 2, 24).NoteOn(5, 2, 60, 90).NoteOn(100, 2, 60, 0);
    Music.NoteOff(0, 2, 62, 40).Cc(7, 2, 7, 100).End(3);
    const Letto L = Leggi(SmfBuilder().Format(0).Division(96).Track(Meta).Track(Music).Build());

    ASSERT_TRUE(L.Ok);
    // A format 0 header with two tracks is taken as it stands, and both tracks are read.
    EXPECT_EQ(L.Format, 0);
    EXPECT_EQ(L.Division, 96);
    ASSERT_EQ(L.Tracks.size(), 2u);
    EXPECT_EQ(Dati(L.Tracks[0]), (std::vector<Bytes>{{0xFF, 0x51, 3, 0x07, 0xA1, 0x20}, {0xF0, 3, 0x7E, 0x7F, 0xF7}}));
    // The end of track adds its own delta: 10 for the SysEx plus 30 makes 40. It lives on in
    // TickFine, not as an event.
    EXPECT_EQ(L.Tracks[0].TickFine, 40);

    const TTracciaR& M = L.Tracks[1];
    // Running status is expanded: every channel message carries its status.
    EXPECT_EQ(Dati(M), (std::vector<Bytes>{{0xC2, 24}, {0x92, 60, 90}, {0x92, 60, 0}, {0x82, 62, 40}, {0xB2, 7, 100}}));
    // Ticks are running sums of the deltas 0, 5, 100, 0 and 7. The end of track adds 3 more, which
    // gives 115.
    EXPECT_EQ(Ticks(M), (std::vector<int64_t>{0, 5, 105, 105, 112}));
    EXPECT_EQ(M.TickFine, 115);
    // Kind 1 is a note-on and 2 a note-off, including a note-on with velocity 0 such as the third
    // event. Everything else is 0 and has key 0.
    const int Tipi[] = {0, 1, 2, 2, 0}, Note[] = {0, 60, 60, 62, 0};
    for (int I = 0; I < M.Conteggio; ++I) {
        EXPECT_EQ(M.Eventi[I].Canale, 2);
        EXPECT_EQ(M.Eventi[I].Tipo, Tipi[I]) << I;
        EXPECT_EQ(M.Eventi[I].Nota, Note[I]) << I;
        EXPECT_EQ(M.Eventi[I].Priorita, 1);
        EXPECT_EQ(M.Eventi[I].Sequenza, I);
    }
    // A meta event belongs to no channel, which is stored as -1 so that it never matches channel
    // 0.
    EXPECT_EQ(L.Tracks[0].Eventi[0].Canale, -1);
    EXPECT_EQ(L.Esito.TracceDanneggiate, 0);
}

TEST(TrackImage, WritesTheSongBackAsFormatOneWithTheNewTrackLastAndOneEndOfTrackEach)
{
    TrackBuilder Music;
    Music.RunningStatus(true).NoteOn(0, 0, 60, 90).NoteOn(240, 0, 64, 90).NoteOn(0, 0, 60, 0).NoteOn(240, 0, 64, 0);
    Music.End(100);
    Letto L = Leggi(SmfBuilder().Format(0).Track(Music).Build());
    ASSERT_TRUE(L.Ok);
    TTracciaR& T = L.Tracks[0];
    // A deleted event leaves the others at their ticks.
    T.Eventi[1].Cancellato = true;

    TTracciaR Nuova;
    // The arguments after the track are the absolute tick, the priority among events of one tick,
    // and the message bytes.
    AggiungiEvento(Nuova, 0, 0, {0xC5, 33});
    AggiungiEvento(Nuova, 480, 2, {0x95, 40, 100});
    AggiungiEvento(Nuova, 300, 0, {0x85, 40, 0});  // earlier than the one before: delta 0
    // The end may not come before the last event, so it is written at 480 as well.
    Nuova.TickFine = 100;                           // earlier than the last event

    TempDir D;
    const std::string Out = D.File("out.mid");
    ASSERT_TRUE(ScriviSmf(Out, 480, L.Tracks, Nuova));
    const Bytes File = ReadFile(Out);
    const DecodedFile F = DecodeSmf(File);
    EXPECT_EQ(F.Format, 1);
    EXPECT_EQ(F.Tracks, 2);
    EXPECT_EQ(F.Division, 480);
    // Deltas are worked out from absolute ticks, so with the note-on at 240 deleted the note-off
    // at 240 still gets the full distance. Distances of 240 need two bytes, those of 0 and 100
    // one, and the end follows at 480 + 100.
    EXPECT_EQ(DellaTraccia(F, 0), (std::vector<Decoded>{{0, 0, 0x90, {60, 90}},
                                                         {0, 240, 0x90, {60, 0}},
                                                         {0, 480, 0x90, {64, 0}},
                                                         {0, 580, 0xFF, {0x2F}}}));
    EXPECT_EQ(DellaTraccia(F, 1), (std::vector<Decoded>{{1, 0, 0xC5, {33}},
                                                         {1, 480, 0x95, {40, 100}},
                                                         {1, 480, 0x85, {40, 0}},
                                                         {1, 480, 0xFF, {0x2F}}}));
    // Every channel message with its status: 4 + 5 + 5 + 4 bytes.
    EXPECT_EQ(LeggiBE32(File.data() + 18), 18u);

    // What was written reads back as it was, and writes out the same again.
    const Letto Again = Leggi(File);
    ASSERT_TRUE(Again.Ok);
    ASSERT_EQ(Again.Tracks.size(), 2u);
    const std::string Out2 = D.File("out2.mid");
    // The writer takes the new track apart from the old ones, so the two tracks read back are
    // split the same way. Equal bytes show that nothing is added or lost on a second pass.
    ASSERT_TRUE(ScriviSmf(Out2, Again.Division, {Again.Tracks[0]}, Again.Tracks[1]));
    EXPECT_EQ(ReadFile(Out2), File);
}

TEST(TrackImage, SortingKeepsInsertionOrderAmongEqualEventsAndPutsLowerPrioritiesFirst)
{
    TTracciaR T;
    // Seven ticks and three priorities leave several events with the same pair. Events 0, 21, 42
    // and 63 all have tick 1000 and priority 0 and must come out in that order. The second byte
    // repeats the insertion number, so a mix-up of bytes and events would show.
    for (int I = 0; I < 70; ++I) AggiungiEvento(T, 1000 - (I % 7) * 100, I % 3, {uint8_t(0x90), uint8_t(I), 1});
    EXPECT_EQ(T.Conteggio, 70);
    EXPECT_EQ(T.Eventi.size(), 128u);  // 64 first, then doubled
    OrdinaTraccia(T.Eventi, T.Conteggio);
    for (int I = 1; I < 70; ++I) {
        const TEvR &A = T.Eventi[I - 1], &B = T.Eventi[I];
        ASSERT_TRUE(A.Tick < B.Tick || (A.Tick == B.Tick && A.Priorita < B.Priorita) ||
                    (A.Tick == B.Tick && A.Priorita == B.Priorita && A.Sequenza < B.Sequenza))
            << I;
        // The bytes travel with their event.
        EXPECT_EQ(B.Dati[1], B.Sequenza);
    }
    // Only the first Count take part.
    TTracciaR U;
    for (int Tick : {30, 20, 10}) AggiungiEvento(U, Tick, 1, {0xF8});
    // The first two, 30 and 20, change places, and 10 stays last although it is the earliest.
    OrdinaTraccia(U.Eventi, 2);
    EXPECT_EQ(Ticks(U), (std::vector<int64_t>{20, 30, 10}));
}

TEST(TrackImage, VariableLengthQuantitiesAreTheStandardForm)
{
    // Each byte carries seven bits, highest group first, with the top bit set on all but the last.
    // So 128 becomes 0x81 0x00, and 28 set bits fill four bytes exactly.
    const std::vector<std::pair<uint32_t, Bytes>> Casi = {
        {0, {0x00}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const auto& [V, Atteso] : Casi) {
        // The old contents must vanish: the function replaces the array and does not append to it.
        TByteArr Out = {1, 2, 3};
        CodificaVlq(Out, V);
        EXPECT_EQ(Out, Atteso) << V;
    }
    // A fifth byte is not a Standard MIDI File any more.
    TByteArr Out;
    // 1 << 28 needs a 29th bit and with it a fifth group, so the call throws.
    EXPECT_THROW(CodificaVlq(Out, 1u << 28), EKivErrore);
}

TEST(TrackImage, HeadersThatAreNotATickSongAreRefused)
{
    TrackBuilder T;
    T.NoteOn(0, 0, 60, 90).End();
    struct Caso {
        const char* Nome;
        Bytes File;
    };
    Bytes NotMThd = SmfBuilder().Track(T).Build();
    NotMThd[1] = 'X';
    // A division with its top bit set counts SMPTE frames and not ticks per beat. A full header is
    // 14 bytes, so 13 cut it short. The last case declares a track, but no MTrk chunk follows.
    const std::vector<Caso> Casi = {
        {"division 0", SmfBuilder().Division(0).Track(T).Build()},
        {"SMPTE division", SmfBuilder().Division(0xE728).Track(T).Build()},
        {"short header", SmfBuilder().Track(T).TruncateTo(13).Build()},
        {"not MThd", NotMThd},
        {"no track", SmfBuilder().Build()},
        {"only a foreign chunk", SmfBuilder().DeclaredTracks(1).Chunk("XFIH", {1, 2}).Build()},
    };
    for (const Caso& C : Casi) {
        const Letto L = Leggi(C.File);
        EXPECT_FALSE(L.Ok) << C.Nome;
        EXPECT_TRUE(L.Tracks.empty()) << C.Nome;
    }

    // Neither variable is given a value here, so the 1 and 480 checked at the end must come from
    // the reader, which sets them even when it fails.
    uint16_t F, Dv;
    TTracceR Tr;
    EXPECT_FALSE(LeggiSmf("", F, Dv, Tr));
    TempDir D;
    EXPECT_FALSE(LeggiSmf(D.File("missing.mid"), F, Dv, Tr));
    EXPECT_FALSE(LeggiSmf(D.Path().string(), F, Dv, Tr));  // a folder
    EXPECT_EQ(F, 1);
    EXPECT_EQ(Dv, 480);
}

TEST(TrackImage, ADamagedEventEndsItsTrackOnlyAndIsReported)
{
    struct Caso {
        const char* Nome;
        Bytes Corpo;               // the first track's body
        std::vector<Bytes> Dati;   // what is read of it
        int64_t TickFine;
        int Danneggiate;
    };
    // A delta counts before its event is read: the cut-off note is dropped, yet TickFine is 0x10.
    // The five-byte delta is itself refused, so the tick stays 0. The long meta event keeps the
    // two bytes that are there and its length is rewritten from 9 to 2. Bytes behind the end of
    // track are ignored, and a track that stops cleanly without one ends at its last tick; neither
    // counts as damage.
    const std::vector<Caso> Casi = {
        {"data byte before any status", {0x20, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}, {}, 0x20, 1},
        {"note cut off", {0x00, 0x90, 0x3C, 0x40, 0x10, 0x3E}, {{0x90, 0x3C, 0x40}}, 0x10, 1},
        {"data byte with its top bit set", {0x00, 0xC0, 0x05, 0x05, 0x90, 0x90, 0x40}, {{0xC0, 0x05}}, 5, 1},
        {"five-byte delta", {0x00, 0xC0, 0x05, 0x81, 0x80, 0x80, 0x80, 0x00, 0xC0, 0x06}, {{0xC0, 0x05}}, 0, 1},
        {"meta longer than the track", {0x00, 0xFF, 0x01, 0x09, 'a', 'b'}, {{0xFF, 0x01, 0x02, 'a', 'b'}}, 0, 1},
        {"sysex without its length", {0x00, 0xF0}, {}, 0, 1},
        {"events after the end of track", {0x00, 0xFF, 0x2F, 0x00, 0x00, 0xC0, 0x05}, {}, 0, 0},
        {"no end of track", {0x07, 0xC0, 0x05}, {{0xC0, 0x05}}, 7, 0},
    };
    TrackBuilder Dopo;
    Dopo.Program(3, 1, 40).End();
    for (const Caso& C : Casi) {
        TrackBuilder Primo;
        // The body goes in raw, with no end of track added, so each case controls its last byte.
        Primo.Raw(C.Corpo);
        const Letto L = Leggi(SmfBuilder().Track(Primo).Chunk("XFIH", {9, 9}).Track(Dopo).Build());
        ASSERT_TRUE(L.Ok) << C.Nome;
        ASSERT_EQ(L.Tracks.size(), 2u) << C.Nome;
        EXPECT_EQ(Dati(L.Tracks[0]), C.Dati) << C.Nome;
        EXPECT_EQ(L.Tracks[0].TickFine, C.TickFine) << C.Nome;
        EXPECT_EQ(L.Esito.TracceDanneggiate, C.Danneggiate) << C.Nome;
        // The next track, past a foreign chunk, is read whole.
        EXPECT_EQ(Dati(L.Tracks[1]), (std::vector<Bytes>{{0xC1, 40}})) << C.Nome;
        EXPECT_EQ(L.Esito.ChunkEstranei, 1) << C.Nome;
    }

    // A chunk that declares more than the file holds is read from what is there.
    TrackBuilder Corto;
    Corto.Program(0, 0, 1).Program(0, 0, 2);
    // The chunk claims 1000 bytes but the file stops after two program changes. Both are kept and
    // the read succeeds.
    const Letto L = Leggi(SmfBuilder().Chunk("MTrk", Corto.Body(), 1000).Build());
    ASSERT_TRUE(L.Ok);
    EXPECT_EQ(Dati(L.Tracks[0]), (std::vector<Bytes>{{0xC0, 1}, {0xC0, 2}}));
}

TEST(TrackImage, ASongOfMoreEventsThanTheCapIsRefusedWhole)
{
    // Two bytes an event under running status.
    TrackBuilder T;
    T.Program(0, 0, 1);
    Bytes Resto;
    Resto.reserve(MaxEventiSmfR * 2);
    // Counting starts at 1 because the program change is the first event. Each pair is a delta of
    // 0 and a program number, which brings the track to exactly MaxEventiSmfR events.
    for (size_t I = 1; I < MaxEventiSmfR; ++I) Resto.insert(Resto.end(), {0x00, 0x01});
    T.Raw(Resto);
    TrackBuilder Altro;
    Altro.Program(0, 1, 1).End();
    // The cap itself is still allowed. One more event in a second track goes over it, so the count
    // runs across the whole song and not per track.
    EXPECT_TRUE(Leggi(SmfBuilder().Track(T).Build()).Ok);
    const Letto L = Leggi(SmfBuilder().Track(T).Track(Altro).Build());
    EXPECT_FALSE(L.Ok);
    EXPECT_TRUE(L.Tracks.empty());
}

TEST(TrackImage, AFailedWriteLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    TempDir D;
    const std::string Target = D.File("song.mid");
    const Bytes Old = {'o', 'l', 'd', ' ', 's', 'o', 'n', 'g'};
    WriteFile(Target, Old);
    TTracciaR T;
    AggiungiEvento(T, 0, 1, {0xC0, 5});
    T.TickFine = 10;

    // The callback is asked at each stage, and returning true makes that stage fail. Even a failed
    // rename, the last step, must leave the old bytes in the target.
    for (TFaseScrittura Fase : {TFaseScrittura::Crea, TFaseScrittura::Scrivi, TFaseScrittura::Sincronizza,
                                TFaseScrittura::Chiudi, TFaseScrittura::Rinomina}) {
        EXPECT_FALSE(ScriviSmf(Target, 480, {T}, TTracciaR{}, [&](TFaseScrittura F) { return F == Fase; }))
            << int(Fase);
        EXPECT_EQ(ReadFile(Target), Old) << int(Fase);
    }
    // A song that cannot be a Standard MIDI File is not written either.
    TTracciaR Lontano = T;
    // The distance from tick 0 is 1 << 29, beyond what a four-byte delta can hold.
    AggiungiEvento(Lontano, int64_t(1) << 29, 1, {0xC0, 6});
    EXPECT_FALSE(ScriviSmf(Target, 480, {Lontano}, TTracciaR{}));
    // The new track is added to the 65535 given, and 65536 does not fit the 16-bit track count of
    // the header.
    EXPECT_FALSE(ScriviSmf(Target, 480, TTracceR(65535), TTracciaR{}));
    EXPECT_EQ(ReadFile(Target), Old);

    // Counted after all the failed writes, so a temporary file left by any one of them would raise
    // the number above 1, the target itself.
    int Files = 0;
    for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator(D.Path())) ++Files;
    EXPECT_EQ(Files, 1);

    // A write that succeeds replaces the target whole.
    ASSERT_TRUE(ScriviSmf(Target, 480, {T}, TTracciaR{}));
    const DecodedFile F = DecodeSmfFile(Target);
    // An empty new track is still written as a track of its own, which makes two.
    EXPECT_EQ(F.Tracks, 2);
    EXPECT_EQ(F.Events.front(), (Decoded{0, 0, 0xC0, {5}}));
}
