// How a re-arrangement rebalances the parts it keeps, on songs built in code.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "arrange/kiv_player_bilanciamento.h"
#include "arrange/kiv_player_scansioni.h"
#include "model/kiv_player_midifile.h"
#include "tests/arrange/kiv_test_note.h"
#include "tests/arrange/kiv_test_riarr.h"

using namespace kiv;
using namespace kiv::test;
using St = TStileRiarrangiamento;

namespace {

// The run's state over a song: its tracks, bars and first programs.
TStatoRiarrangiamento Stato(const SmfBuilder& B, St Style, uint16_t Melody, uint16_t Riff = 0)
{
    TStatoRiarrangiamento S;
    const Bytes F = B.Build();
    uint16_t Formato;
    EXPECT_TRUE(LeggiSmfMemoria(F.data(), F.size(), Formato, S.Division, S.Tracks));
    EXPECT_TRUE(CostruisciMappaBattuteMemoria(F.data(), F.size(), S.Bars, 0));
    S.BarCount = int32_t(S.Bars.Inizi.size());
    S.Style = Style;
    S.MelodyMask = Melody;
    S.RiffMask = Riff;
    const auto P = PrimiProgrammi(S.Tracks);
    for (int Ch = 0; Ch < 16; ++Ch) S.FirstProgram[size_t(Ch)] = P[size_t(Ch)] + 1;
    return S;
}

// A track opening with a program change, a volume and a pan, then notes.
TrackBuilder Parte(int Ch, int Program, int Volume, int Pan, const std::vector<NotaAss>& Notes)
{
    TrackBuilder T;
    T.Program(0, Ch, Program).Cc(0, Ch, 7, Volume).Cc(0, Ch, 10, Pan);
    // The notes follow in the same track, from tick 0.
    const TrackBuilder N = TracciaNote(Notes);
    Bytes Body = N.Body();
    T.Raw(Body);
    return T;
}

std::vector<NotaAss> Linea(int Ch, int Count, int Key, int Vel, int64_t Step = 480, int64_t Length = 400,
                           int64_t Start = 0)
{
    std::vector<NotaAss> N;
    for (int I = 0; I < Count; ++I) N.push_back({Start + I * Step, Length, Ch, Key, Vel});
    return N;
}

// Live events of a channel, as a list of one value each.
std::vector<int> Velocita(const TTracceR& T, int Ch)
{
    std::vector<int> R;
    for (const TTracciaR& Tr : T)
        for (int32_t I = 0; I < Tr.Conteggio; ++I) {
            const TEvR& E = Tr.Eventi[size_t(I)];
            if (!E.Cancellato && E.Canale == Ch && E.Tipo == 1) R.push_back(E.Dati[2]);
        }
    return R;
}

std::vector<int> Controlli(const TTracceR& T, int Ch, int Cc)
{
    std::vector<int> R;
    for (const TTracciaR& Tr : T)
        for (int32_t I = 0; I < Tr.Conteggio; ++I) {
            const TEvR& E = Tr.Eventi[size_t(I)];
            if (!E.Cancellato && E.Canale == Ch && E.Dati.size() == 3 && (E.Dati[0] & 0xF0) == 0xB0 &&
                E.Dati[1] == Cc)
                R.push_back(E.Dati[2]);
        }
    return R;
}

std::vector<int> Programmi(const TTracceR& T, int Ch)
{
    std::vector<int> R;
    for (const TTracciaR& Tr : T)
        for (int32_t I = 0; I < Tr.Conteggio; ++I) {
            const TEvR& E = Tr.Eventi[size_t(I)];
            if (!E.Cancellato && E.Canale == Ch && E.Dati.size() == 2) R.push_back(E.Dati[1]);
        }
    return R;
}

// (tick, key) of the live note-ons, or of the note-offs, of a channel.
std::vector<std::pair<int64_t, int>> Note(const TTracceR& T, int Ch, uint8_t Tipo = 1)
{
    std::vector<std::pair<int64_t, int>> R;
    for (const TTracciaR& Tr : T)
        for (int32_t I = 0; I < Tr.Conteggio; ++I) {
            const TEvR& E = Tr.Eventi[size_t(I)];
            if (!E.Cancellato && E.Canale == Ch && E.Tipo == Tipo) R.emplace_back(E.Tick, E.Nota);
        }
    return R;
}

std::vector<int> Uguali(size_t N, int V) { return std::vector<int>(N, V); }

void Bilancia(TStatoRiarrangiamento& S)
{
    const TTracceR Sorgente = S.Tracks;
    BilanciaPartiMantenute(S, &Sorgente);
}

} // namespace

TEST(KeptParts, GuitarsComeTowardsTheCentreAndPianosTakeTheGuitarsLevel)
{
    // Guitar (ch 2) at velocity 60, piano (ch 4) at 100, a melody guitar
    // (ch 3); a quieter guitar with fewer notes (ch 1) is not the reference.
    SmfBuilder B;
    B.Track(Parte(1, 25, 100, 64, Linea(1, 6, 64, 30)));
    B.Track(Parte(2, 27, 100, 0, Linea(2, 8, 64, 60)));
    B.Track(Parte(3, 26, 100, 0, Linea(3, 8, 76, 90)));
    B.Track(Parte(4, 0, 100, 64, Linea(4, 8, 72, 100)));
    TStatoRiarrangiamento S = Stato(B, St::Funk, 1 << 3);
    Bilancia(S);
    EXPECT_EQ(Controlli(S.Tracks, 2, 10), std::vector<int>{38});
    EXPECT_EQ(Controlli(S.Tracks, 3, 10), std::vector<int>{0}) << "the melody keeps its pan until the last edits";
    EXPECT_EQ(Velocita(S.Tracks, 4), Uguali(8, 60));
    EXPECT_EQ(Velocita(S.Tracks, 3), Uguali(8, 90));

    RifinisciPartiMantenute(S);
    EXPECT_EQ(Controlli(S.Tracks, 2, 10), std::vector<int>{51});
    EXPECT_EQ(Controlli(S.Tracks, 3, 10), std::vector<int>{32});

    // Without a guitar the piano stays as it is.
    SmfBuilder Solo;
    Solo.Track(Parte(3, 65, 100, 0, Linea(3, 8, 76, 90))).Track(Parte(4, 0, 100, 64, Linea(4, 8, 72, 100)));
    TStatoRiarrangiamento P = Stato(Solo, St::Funk, 1 << 3);
    Bilancia(P);
    EXPECT_EQ(Velocita(P.Tracks, 4), Uguali(8, 100));
}

TEST(KeptParts, LatinStylesLightenDrumsPianosBassesAndFlutesAndTakeNylonGuitars)
{
    SmfBuilder B;
    TrackBuilder Drums;
    Drums.NoteOn(0, 9, 36, 120).NoteOff(60, 9, 36).NoteOn(0, 9, 38, 120).NoteOff(60, 9, 38);
    Drums.NoteOn(0, 9, 36, 70).NoteOff(60, 9, 36).NoteOn(0, 9, 42, 90).NoteOff(60, 9, 42).End();
    B.Track(Drums);
    B.Track(Parte(1, 33, 100, 64, {{0, 400, 1, 40, 85}, {480, 400, 1, 40, 90}}));
    B.Track(Parte(2, 0, 100, 64, Linea(2, 4, 60, 80)));
    B.Track(Parte(3, 16, 100, 64, Linea(3, 4, 60, 80)));
    B.Track(Parte(4, 25, 100, 64, Linea(4, 4, 60, 80)));
    B.Track(Parte(5, 73, 100, 64, Linea(5, 4, 80, 90)));  // the melody: a flute

    for (St Style : {St::Latin, St::BossaNova, St::Funk}) {
        SCOPED_TRACE(int(Style));
        TStatoRiarrangiamento S = Stato(B, Style, 1 << 5);
        Bilancia(S);
        const bool L = Style != St::Funk;
        EXPECT_EQ(Velocita(S.Tracks, 9), L ? std::vector<int>({78, 95, 70, 90}) : std::vector<int>({120, 120, 70, 90}));
        EXPECT_EQ(Velocita(S.Tracks, 1), L ? std::vector<int>({85, 85}) : std::vector<int>({85, 90}));
        EXPECT_EQ(Controlli(S.Tracks, 2, 7), std::vector<int>{L ? 72 : 100});
        EXPECT_EQ(Controlli(S.Tracks, 3, 7), std::vector<int>{L ? 115 : 100});
        EXPECT_EQ(Programmi(S.Tracks, 4), std::vector<int>{L ? 24 : 25});
        EXPECT_EQ(Controlli(S.Tracks, 4, 7), std::vector<int>{L ? 102 : 100});
        EXPECT_EQ(Controlli(S.Tracks, 5, 7), std::vector<int>{L ? 86 : 100});
        EXPECT_EQ(Velocita(S.Tracks, 5), Uguali(4, 90)) << "the melody's notes are not touched";
    }
}

TEST(KeptParts, QuietAccompanimentIsRaisedInTheSoftStyles)
{
    // Volumes 100, 40 and 110: 83 on average.
    SmfBuilder B;
    B.Track(Parte(1, 89, 100, 64, Linea(1, 20, 60, 70)));  // pad
    B.Track(Parte(2, 48, 40, 64, Linea(2, 20, 64, 70)));   // strings
    B.Track(Parte(4, 16, 110, 64, Linea(4, 20, 67, 70)));  // organ
    B.Track(Parte(3, 65, 100, 64, Linea(3, 20, 76, 90)));  // melody
    for (St Style : {St::Ballad, St::PopVeloce, St::Country, St::Rock}) {
        SCOPED_TRACE(int(Style));
        TStatoRiarrangiamento S = Stato(B, Style, 1 << 3);
        Bilancia(S);
        const bool Alzati = Style != St::Rock;
        EXPECT_EQ(Controlli(S.Tracks, 1, 7), std::vector<int>{Alzati ? 105 : 100});
        EXPECT_EQ(Controlli(S.Tracks, 2, 7), std::vector<int>{Alzati ? 56 : 40});
        EXPECT_EQ(Controlli(S.Tracks, 4, 7), std::vector<int>{110}) << "never lowered";
        EXPECT_EQ(Controlli(S.Tracks, 3, 7), std::vector<int>{100});
    }
    // Loud enough already (100 and 80: 90 on average): nothing moves.
    SmfBuilder Forte;
    Forte.Track(Parte(1, 89, 100, 64, Linea(1, 20, 60, 70))).Track(Parte(2, 48, 80, 64, Linea(2, 20, 64, 70)));
    TStatoRiarrangiamento S = Stato(Forte.Track(Parte(3, 65, 100, 64, Linea(3, 20, 76, 90))), St::Ballad, 1 << 3);
    Bilancia(S);
    EXPECT_EQ(Controlli(S.Tracks, 2, 7), std::vector<int>{80});
}

TEST(KeptParts, IntroPartsSitUnderTheMelodyWithSmoothedChords)
{
    // The singer (velocity 100, volume 100) enters at beat 12.
    const auto Canto = Linea(3, 8, 76, 100, 480, 400, 12 * 480);
    struct Caso {
        int Prima, Tutte;  // string notes before the singer, and in all
        bool Intro;        // 80 % or more before
    };
    for (Caso K : {Caso{10, 12, true}, Caso{9, 12, false}, Caso{8, 10, true}}) {
        SCOPED_TRACE(K.Prima);
        auto Archi = Linea(2, K.Prima, 64, 50);
        const auto Dopo = Linea(2, K.Tutte - K.Prima, 64, 50, 480, 400, 12 * 480);
        Archi.insert(Archi.end(), Dopo.begin(), Dopo.end());
        SmfBuilder B;
        B.Track(Parte(2, 48, 100, 64, Archi)).Track(Parte(3, 65, 100, 64, Canto));
        TStatoRiarrangiamento S = Stato(B, St::Funk, 1 << 3);
        Bilancia(S);
        // Raised to 80 % of the melody; a part that is not an intro stays.
        EXPECT_EQ(Velocita(S.Tracks, 2), Uguali(size_t(K.Tutte), K.Intro ? 80 : 50));
    }

    // Chords of 60 and 100 (mean 80 at 80 % of the melody: no gain): their
    // range is halved to 70 and 90, then each chord moves at most 8 from the
    // one before.
    std::vector<NotaAss> Accordi;
    const int Vel[] = {60, 60, 100, 100};
    for (int C = 0; C < 4; ++C)
        for (int K : {60, 64, 67}) Accordi.push_back({C * 960, 900, 2, K, Vel[C]});
    SmfBuilder B;
    B.Track(Parte(2, 48, 100, 64, Accordi)).Track(Parte(3, 65, 100, 64, Canto));
    TStatoRiarrangiamento S = Stato(B, St::Funk, 1 << 3);
    Bilancia(S);
    const std::vector<int> Attese = {70, 70, 70, 70, 70, 70, 78, 78, 78, 86, 86, 86};
    EXPECT_EQ(Velocita(S.Tracks, 2), Attese);
}

TEST(KeptParts, RiffsAndEarlyPartsAreLevelledAgainstTheMelody)
{
    // Riff (ch 1) at 40 under a melody at 100: 88 % of the melody, at most x2.
    // A loud organ (ch 2) before the riff enters is brought down to 80 %.
    SmfBuilder B;
    B.Track(Parte(1, 80, 100, 64, Linea(1, 8, 72, 40, 480, 400, 8 * 480)));
    auto Organo = Linea(2, 4, 60, 120);
    const auto Dopo = Linea(2, 8, 60, 120, 480, 400, 8 * 480);
    Organo.insert(Organo.end(), Dopo.begin(), Dopo.end());
    B.Track(Parte(2, 16, 100, 64, Organo));
    B.Track(Parte(3, 65, 100, 64, Linea(3, 8, 76, 100, 480, 400, 480)));
    TStatoRiarrangiamento S = Stato(B, St::Funk, 1 << 3, 1 << 1);
    Bilancia(S);
    EXPECT_EQ(Velocita(S.Tracks, 1), Uguali(8, 80));
    std::vector<int> Attese = Uguali(4, 80);
    Attese.resize(12, 120);
    EXPECT_EQ(Velocita(S.Tracks, 2), Attese);
}

TEST(KeptParts, TwinPartsInOneRegisterAreSplitAnOctaveApart)
{
    struct Caso {
        int KeyA, KeyB;
        int ProgA, ProgB;
        int AttesaA, AttesaB;
    };
    const Caso Casi[] = {
        {60, 64, 0, 0, 48, 64},  // the lower one goes down
        {66, 61, 0, 0, 66, 49},
        {50, 54, 0, 0, 50, 54},  // low already
        {60, 64, 0, 4, 60, 64},  // two instruments
        {60, 66, 0, 0, 60, 66},  // six semitones apart
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(K.KeyA * 100 + K.KeyB);
        SmfBuilder B;
        B.Track(Parte(1, K.ProgA, 100, 64, Linea(1, 20, K.KeyA, 70)));
        B.Track(Parte(2, K.ProgB, 100, 64, Linea(2, 20, K.KeyB, 70)));
        TStatoRiarrangiamento S = Stato(B.Track(Parte(3, 65, 100, 64, Linea(3, 20, 76, 90))), St::Funk, 1 << 3);
        Bilancia(S);
        const auto A = Note(S.Tracks, 1), Bn = Note(S.Tracks, 2);
        EXPECT_EQ(A.front().second, K.AttesaA);
        EXPECT_EQ(Bn.front().second, K.AttesaB);
        EXPECT_EQ(Note(S.Tracks, 1, 2).back().second, K.AttesaA) << "note-offs follow their note-ons";
    }

    // Moved down once (66 under 67), a part can meet the next twin a step
    // lower (54 under 58) and go down again.
    SmfBuilder B;
    for (auto [Ch, Key] : {std::pair{1, 66}, {2, 67}, {4, 58}}) B.Track(Parte(Ch, 0, 100, 64, Linea(Ch, 20, Key, 70)));
    TStatoRiarrangiamento S = Stato(B.Track(Parte(3, 65, 100, 64, Linea(3, 20, 76, 90))), St::Funk, 1 << 3);
    Bilancia(S);
    EXPECT_EQ(Note(S.Tracks, 1).front().second, 42);
    EXPECT_EQ(Note(S.Tracks, 2).front().second, 67);
    EXPECT_EQ(Note(S.Tracks, 4).front().second, 58);
}

TEST(KeptParts, GuitarNotesBeforeARestRingOnWithASwell)
{
    // Rests after the notes: 4 beats, 1, 1.5, 3, and the last note.
    const std::vector<NotaAss> N = {{0, 480, 2, 64, 80},    {2400, 480, 2, 64, 80}, {3360, 480, 2, 64, 80},
                                    {4560, 480, 2, 64, 80}, {6480, 480, 2, 64, 80}};
    SmfBuilder B;
    B.Track(Parte(2, 25, 100, 64, N)).Track(Parte(3, 65, 100, 64, Linea(3, 20, 76, 90)));
    TStatoRiarrangiamento S = Stato(B, St::Funk, 1 << 3);
    Bilancia(S);
    const std::vector<std::pair<int64_t, int>> Fini = {{1440, 64}, {2880, 64}, {4320, 64}, {6000, 64}, {7920, 64}};
    EXPECT_EQ(Note(S.Tracks, 2, 2), Fini);

    // Expression swells where the rest is long: 127 105 83 61 over the tail, 127 after it.
    std::vector<std::pair<int64_t, int>> Swell;
    const TTracciaR& T = S.Tracks[0];
    for (int32_t I = 0; I < T.Conteggio; ++I) {
        const TEvR& E = T.Eventi[size_t(I)];
        if (E.Dati.size() == 3 && E.Dati[0] == 0xB2 && E.Dati[1] == 11) {
            Swell.emplace_back(E.Tick, E.Dati[2]);
            EXPECT_EQ(E.Canale, 2);
        }
        if (I > 0) {
            EXPECT_FALSE(EventoPrecede(E, T.Eventi[size_t(I) - 1])) << "the track is in time order";
        }
    }
    const std::vector<std::pair<int64_t, int>> Attese = {
        {480, 127},  {720, 105},  {960, 83},   {1200, 61}, {1441, 127},
        {6960, 127}, {7200, 105}, {7440, 83}, {7680, 61}, {7921, 127}};
    EXPECT_EQ(Swell, Attese);
}

TEST(KeptParts, AccompanimentStepsBackUnderTheSingingAndHighPianoShinesOutsideIt)
{
    SmfBuilder B;
    // Piano (ch 1): a note under the singing and two outside it, one high.
    B.Track(Parte(1, 0, 100, 64, {{0, 200, 1, 72, 100}, {1920, 200, 1, 72, 100}, {1920, 200, 1, 60, 100}}));
    B.Track(Parte(3, 65, 100, 64, Linea(3, 2, 76, 100, 480, 400)));
    TStatoRiarrangiamento S = Stato(B, St::Funk, 1 << 3);
    BilanciaSottoIlCanto(S);
    EXPECT_EQ(Velocita(S.Tracks, 1), std::vector<int>({100, 100, 100})) << "nothing without a melody grid";

    GrigliaDiProva(S, 4 * 1920, {{0, 880, 76}});
    BilanciaSottoIlCanto(S);
    EXPECT_EQ(Velocita(S.Tracks, 1), std::vector<int>({93, 125, 100}));
    EXPECT_EQ(Velocita(S.Tracks, 3), Uguali(2, 100));
}

TEST(KeptParts, StyleEditsLeaveTheSongInTimeOrder)
{
    // Straight eighths on a guitar and, in the same track, a drum hit and a
    // lyric that the swing does not move.
    std::vector<std::pair<int64_t, Bytes>> Ev = {{0, {0xC0, 25}}, {300, {0x99, 38, 90}}, {310, {0x89, 38, 0}},
                                                 {330, {0xFF, 0x05, 0x02, 'l', 'a'}}};
    for (int I = 0; I < 16; ++I) {
        Ev.push_back({I * 240, {0x90, 64, 80}});
        Ev.push_back({I * 240 + 200, {0x80, 64, 0}});
    }
    std::stable_sort(Ev.begin(), Ev.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    TrackBuilder T;
    int64_t Pos = 0;
    for (const auto& [Tick, Dati] : Ev) {
        Bytes Raw;
        ScriviVLQ(Raw, uint32_t(Tick - Pos));
        Raw.insert(Raw.end(), Dati.begin(), Dati.end());
        T.Raw(Raw);
        Pos = Tick;
    }
    T.End();
    TrackBuilder Piano;
    Piano.Program(0, 1, 2).NoteOn(1920, 1, 60, 80).NoteOff(100, 1, 60).End();
    SmfBuilder B;
    B.Track(TrackBuilder().TimeSig(0, 4, 2).End(4 * 1920)).Track(T).Track(Piano);

    for (St Style : {St::Jazz, St::BluesShuffle}) {
        SCOPED_TRACE(int(Style));
        TStatoRiarrangiamento S = Stato(B, Style, 0);
        RifinisciPartiMantenute(S);
        // Written and read back: what did not move is where it was.
        TTracciaR Vuota;
        const DecodedFile D = DecodeSmf(ComponiSmf(S.Division, S.Tracks, Vuota));
        std::vector<int64_t> Fermi, Attacchi;
        for (const Decoded& E : D.Events) {
            if (E.Status == 0x99 || E.Status == 0x89 || (E.Status == 0xFF && E.Data[0] == 0x05) || E.Status == 0x91)
                Fermi.push_back(E.Tick);
            if (E.Status == 0x90 && E.Tick < 960) Attacchi.push_back(E.Tick);
        }
        EXPECT_EQ(Fermi, std::vector<int64_t>({300, 310, 330, 1920}));
        EXPECT_EQ(Attacchi, std::vector<int64_t>({0, 320, 480, 800})) << "the guitar swings";
        EXPECT_EQ(Programmi(S.Tracks, 1), std::vector<int>{Style == St::BluesShuffle ? 0 : 2});
    }
}
