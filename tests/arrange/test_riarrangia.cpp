// Re-arranging whole songs built in code: what each style writes, the report,
// the refusals, the choice of channels and the set-up of the new parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "arrange/kiv_player_armonia.h"
#include "arrange/kiv_player_emissione.h"
#include "arrange/kiv_player_pattern.h"
#include "arrange/kiv_player_riarrangia.h"
#include "model/kiv_player_midifile.h"
#include "tests/arrange/kiv_test_note.h"
#include "tests/arrange/kiv_test_riarr.h"
#include "tests/fixtures/kiv_test_songs.h"

using namespace kiv;
using namespace kiv::test;
using St = TStileRiarrangiamento;

namespace {

Bytes Canzoncina(int Bars, uint16_t Division = 480, std::function<int(int)> Numeratore = {});

struct Esito {
    bool Ok = false;
    int32_t Basso = -2, Piano = -2;
    std::string Rapporto;
    Bytes File;  // the work file afterwards
};

// Runs the re-arranger with Song as both the source and the work file
// (or Work as the work file when given).
Esito Riarrangia(const Bytes& Song, St Style, uint16_t Mask = 0, const Bytes* Work = nullptr)
{
    TempDir D;
    const std::string Orig = D.File("orig.mid"), Lavoro = D.File("work.mid");
    WriteFile(Orig, Song);
    WriteFile(Lavoro, Work ? *Work : Song);
    Esito E;
    E.Ok = kiv::Riarrangia(Orig, Lavoro, Style, Mask, E.Basso, E.Piano, E.Rapporto);
    E.File = ReadFile(Lavoro);
    return E;
}

// The band song with another tempo (microseconds per quarter).
Bytes ConTempo(Bytes Song, uint32_t Micro)
{
    const Bytes Vecchio = {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const auto It = std::search(Song.begin(), Song.end(), Vecchio.begin(), Vecchio.end());
    EXPECT_NE(It, Song.end());
    It[3] = uint8_t(Micro >> 16);
    It[4] = uint8_t(Micro >> 8);
    It[5] = uint8_t(Micro);
    return Song;
}

struct Nota {
    int64_t Start;
    int Ch, Key;
};

// The notes of the last track of a written file, and its set-up (channel ->
// program) at tick 0.
struct NuovaTraccia {
    std::vector<Nota> Note;
    std::map<int, int> Programmi;
    std::map<int, int> Volumi;
};
NuovaTraccia Ultima(const Bytes& File)
{
    const DecodedFile D = DecodeSmf(File);
    NuovaTraccia N;
    for (const Decoded& E : D.Events) {
        if (E.Track != D.Tracks - 1) continue;
        const int Ch = E.Status & 0x0F;
        if ((E.Status & 0xF0) == 0x90 && E.Data[1] > 0) N.Note.push_back({E.Tick, Ch, E.Data[0]});
        if ((E.Status & 0xF0) == 0xC0 && E.Tick == 0 && !N.Programmi.count(Ch)) N.Programmi[Ch] = E.Data[0];
        if ((E.Status & 0xF0) == 0xB0 && E.Tick == 0 && E.Data[0] == 7) N.Volumi[Ch] = E.Data[1];
    }
    return N;
}

// Every note-on of the file (of its track Only when given) meets its note-off.
void ExpectEveryNoteClosed(const Bytes& File, int Only = -1)
{
    int Aperte[16][128] = {};
    for (const Decoded& X : SortedByTime(DecodeSmf(File).Events)) {
        if (Only >= 0 && X.Track != Only) continue;
        const int Ch = X.Status & 0x0F;
        if ((X.Status & 0xF0) == 0x90 && X.Data[1] > 0) ++Aperte[Ch][X.Data[0]];
        else if (((X.Status & 0xF0) == 0x80 || (X.Status & 0xF0) == 0x90) && Aperte[Ch][X.Data[0]] > 0)
            --Aperte[Ch][X.Data[0]];
    }
    for (int C = 0; C < 16; ++C)
        for (int K = 0; K < 128; ++K) EXPECT_EQ(Aperte[C][K], 0) << "hanging note " << C << "/" << K;
}

// The band song's chords: C, F, G and A major, one a bar.
int RadiceBand(int64_t Tick) { return std::vector<int>{0, 5, 7, 9}[size_t(Tick / 1920 % 4)]; }

bool NotaDellAccordo(int Key, int Root) { return NotaDiAccordo(Key % 12, Root, 0); }

} // namespace

TEST(Rearrangement, EveryStyleWritesNewPartsOnTheSongsChords)
{
    const Bytes Band = BandSong(16);
    const Bytes Veloce = ConTempo(Band, 428571);  // 140 bpm: Latin stays Latin
    // Style -> the extra parts it adds on this song (channel set-up programs).
    struct Caso {
        St Style;
        const char* Nome;
        std::set<int> Extra;  // programs of the parts beside bass, piano and drums
    };
    const Caso Casi[] = {
        {St::PopVeloce, "Pop veloce", {}},  // the song keeps its own strings
        {St::BluesShuffle, "Blues shuffle", {}},
        {St::Ballad, "Ballad", {}},
        {St::Disco, "Disco", {27, 48, 61}},
        {St::House, "House", {}},
        {St::Rock, "Rock", {29}},
        {St::Funk, "Funk", {}},
        {St::Jazz, "Jazz", {}},
        {St::Elettronica, "Elettronica", {}},
        {St::Latin, "Latin", {24}},
        {St::Country, "Country", {}},
        {St::Reggae, "Reggae", {}},
        {St::HipHop, "Hip Hop", {}},
        {St::RnB, "R&B", {}},
        {St::BossaNova, "Bossa nova", {24}},
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(K.Nome);
        const Bytes& Song = K.Style == St::Latin ? Veloce : Band;
        const Esito E = Riarrangia(Song, K.Style);
        ASSERT_TRUE(E.Ok) << E.Rapporto;

        // The summary: style, counts, key, channels, the melody kept.
        const std::regex Forma("Riarrangiamento \"" + std::string(K.Nome) +
                               "\": (\\d+) battute, (\\d+) note nuove su accordi riconosciuti \\(tonalita' "
                               "[A-Za-z#]+ (maggiore|minore)\\)\\.\r\nNuovi canali: batteria 10, basso " +
                               std::to_string(E.Basso + 1) + ", pianoforte " + std::to_string(E.Piano + 1) +
                               "[^\r]*\\. Melodia \\(canali con maschera 64\\), testo, struttura, introduzione, "
                               "riff e controcanti invariati; sostituita solo la sezione ritmica \\((\\d+) note "
                               "tolte\\):\r\n(  [^\r]*\r\n)+");
        std::smatch M;
        ASSERT_TRUE(std::regex_match(E.Rapporto, M, Forma)) << E.Rapporto;
        EXPECT_GE(std::stoi(M[1]), 14) << "bars with new notes";

        const DecodedFile D = DecodeSmf(E.File);
        EXPECT_EQ(D.Tracks, DecodeSmf(Song).Tracks + 1);
        const NuovaTraccia N = Ultima(E.File);
        EXPECT_EQ(std::stoi(M[2]), int(N.Note.size()));
        ASSERT_TRUE(N.Programmi.count(E.Basso));
        ASSERT_TRUE(N.Programmi.count(E.Piano));
        EXPECT_EQ(N.Programmi.at(E.Basso), ProgrammaBasso(K.Style));
        EXPECT_EQ(N.Programmi.at(9), K.Style == St::BossaNova ? 40 : 0);
        std::set<int> Extra;
        for (auto [Ch, P] : N.Programmi)
            if (Ch != E.Basso && Ch != E.Piano && Ch != 9) Extra.insert(P);
        EXPECT_EQ(Extra, K.Extra);

        // The new bass and piano play the song's chords.
        // (The bass plays root, third, fifth or sixth: another degree where
        // the root would clash with the melody.)
        int Basso = 0, BassoNellAccordo = 0, Piano = 0, PianoNellAccordo = 0, Batteria = 0;
        for (const Nota& X : N.Note) {
            if (X.Ch == 9) ++Batteria;
            if (X.Ch == E.Basso) {
                ++Basso;
                const int Grado = (X.Key - RadiceBand(X.Start) + 120) % 12;
                BassoNellAccordo += Grado == 0 || Grado == 4 || Grado == 7 || Grado == 9;
            }
            if (X.Ch == E.Piano) {
                ++Piano;
                PianoNellAccordo += NotaDellAccordo(X.Key, RadiceBand(X.Start));
            }
        }
        EXPECT_GE(Basso, 16);
        EXPECT_GE(BassoNellAccordo * 10, Basso * 9) << BassoNellAccordo << " of " << Basso;
        EXPECT_GE(Batteria, 16 * 4);
        EXPECT_GE(Piano, 8);
        EXPECT_GE(PianoNellAccordo * 10, Piano * 7) << PianoNellAccordo << " of " << Piano;

        ExpectEveryNoteClosed(E.File, D.Tracks - 1);  // (the band song leaves a note of its own open)
        // The same call again gives the same bytes.
        EXPECT_EQ(Riarrangia(Song, K.Style).File, E.File);
    }
}

TEST(Rearrangement, TheRandomSequenceStartsFromTheRunsSeed)
{
    // Two draws pick the answers' instruments; the third moves the first
    // drum note of bar 0 (no rest to answer, no loud section, no intro).
    const Esito E = Riarrangia(Canzoncina(16), St::Funk, 1);
    ASSERT_TRUE(E.Ok) << E.Rapporto;
    TPattern Dr, Ba, Co;
    CostruisciPattern(St::Funk, 48, Dr, Ba, Co);
    ASSERT_FALSE(Dr.empty());
    const int Base = std::min(127, Dr[0].Velocita * 90 / 100 * 118 / 100);
    const int Atteso = std::clamp(Base + Scarti(SemeRiarrangiamento, 3)[2], 1, 127);
    const DecodedFile D = DecodeSmf(E.File);
    for (const Decoded& X : D.Events)
        if (X.Track == D.Tracks - 1 && X.Status == 0x99 && X.Data[0] == Dr[0].Nota && X.Data[1] > 0) {
            EXPECT_EQ(X.Tick, Dr[0].Passo * 40);
            EXPECT_EQ(X.Data[1], Atteso);
            return;
        }
    ADD_FAILURE() << "no drum note";
}

TEST(Rearrangement, ASlowLatinSongBecomesBossaNova)
{
    struct Caso {
        uint32_t Micro;  // 0: no tempo event
        const char* Nome;
    };
    for (const Caso& K : {Caso{468750, "Bossa nova"}, Caso{465116, "Latin"}, Caso{0, "Latin"}}) {
        SCOPED_TRACE(K.Micro);
        Bytes Song = BandSong(12);
        if (K.Micro == 0) {
            // The tempo event becomes a text event of the same length.
            Song = ConTempo(Song, 0);
            const Bytes T = {0xFF, 0x51, 0x03, 0x00, 0x00, 0x00};
            const auto It = std::search(Song.begin(), Song.end(), T.begin(), T.end());
            It[1] = 0x01;
        } else {
            Song = ConTempo(Song, K.Micro);
        }
        const Esito E = Riarrangia(Song, St::Latin);
        ASSERT_TRUE(E.Ok) << E.Rapporto;
        EXPECT_EQ(E.Rapporto.rfind(std::string("Riarrangiamento \"") + K.Nome + "\"", 0), 0u) << E.Rapporto;
    }
}

TEST(Rearrangement, TheMelodyIsFoundWhenNotGiven)
{
    // The sax on channel 7 leads; bit 9 alone counts as no melody.
    for (uint16_t Mask : {uint16_t(0), uint16_t(1 << 9)}) {
        const Esito E = Riarrangia(BandSong(8), St::Funk, Mask);
        ASSERT_TRUE(E.Ok) << E.Rapporto;
        EXPECT_NE(E.Rapporto.find("maschera 64)"), std::string::npos);
    }
    const Esito Data = Riarrangia(BandSong(8), St::Funk, 1 << 4);
    ASSERT_TRUE(Data.Ok);
    EXPECT_NE(Data.Rapporto.find("maschera 16)"), std::string::npos);
}

namespace {

// A song of Bars bars (meter of each from Meter), with a melody on channel 0
// and triads on channel 1; the chords follow Roots, one a bar.
Bytes Canzoncina(int Bars, uint16_t Division, std::function<int(int)> Numeratore)
{
    TrackBuilder Meta;
    std::vector<int64_t> Inizi;
    int64_t At = 0;
    int Prec = -1;
    for (int B = 0; B < Bars; ++B) {
        const int Num = Numeratore ? Numeratore(B) : 4;
        if (Num != Prec) {
            Meta.TimeSig(uint32_t(At - (Inizi.empty() ? 0 : Inizi.back())), Num, 2);
            Inizi.push_back(At);
        }
        Prec = Num;
        At += int64_t(Division) * Num;
    }
    Meta.End(uint32_t(At - Inizi.back()));
    std::vector<NotaAss> N;
    int64_t T = 0;
    for (int B = 0; B < Bars; ++B) {
        const int Num = Numeratore ? Numeratore(B) : 4;
        const int Root = std::vector<int>{0, 9, 5, 7}[size_t(B % 4)];
        for (int K = 0; K < Num; ++K) {
            N.push_back({T + K * Division, Division - 20, 0, 72 + (K * 2 + B) % 7, 90});
            for (int I : {0, 4, 7}) N.push_back({T + K * Division, Division - 20, 1, 55 + (Root + I + 5) % 12, 70});
        }
        N.push_back({T, Division * Num - 20, 2, 36 + Root, 90});
        T += int64_t(Division) * Num;
    }
    TrackBuilder Prog;
    Prog.Program(0, 0, 73).Program(0, 1, 0).Program(0, 2, 33).End();
    return SmfBuilder().Division(Division).Track(Meta).Track(Prog).Track(TracciaNote(N)).Build();
}

} // namespace

TEST(Rearrangement, RefusesWhatItCannotRearrangeAndLeavesTheWorkFile)
{
    const Bytes Buona = Canzoncina(16);
    // Only chords: no line to call the melody.
    std::vector<NotaAss> Accordi;
    for (int B = 0; B < 16; ++B)
        for (int I : {0, 4, 7}) Accordi.push_back({B * 1920, 1900, 1, 48 + I, 80});
    const Bytes SoloAccordi = SmfBuilder().Track(TracciaNote(Accordi)).Build();
    // Only the melody and drums: nothing to take the chords from.
    std::vector<NotaAss> Solo;
    for (int B = 0; B < 64; ++B) {
        Solo.push_back({B * 480, 400, 0, 72 + B % 5, 90});
        Solo.push_back({B * 480, 100, 9, 36, 90});
    }
    const Bytes SoloMelodia = SmfBuilder().Track(TracciaNote(Solo)).Build();
    // Every channel but the drums keeps notes.
    std::vector<NotaAss> Pieno;
    for (int Ch = 0; Ch < 16; ++Ch)
        for (int B = 0; B < 16; ++B)
            Pieno.push_back({B * 1920 + Ch * 10, 900, Ch, 60 + std::vector<int>{0, 4, 7}[size_t(Ch % 3)] + 12 * (Ch / 8), 70});
    const Bytes Tutti = SmfBuilder().Track(TracciaNote(Pieno)).Build();
    const Bytes A960 = Canzoncina(16, 960);
    const Bytes NonMidi = {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0};
    const Bytes Troncata(Buona.begin(), Buona.end() - 40);  // its notes track cut short

    struct Caso {
        const char* What;
        const Bytes& Orig;
        const Bytes& Work;
        uint16_t Mask;
        const char* Testo;
    };
    const Caso Casi[] = {
        {"no melody", SoloAccordi, NonMidi, 0,
         "Non riesco a capire quale canale porta la melodia: impostalo con il cursore del canale da silenziare."},
        {"no bars", NonMidi, Buona, 1, "Non riesco a leggere le battute del brano."},
        {"no accompaniment", SoloMelodia, SoloMelodia, 1,
         "Non riesco a riconoscere gli accordi: nessuna nota di accompagnamento."},
        {"work file unreadable", Buona, NonMidi, 1, "Non riesco a leggere il MIDI da riarrangiare."},
        {"work file damaged", Buona, Troncata, 1, "Non riesco a leggere il MIDI da riarrangiare."},
        {"another division", Buona, A960, 1, "La risoluzione del MIDI (PPQ) non coincide con quella dell'originale."},
        {"no free channels", Tutti, Tutti, 1,
         "Servono due canali MIDI liberi per basso e pianoforte: il brano li usa tutti."},
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(K.What);
        const Esito E = Riarrangia(K.Orig, St::Funk, K.Mask, &K.Work);
        EXPECT_FALSE(E.Ok);
        EXPECT_EQ(E.Rapporto, K.Testo);
        EXPECT_EQ(E.File, K.Work) << "the work file is untouched";
        EXPECT_EQ(E.Basso, -1);
        EXPECT_EQ(E.Piano, -1);
    }
}

TEST(Rearrangement, ToleratesAFewBarsOutsideTheSupportedMeters)
{
    // 30 bars: 3 in 5/4 pass and get no new notes; 4 are too many.
    const auto Cinque = [](int Quanti) {
        return [Quanti](int B) { return B >= 10 && B < 10 + Quanti ? 5 : 4; };
    };
    const Bytes Tre = Canzoncina(30, 480, Cinque(3));
    const Esito E = Riarrangia(Tre, St::Funk, 1);
    ASSERT_TRUE(E.Ok) << E.Rapporto;
    const int64_t Da = 10 * 1920, A = Da + 3 * 2400;
    for (const Nota& N : Ultima(E.File).Note) EXPECT_FALSE(N.Start >= Da && N.Start < A) << N.Start;

    const Esito Quattro = Riarrangia(Canzoncina(30, 480, Cinque(4)), St::Funk, 1);
    EXPECT_FALSE(Quattro.Ok);
    EXPECT_EQ(Quattro.Rapporto, "Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");

    // A short song still tolerates two such bars, never three.
    EXPECT_TRUE(Riarrangia(Canzoncina(14, 480, Cinque(2)), St::Funk, 1).Ok);
    EXPECT_EQ(Riarrangia(Canzoncina(14, 480, Cinque(3)), St::Funk, 1).Rapporto,
              "Il riarrangiamento funziona sui brani in 4/4, 3/4 e 12/8.");
}

TEST(Rearrangement, ARiffThatIsTheWholeAccompanimentStillGivesTheChords)
{
    // A melody on channel 1 and, beside it, only a high repeated figure on
    // channel 3: a riff, but the only notes there are to find chords in.
    std::vector<NotaAss> N;
    const int Figura[] = {72, 72, 76, 79};
    for (int B = 0; B < 8; ++B)
        for (int I = 0; I < 10; ++I) {
            N.push_back({B * 1920 + I * 120, 110, 2, Figura[I % 4], 90});
            if (I % 2 == 0) N.push_back({B * 1920 + I * 192, 180, 0, 60 + I, 90});
        }
    const Bytes Song =
        SmfBuilder().Track(TrackBuilder().Program(0, 0, 73).Program(0, 2, 80).End()).Track(TracciaNote(N)).Build();
    const Esito E = Riarrangia(Song, St::Funk, 1);
    EXPECT_TRUE(E.Ok) << E.Rapporto;
}

TEST(Rearrangement, NoNoteOnTheChordsKeepsTheChosenChannels)
{
    // The drums play (and so re-arrange) only bars 8 to 15, the chords only
    // bars 0 to 7: no bar can be re-arranged.
    std::vector<NotaAss> N;
    for (int B = 0; B < 16; ++B) {
        N.push_back({B * 1920, 1900, 0, 72 + B % 3, 90});
        for (int K = 0; K < 4; ++K) {
            if (B < 8)
                for (int I : {0, 4, 7}) N.push_back({B * 1920 + K * 480, 460, 1, 55 + I, 70});
            else
                N.push_back({B * 1920 + K * 480, 100, 9, 36, 100});
        }
    }
    const Bytes Song = SmfBuilder().Track(TracciaNote(N)).Build();
    const Esito E = Riarrangia(Song, St::Funk, 1);
    EXPECT_FALSE(E.Ok);
    EXPECT_EQ(E.Rapporto, "Nessuna battuta riarrangiata: gli accordi non coprono il brano.");
    EXPECT_EQ(E.File, Song);
    EXPECT_GE(E.Basso, 0);
    EXPECT_GE(E.Piano, 0);
}

TEST(Rearrangement, ABarTheNewPartsCannotPlayKeepsTheSongsOwnRhythm)
{
    // Bar 8 is a drum break: no chord there for the new parts.
    std::vector<NotaAss> N;
    for (int B = 0; B < 16; ++B) {
        for (int K = 0; K < 4; ++K) N.push_back({B * 1920 + K * 480, 100, 9, 36, 100});
        if (B == 8) continue;
        const int Root = std::vector<int>{0, 9, 5, 7}[size_t(B % 4)];
        for (int K = 0; K < 4; ++K) {
            N.push_back({B * 1920 + K * 480, 460, 0, 72 + (K + B) % 5, 90});
            for (int I : {0, 4, 7}) N.push_back({B * 1920 + K * 480, 460, 1, 55 + (Root + I + 5) % 12, 70});
        }
        N.push_back({B * 1920, 1900, 2, 36 + Root, 90});
    }
    const Bytes Song = SmfBuilder().Track(TracciaNote(N)).Build();
    const Esito E = Riarrangia(Song, St::Funk, 1);
    ASSERT_TRUE(E.Ok) << E.Rapporto;
    const DecodedFile D = DecodeSmf(E.File);
    std::vector<int> Colpi(16, 0);
    for (const Decoded& X : D.Events)
        if (X.Track < D.Tracks - 1 && X.Status == 0x99 && X.Data[1] > 0) ++Colpi[size_t(X.Tick / 1920)];
    std::vector<int> Attesi(16, 0);
    Attesi[8] = 4;
    EXPECT_EQ(Colpi, Attesi) << "the song's drums stay only where nothing new plays";
    for (const Nota& X : Ultima(E.File).Note) EXPECT_FALSE(X.Start >= 8 * 1920 && X.Start < 9 * 1920) << X.Start;
    ExpectEveryNoteClosed(E.File);
}

TEST(Rearrangement, BarsTheSongKeepsKeepTheirStrummedGuitars)
{
    // Drums in one half only: the other half stays the song's own. A strummed
    // guitar plays throughout; the last chord before the drums rings on
    // into the bars the new parts take over.
    for (bool PrimaMeta : {true, false}) {
        SCOPED_TRACE(PrimaMeta ? "drums first" : "drums last");
        std::vector<NotaAss> N;
        for (int B = 0; B < 16; ++B) {
            const int Root = std::vector<int>{0, 9, 5, 7}[size_t(B % 4)];
            for (int K = 0; K < 4; ++K) {
                if ((B < 8) == PrimaMeta) N.push_back({B * 1920 + K * 480, 100, 9, 36, 100});
                N.push_back({B * 1920 + K * 480, 460, 0, 72 + (K + B) % 5, 90});
                for (int I : {0, 4, 7}) N.push_back({B * 1920 + K * 480, 300, 1, 55 + (Root + I + 5) % 12, 70});
            }
            N.push_back({B * 1920, 1900, 2, 36 + Root, 90});
        }
        TrackBuilder Programmi;
        Programmi.Program(0, 1, 25).End();
        const Bytes Song = SmfBuilder().Track(Programmi).Track(TracciaNote(N)).Build();
        for (St Style : {St::Rock, St::BluesShuffle}) {
            SCOPED_TRACE(int(Style));
            const Esito E = Riarrangia(Song, Style, 1);
            ASSERT_TRUE(E.Ok) << E.Rapporto;
            const DecodedFile D = DecodeSmf(E.File);
            std::vector<int> Chitarra(16, 0);
            for (const Decoded& X : D.Events)
                if (X.Track < D.Tracks - 1 && X.Status == 0x91 && X.Data[1] > 0) ++Chitarra[size_t(X.Tick / 1920)];
            std::vector<int> Attese(16, 0);
            std::fill(Attese.begin() + (PrimaMeta ? 8 : 0), Attese.begin() + (PrimaMeta ? 16 : 8), 12);
            EXPECT_EQ(Chitarra, Attese) << "muted where the new parts play, kept where the song is kept";
            ExpectEveryNoteClosed(E.File);
        }
    }
}

TEST(Rearrangement, NewPartsTakeTheFreeChannelsInTheStylesOrder)
{
    struct Caso {
        St Style;
        std::vector<int> Liberi;
        int Basso, Piano, Chitarra, Archi, Fiati;
    };
    const Caso Casi[] = {
        {St::Disco, {2, 4, 9, 11, 12, 13, 14}, 2, 4, 11, 12, 13},
        {St::Disco, {5, 7, 8}, 5, 7, 8, -1, -1},
        {St::Rock, {1, 2, 3, 4}, 1, 2, 3, -1, -1},
        {St::Latin, {1, 2, 3, 4}, 1, 2, 4, 3, -1},
        {St::BossaNova, {1, 2, 3}, 1, 2, -1, 3, -1},
        {St::Ballad, {1, 2, 3, 4}, 1, 2, -1, 3, -1},
        {St::Funk, {1, 2, 3, 4}, 1, 2, -1, -1, -1},
        {St::Funk, {0, 9}, -1, -1, -1, -1, -1},  // the melody's channel never counts
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(int(K.Style) * 100 + K.Liberi.front());
        TStatoRiarrangiamento S;
        S.Style = K.Style;
        S.MelodyMask = 1;
        for (int Ch : K.Liberi) S.Classificazione.CanaliLiberi[size_t(Ch)] = true;
        EXPECT_EQ(ScegliCanaliNuovi(S), K.Basso >= 0);
        EXPECT_EQ(S.BassChannel, K.Basso);
        EXPECT_EQ(S.PianoChannel, K.Piano);
        EXPECT_EQ(S.GuitarChannel, K.Chitarra);
        EXPECT_EQ(S.StringsChannel, K.Archi);
        EXPECT_EQ(S.BrassChannel, K.Fiati);
    }

    // A kept string part of 20 notes or more spares the new strings.
    TStatoRiarrangiamento S;
    S.Style = St::Ballad;
    uint16_t D = 0, F = 0;
    const Bytes Song = SmfBuilder().Track(TracciaNote(std::vector<NotaAss>(20, {0, 100, 5, 60, 80}))).Build();
    ASSERT_TRUE(LeggiSmfMemoria(Song.data(), Song.size(), F, D, S.Tracks));
    S.FirstProgram[5] = 49;
    EXPECT_FALSE(ArchiVoluti(S));
    S.FirstProgram[5] = 90;  // a pad
    EXPECT_FALSE(ArchiVoluti(S));
    S.FirstProgram[5] = 1;
    EXPECT_TRUE(ArchiVoluti(S));
    S.MelodyMask = 1 << 5;
    S.FirstProgram[5] = 49;
    EXPECT_TRUE(ArchiVoluti(S)) << "the melody is not a kept part";
}

TEST(Rearrangement, AChannelTakenOverLosesTheSongsProgramsAndControllers)
{
    // Channel 2 never plays but carries a program, a volume and a bend.
    TrackBuilder T;
    T.Program(0, 2, 40).Cc(0, 2, 7, 30).Bend(0, 2, 0x3000).Cc(4000, 2, 7, 20).End();
    const Bytes Song = SmfBuilder().Track(T).Build();
    TStatoRiarrangiamento S;
    S.Style = St::Funk;
    uint16_t D = 0, F = 0;
    ASSERT_TRUE(LeggiSmfMemoria(Song.data(), Song.size(), F, D, S.Tracks));
    for (int Ch : {2, 5}) S.Classificazione.CanaliLiberi[size_t(Ch)] = true;
    ASSERT_TRUE(ScegliCanaliNuovi(S));
    EXPECT_EQ(S.BassChannel, 2);
    for (int32_t I = 0; I < S.Tracks[0].Conteggio; ++I) EXPECT_TRUE(S.Tracks[0].Eventi[size_t(I)].Cancellato) << I;
}

TEST(Rearrangement, SetUpOfTheNewParts)
{
    struct Caso {
        St Style;
        bool DrumsKept;
        // (channel, program, volume, pan) in the order written; pan -1: none
        std::vector<std::tuple<int, int, int, int>> Attese;
        double Scala;
    };
    const auto Base = [](St St_) {
        TStatoRiarrangiamento S;
        S.Style = St_;
        S.BassChannel = 1;
        S.PianoChannel = 2;
        return S;
    };
    std::vector<Caso> Casi = {
        {St::Jazz, false, {{1, 32, 118, 46}, {2, 0, 127, 72}, {9, 0, 112, -1}}, 0},
        {St::BossaNova, true, {{1, 35, 48, 64}, {2, 0, 100, 58}, {3, 24, 96, 82}, {4, 49, 110, 46}}, 0.71},
        {St::Disco, false, {{1, 33, 118, 64}, {2, 4, 127, 58}, {3, 27, 100, 82}, {4, 48, 95, 46}, {5, 61, 105, 72},
                            {9, 0, 112, -1}}, 0.82},
        {St::Rock, false, {{1, 33, 118, 64}, {2, 18, 127, 58}, {3, 29, 100, 82}, {9, 0, 112, -1}}, 0.72},
        {St::Ballad, false, {{1, 33, 118, 64}, {2, 0, 127, 58}, {4, 49, 88, 46}, {9, 0, 112, -1}}, 0},
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(int(K.Style));
        TStatoRiarrangiamento S = Base(K.Style);
        S.Classificazione.BatteriaMantenuta = K.DrumsKept;
        for (auto [Ch, P, V, Pan] : K.Attese) {
            if (Ch == 3) S.GuitarChannel = 3;
            if (Ch == 4) S.StringsChannel = 4;
            if (Ch == 5) S.BrassChannel = 5;
        }
        ImpostaNuoveParti(S);
        std::vector<std::tuple<int, int, int, int>> Scritti;
        for (int32_t I = 0; I < S.NewTrack.Conteggio; ++I) {
            const TEvR& E = S.NewTrack.Eventi[size_t(I)];
            EXPECT_EQ(E.Tick, 0);
            EXPECT_EQ(E.Priorita, PrioritaImpostazione);
            const int Ch = E.Dati[0] & 0x0F;
            if ((E.Dati[0] & 0xF0) == 0xC0) Scritti.emplace_back(Ch, E.Dati[1], -1, -1);
            else if (E.Dati[1] == 7) std::get<2>(Scritti.back()) = E.Dati[2];
            else if (E.Dati[1] == 10) std::get<3>(Scritti.back()) = E.Dati[2];
        }
        EXPECT_EQ(Scritti, K.Attese);
        // The piano's patterns are brought to a mean of 90, then scaled by style.
        TPattern Dr, Ba, Co;
        CostruisciPattern(K.Style, 48, Dr, Ba, Co);
        double M = 0;
        for (const TNotaPat& N : Co) M += N.Velocita;
        const double Norm = Co.empty() ? 1.0 : std::clamp(90.0 / (M / double(Co.size())), 0.8, 1.9);
        EXPECT_DOUBLE_EQ(S.CompScale, Norm * (K.Scala > 0 ? K.Scala : 1.0));
        EXPECT_DOUBLE_EQ(S.BaseCompScale, S.CompScale);
    }
}

TEST(Rearrangement, TheSummaryNamesWhatWasDone)
{
    TStatoRiarrangiamento S;
    S.Style = St::Ballad;
    S.BarsWithNotes = 12;
    S.NotesAdded = 345;
    S.Key.Tonica = 9;
    S.Key.Minore = true;
    S.Key.Trovata = true;
    S.BassChannel = 0;
    S.PianoChannel = 1;
    S.StringsChannel = 7;
    S.RefinedBars = 3;
    S.MelodyMask = 8;
    S.Classificazione.Sostituite = 99;
    S.Classificazione.Rapporto = "  canale 2: basso -> sostituito\r\n";
    EXPECT_EQ(RapportoRiarrangiamento(S),
              "Riarrangiamento \"Ballad\": 12 battute, 345 note nuove su accordi riconosciuti (tonalita' La "
              "minore).\r\nNuovi canali: batteria 10, basso 1, pianoforte 2, archi 8 (accordi ricalcolati su 3 "
              "battute). Melodia (canali con maschera 8), testo, struttura, introduzione, riff e controcanti "
              "invariati; sostituita solo la sezione ritmica (99 note tolte):\r\n  canale 2: basso -> sostituito\r\n");
    // Disco's strings and every guitar and brass part go unnamed.
    S.Style = St::Disco;
    S.RefinedBars = 0;
    S.GuitarChannel = 5;
    EXPECT_NE(RapportoRiarrangiamento(S).find("pianoforte 2. Melodia"), std::string::npos);
}
