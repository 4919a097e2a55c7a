// Octave folding of guitars and basses after a downward transposition, and
// the range warning of a transposition.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_sistema.h"
#include "prepare/kiv_player_ottave.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> MieiTemp()
{
    return TempFilesWithPrefix("kiv_oct_" + std::to_string(IdProcesso()) + "_");
}

// Folds In; returns the decoded output, or nothing when the step declined
// (and then checks that it left no file).
std::optional<DecodedFile> Ripiega(const std::string& In, int Semitones)
{
    const auto Prima = MieiTemp();
    std::string Out;
    if (!RipiegaOttave(In, Semitones, Out)) {
        EXPECT_EQ(MieiTemp(), Prima) << "a declined folding leaves no file";
        return std::nullopt;
    }
    EXPECT_EQ(fs::path(Out).filename().string().rfind("kiv_oct_", 0), 0u) << Out;
    DecodedFile F = DecodeSmfFile(Out);
    fs::remove(Out);
    return F;
}

// (channel, key) of the note-ons, and of the note-offs, in file order.
struct TNote {
    std::vector<std::pair<int, int>> On, Off;
};
TNote Note(const DecodedFile& F)
{
    TNote N;
    for (const Decoded& E : F.Events) {
        const int S = E.Status & 0xF0, Ch = E.Status & 0x0F;
        if (S == 0x90 && E.Data[1] > 0) N.On.push_back({Ch, E.Data[0]});
        else if (S == 0x80 || S == 0x90) N.Off.push_back({Ch, E.Data[0]});
    }
    return N;
}

std::vector<int> Tasti(const std::vector<std::pair<int, int>>& V)
{
    std::vector<int> R;
    for (const auto& P : V) R.push_back(P.second);
    return R;
}

// A chord of Keys on channel Ch struck at once after Delta, held 240 ticks.
void Accordo(TrackBuilder& T, uint32_t Delta, int Ch, const std::vector<int>& Keys)
{
    for (size_t I = 0; I < Keys.size(); ++I) T.NoteOn(I == 0 ? Delta : 0, Ch, Keys[I], 90);
    for (size_t I = 0; I < Keys.size(); ++I) T.NoteOff(I == 0 ? 240 : 0, Ch, Keys[I]);
}

std::string Scrivi(const TempDir& D, const std::string& Nome, const SmfBuilder& B) { return B.Write(D.File(Nome)); }

} // namespace

TEST(OctaveFolding, RaisesWhatTheTranspositionSankBelowTheInstrument)
{
    struct Caso {
        const char* Cosa;
        int Programma, Semitoni;
        std::vector<int> Tasti;   // as in the transposed file, struck together
        std::vector<int> Attesi;  // after the folding
    };
    const std::vector<Caso> Casi = {
        {"a guitar chord moves as a whole and keeps its voicing", 25, -2, {38, 42, 45}, {50, 54, 57}},
        {"a note already below the floor before the transposition stays and does not choose the octave",
         25, -2, {27, 39}, {27, 51}},
        {"the lowest note decides: two octaves when one is not enough", 30, -13, {27, 38}, {51, 62}},
        {"a raised key past the top is held at 127", 25, -2, {38, 120}, {50, 127}},
        {"a bass below its floor", 33, -3, {26, 45}, {38, 57}},
    };
    TempDir D;
    for (const Caso& C : Casi) {
        TrackBuilder T;
        T.Program(0, 1, C.Programma);
        Accordo(T, 0, 1, C.Tasti);
        const auto F = Ripiega(Scrivi(D, "s.mid", SmfBuilder().Format(0).Track(T.End())), C.Semitoni);
        ASSERT_TRUE(F) << C.Cosa;
        const TNote N = Note(*F);
        EXPECT_EQ(Tasti(N.On), C.Attesi) << C.Cosa;
        EXPECT_EQ(Tasti(N.Off), C.Attesi) << C.Cosa << ": each release follows its note";
    }
}

TEST(OctaveFolding, AMostlyLowBassChannelGoesUpAsAWhole)
{
    // Two of three bass notes below 36, none below the floor: the whole
    // channel goes up; the guitar on another channel is not touched.
    TrackBuilder T;
    T.Program(0, 2, 34).Program(0, 3, 27);
    Accordo(T, 0, 2, {30});
    Accordo(T, 240, 2, {31});
    Accordo(T, 240, 2, {50});
    Accordo(T, 0, 3, {44});
    TempDir D;
    const auto F = Ripiega(Scrivi(D, "b.mid", SmfBuilder().Format(0).Track(T.End())), -1);
    ASSERT_TRUE(F);
    const TNote N = Note(*F);
    EXPECT_EQ(N.On, (std::vector<std::pair<int, int>>{{2, 42}, {2, 43}, {2, 62}, {3, 44}}));

    // One low note of two is not more than half.
    TrackBuilder U;
    U.Program(0, 2, 34);
    Accordo(U, 0, 2, {30});
    Accordo(U, 240, 2, {50});
    EXPECT_FALSE(Ripiega(Scrivi(D, "c.mid", SmfBuilder().Format(0).Track(U.End())), -1));
}

TEST(OctaveFolding, LeavesDrumsOtherInstrumentsAndUpwardTranspositionsAlone)
{
    TempDir D;
    TrackBuilder T;
    T.Program(0, 0, 0).Program(0, 9, 30).Program(0, 4, 48);
    Accordo(T, 0, 0, {20, 25});
    Accordo(T, 0, 9, {30, 35});
    Accordo(T, 0, 4, {10});
    EXPECT_FALSE(Ripiega(Scrivi(D, "n.mid", SmfBuilder().Format(0).Track(T.End())), -5));

    // A transposition of 0 or more never reads the file.
    std::string Out = "x";
    EXPECT_FALSE(RipiegaOttave(D.File("missing.mid"), 0, Out));
    EXPECT_TRUE(Out.empty());
    EXPECT_FALSE(RipiegaOttave(D.File("missing.mid"), 3, Out));
    EXPECT_FALSE(Ripiega(D.File("missing.mid"), -3));
}

TEST(OctaveFolding, AChannelKeepsItsProgramAcrossTracksFromItsTickOn)
{
    // The set-up track gives channel 1 a guitar; the notes are in the next
    // track. A later program change in a third track makes it a piano from
    // its tick on, also for the notes of the second track.
    TrackBuilder Setup, Notes, Later;
    Setup.Program(0, 1, 26).End();
    Accordo(Notes, 0, 1, {38});
    Accordo(Notes, 720, 1, {38});
    Later.Program(900, 1, 0).End();
    TempDir D;
    const auto F = Ripiega(Scrivi(D, "t.mid", SmfBuilder().Track(Setup).Track(Notes.End()).Track(Later)), -2);
    ASSERT_TRUE(F);
    EXPECT_EQ(Tasti(Note(*F).On), (std::vector<int>{50, 38}));
}

TEST(OctaveFolding, OverlappingNotesOfOneKeyLeaveNothingHanging)
{
    // Key 38 alone goes up one octave; struck again while it sounds, in a
    // chord whose low note wants two octaves, it stays in the octave it
    // sounds in, so both releases land on a sounding key.
    TrackBuilder T;
    T.Program(0, 1, 25)
        .NoteOn(0, 1, 38, 90)
        .NoteOn(100, 1, 38, 90)
        .NoteOn(0, 1, 27, 90)
        .NoteOff(100, 1, 38)
        .NoteOff(100, 1, 38)
        .NoteOff(0, 1, 27);
    TempDir D;
    const auto F = Ripiega(Scrivi(D, "o.mid", SmfBuilder().Format(0).Track(T.End())), -13);
    ASSERT_TRUE(F);
    std::map<int, int> Aperte;
    for (const Decoded& E : F->Events) {
        const int S = E.Status & 0xF0;
        if (S == 0x90 && E.Data[1] > 0) ++Aperte[E.Data[0]];
        else if ((S == 0x80 || S == 0x90) && Aperte[E.Data[0]] > 0) --Aperte[E.Data[0]];
    }
    for (const auto& [Key, N] : Aperte) EXPECT_EQ(N, 0) << "key " << Key << " left hanging";
    EXPECT_EQ(Tasti(Note(*F).On), (std::vector<int>{50, 50, 51}));
}

TEST(OctaveFolding, KeepsHeaderAndOtherEventsAndNeverChangesTheSong)
{
    TrackBuilder Meta, Guitar;
    Meta.Tempo(0, 500000).Text(0, 3, "Titolo").End();
    Guitar.Program(0, 1, 25).Cc(0, 1, 7, 100).Bend(10, 1, 9000);
    Accordo(Guitar, 10, 1, {38});
    TempDir D;
    const std::string In = Scrivi(D, "k.mid", SmfBuilder().Division(96).Track(Meta).Track(Guitar.End()));
    const Bytes Prima = ReadFile(In);
    const auto F = Ripiega(In, -2);
    ASSERT_TRUE(F);
    EXPECT_EQ(ReadFile(In), Prima);
    EXPECT_EQ(F->Format, 1);
    EXPECT_EQ(F->Tracks, 2);
    EXPECT_EQ(F->Division, 96);
    const DecodedFile Originale = DecodeSmf(Prima);
    ASSERT_EQ(F->Events.size(), Originale.Events.size());
    for (size_t I = 0; I < F->Events.size(); ++I) {
        const Decoded& E = Originale.Events[I];
        if ((E.Status & 0xE0) == 0x80) continue;  // the notes, checked elsewhere
        EXPECT_EQ(F->Events[I], E);
    }
}

TEST(OctaveFolding, TheGroupingWindowIsASixtyFourthNoteOfTheSongsDivision)
{
    // At division 960 the window is 60 ticks: a note 50 ticks later is in the
    // chord and is lifted with it; at 480 (30 ticks) it is its own group.
    const auto Song = [](uint16_t Division) {
        TrackBuilder T;
        T.Program(0, 1, 25).NoteOn(0, 1, 38, 90).NoteOn(50, 1, 27, 90).NoteOff(200, 1, 38).NoteOff(0, 1, 27);
        return SmfBuilder().Format(0).Division(Division).Track(T.End());
    };
    TempDir D;
    const auto Wide = Ripiega(Scrivi(D, "w.mid", Song(960)), -13);
    const auto Narrow = Ripiega(Scrivi(D, "n.mid", Song(480)), -13);
    ASSERT_TRUE(Wide && Narrow);
    EXPECT_EQ(Tasti(Note(*Wide).On), (std::vector<int>{62, 51}));
    EXPECT_EQ(Tasti(Note(*Narrow).On), (std::vector<int>{50, 51}));
}

namespace {

// Song on disk: guitars (channel 1) and basses (channel 2) at the given keys,
// one note a beat, and notes on the piano (channel 0).
SmfBuilder Canzone(const std::vector<int>& Chitarre, const std::vector<int>& Bassi, const std::vector<int>& Piano)
{
    TrackBuilder T;
    T.Program(0, 1, 27).Program(0, 2, 33).Program(0, 0, 0);
    for (int K : Chitarre) Accordo(T, 240, 1, {K});
    for (int K : Bassi) Accordo(T, 240, 2, {K});
    for (int K : Piano) Accordo(T, 240, 0, {K});
    return SmfBuilder().Format(0).Track(T.End());
}

} // namespace

TEST(RangeWarning, CountsNotesOutOfTheMidiRangeAndTheRaisedOnes)
{
    ImpostaLingua(0);
    struct Caso {
        SmfBuilder Song;
        int Semitoni;
        std::string Atteso;
    };
    const std::vector<Caso> Casi = {
        {Canzone({40, 41, 42, 43, 44, 50}, {28, 29, 40}, {60}), -5,
         "Nota: note sotto l'estensione alzate d'ottava: chitarre (5) e bassi (2)"},
        {Canzone({}, {28, 29, 30, 31, 50}, {1, 2, 3, 60}), -4,
         "Attenzione: 3 note fuori dal registro MIDI con questa tonalità · note sotto l'estensione alzate "
         "d'ottava: bassi (4)"},
        // Already below the floor before the transposition: not raised, not counted.
        {Canzone({39, 41}, {27}, {}), -2, "Nota: note sotto l'estensione alzate d'ottava: chitarre (1)"},
        {Canzone({40}, {28}, {125, 126}), 3, "Attenzione: 2 note fuori dal registro MIDI con questa tonalità"},
        {Canzone({40}, {28}, {60}), 0, ""},
        {Canzone({50}, {40}, {60}), -2, ""},
    };
    TempDir D;
    for (const Caso& C : Casi) {
        const std::string P = C.Song.Write(D.File("song.mid"));
        EXPECT_EQ(AvvisoEstensione(P, C.Semitoni), C.Atteso) << C.Semitoni;
    }
    EXPECT_EQ(AvvisoEstensione(D.File("missing.mid"), -2), "");
    EXPECT_EQ(AvvisoEstensione("", -2), "");
    WriteFile(D.File("not.mid"), Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(AvvisoEstensione(D.File("not.mid"), -2), "");

    ImpostaLingua(1);
    EXPECT_EQ(AvvisoEstensione(Casi[0].Song.Write(D.File("song.mid")), -5),
              "Note: notes below the range raised an octave: guitars (5) e basses (2)");
    ImpostaLingua(0);
}

TEST(RangeWarning, ReportsExactlyTheNotesTheFoldingRaises)
{
    // Programs in a set-up track, notes in the next, a program change to a
    // piano in a third track half-way: the warning and the folding of the
    // transposed copy agree note for note.
    const auto Song = [](int Semitoni) {
        TrackBuilder Setup, Notes, Later;
        Setup.Program(0, 1, 26).Program(0, 2, 35).End();
        for (int I = 0; I < 4; ++I) {
            Accordo(Notes, I == 0 ? 0 : 240, 1, {41 + Semitoni});
            Accordo(Notes, 0, 2, {29 + Semitoni});
        }
        Later.Program(960, 1, 0).End();
        return SmfBuilder().Track(Setup).Track(Notes.End()).Track(Later);
    };
    TempDir D;
    const std::string Disco = Song(0).Write(D.File("song.mid"));
    const std::string Trasposta = Song(-3).Write(D.File("transposed.mid"));
    ImpostaLingua(0);
    const std::string Avviso = AvvisoEstensione(Disco, -3);

    const auto F = Ripiega(Trasposta, -3);
    ASSERT_TRUE(F);
    int Chitarre = 0, Bassi = 0;
    for (const auto& [Ch, Key] : Note(*F).On) {
        if (Ch == 1 && Key == 38 + 12) ++Chitarre;
        if (Ch == 2 && Key == 26 + 12) ++Bassi;
    }
    EXPECT_EQ(Chitarre, 2) << "the guitar becomes a piano after two notes";
    EXPECT_EQ(Bassi, 4);
    EXPECT_EQ(Avviso, "Nota: note sotto l'estensione alzate d'ottava: chitarre (2) e bassi (4)");
}
