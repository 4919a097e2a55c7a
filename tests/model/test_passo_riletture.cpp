// A pass hands the song it wrote to the next read of that file in memory;
// what it hands over must be exactly what reading the file gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "tests/fixtures/kiv_test_smf.h"

using namespace kiv;
using namespace kiv::test;

namespace {

// Compares two songs field by field. The sizes are asserted before indexing, and a failed ASSERT
// leaves this helper only, not the calling test. FineBrano is not compared here; a test that needs
// it must check it itself.
void AttesoUguale(const TFileMidi& A, const TFileMidi& B)
{
    EXPECT_EQ(A.Formato, B.Formato);
    EXPECT_EQ(A.NumTracce, B.NumTracce);
    EXPECT_EQ(A.Division, B.Division);
    ASSERT_EQ(A.Chunks.size(), B.Chunks.size());
    for (size_t C = 0; C < A.Chunks.size(); ++C) {
        const TArrayEventi& X = A.Chunks[C].Eventi;
        const TArrayEventi& Y = B.Chunks[C].Eventi;
        EXPECT_EQ(A.Chunks[C].Id, B.Chunks[C].Id);
        EXPECT_EQ(A.Chunks[C].Grezzo, B.Chunks[C].Grezzo);
        ASSERT_EQ(X.size(), Y.size()) << "chunk " << C;
        for (size_t I = 0; I < X.size(); ++I) {
            SCOPED_TRACE("chunk " + std::to_string(C) + " event " + std::to_string(I));
            EXPECT_EQ(X[I].Tick, Y[I].Tick);
            EXPECT_EQ(X[I].Stato, Y[I].Stato);
            EXPECT_EQ(X[I].Canale, Y[I].Canale);
            EXPECT_EQ(X[I].Dato1, Y[I].Dato1);
            EXPECT_EQ(X[I].Dato2, Y[I].Dato2);
            EXPECT_EQ(X[I].TipoMeta, Y[I].TipoMeta);
            EXPECT_EQ(X[I].Dati, Y[I].Dati);
            EXPECT_EQ(X[I].Ordine, Y[I].Ordine);
        }
    }
}

// Stores the values as given, without masking or range checks, because the cases below rely on
// out-of-range ones. TipoMeta and Dati keep their defaults and are set by the caller where needed.
TEventoMidi Evento(int64_t Tick, uint8_t Stato, uint8_t Canale, uint8_t D1, uint8_t D2, int32_t Ordine)
{
    TEventoMidi E;
    E.Tick = Tick;
    E.Stato = Stato;
    E.Canale = Canale;
    E.Dato1 = D1;
    E.Dato2 = D2;
    E.Ordine = Ordine;
    return E;
}

} // namespace

// Each case has a pass add or alter something that a file may not hold exactly as it stands in
// memory. The song handed on must then match the bytes written, not the song the callback left
// behind.
TEST(PassHandOver, TheSongHandedOnIsTheSongTheFileHolds)
{
    TempDir D;
    TrackBuilder A;
    A.Tempo(0, 500000).Meta(0, 0x03, {'T', 'i'}).End();
    TrackBuilder B;
    B.Program(0, 2, 30).Note(0, 0, 60, 100, 480).Cc(10, 1, 7, 90).End();
    struct Caso {
        const char* Cosa;
        std::function<void(TFileMidi&)> Lavoro;
    };
    // The edits go to Tracce()[1], the track with the notes; index 0 is the tempo track.
    const Caso Casi[] = {
        {"events added with keys of their own", [](TFileMidi& F) {
             TArrayEventi& T = *F.Tracce()[1];
             // Two events share tick 5 and the same key, so their order is left to the sort. Their
             // Ordine must come back as the one a read assigns, not the one given here.
             T.push_back(Evento(5, 0xB0, 3, 7, 100, ordine::Davanti));
             T.push_back(Evento(5, 0xB0, 4, 11, 100, ordine::Davanti));
             T.push_back(Evento(480, 0x80, 0, 60, 0, ordine::ChiusuraNota));
         }},
        // Each on its own, so that none hides behind another.
        {"a first data byte beyond its bits", [](TFileMidi& F) {
             // 0xC8 is 200, while a MIDI data byte has seven bits and ends at 127.
             F.Tracce()[1]->push_back(Evento(20, 0x90, 3, 0xC8, 70, 7));
         }},
        {"a second data byte beyond its bits", [](TFileMidi& F) {
             F.Tracce()[1]->push_back(Evento(20, 0x90, 3, 60, 0xFF, 7));
         }},
        {"a channel beyond 15", [](TFileMidi& F) {
             // 0x13 is 19; a status byte has four bits for the channel, so 0 to 15.
             F.Tracce()[1]->push_back(Evento(20, 0x90, 0x13, 60, 70, 7));
         }},
        {"an event before the start", [](TFileMidi& F) {
             // Delta times in a file are unsigned, so tick -20 cannot be stored as it is.
             F.Tracce()[1]->push_back(Evento(-20, 0x90, 3, 60, 70, 7));
         }},
        {"a second byte a program has not", [](TFileMidi& F) {
             // A program change has one data byte in the file. The 99 is lost there, and the
             // parser gives Dato2 as 0.
             F.Tracce()[1]->push_back(Evento(100, 0xC0, 1, 5, 99, ordine::Davanti));
         }},
        {"a meta event with data bytes", [](TFileMidi& F) {
             // Channel 9 and data bytes 1 and 2 have no place in a meta event on disk, which holds
             // a type, a length and a payload.
             TEventoMidi M = Evento(50, 0xFF, 9, 1, 2, 3);
             M.TipoMeta = 0x01;
             M.Dati = {'x'};
             F.Tracce()[1]->push_back(M);
         }},
        {"a system event with a meta type", [](TFileMidi& F) {
             TEventoMidi S = Evento(60, 0xF0, 0, 0, 0, 4);
             S.TipoMeta = 0x22;
             S.Dati = {0x7E, 0xF7};
             F.Tracce()[1]->push_back(S);
         }},
        {"a payload a channel message does not carry", [](TFileMidi& F) {
             TEventoMidi C = Evento(70, 0xB0, 2, 10, 64, 5);
             C.Dati = {1, 2, 3};
             F.Tracce()[1]->push_back(C);
         }},
        {"a meta type on a channel message", [](TFileMidi& F) {
             TEventoMidi C = Evento(70, 0xB0, 2, 10, 64, 5);
             C.TipoMeta = 0x05;
             F.Tracce()[1]->push_back(C);
         }},
        {"no status to be written with", [](TFileMidi& F) {
             // The track writer drops events with status 0, so the song handed on must lack this
             // one too; the event count in AttesoUguale shows it.
             F.Tracce()[1]->push_back(Evento(80, 0x00, 0, 1, 2, 6));
         }},
        {"an end of track too early", [](TFileMidi& F) {
             // At tick 1 the marker sorts ahead of later notes. The writer moves the last end of
             // track to the end at delta 0, so it reads back at the tick of the last event.
             for (TEventoMidi& E : *F.Tracce()[1])
                 if (E.Stato == 0xFF && E.TipoMeta == 0x2F) E.Tick = 1;
         }},
        {"all of these at once", [](TFileMidi& F) {
             TArrayEventi& T = *F.Tracce()[1];
             T.push_back(Evento(-20, 0x90, 0x13, 0xC8, 0xFF, 7));
             T.push_back(Evento(100, 0xC0, 1, 5, 99, ordine::Davanti));
             T.push_back(Evento(80, 0x00, 0, 1, 2, 6));
             for (TEventoMidi& E : T)
                 if (E.Stato == 0xFF && E.TipoMeta == 0x2F) E.Tick = 1;
         }},
        {"a channel status that carries its channel", [](TFileMidi& F) {
             // The status says channel 3 and Canale says 2. One byte in the file holds a single
             // channel, so the memory copy has to agree with what was written.
             F.Tracce()[1]->push_back(Evento(30, 0x93, 2, 64, 80, 9));
         }},
        {"a foreign chunk among the tracks", [](TFileMidi& F) {
             TChunkMidi X;
             X.Id = {'X', 'Y', 'Z', 'W'};
             X.Grezzo = {1, 2, 3};
             // Placed between the two tracks, so both the raw bytes and the position among the
             // chunks are compared.
             F.Chunks.insert(F.Chunks.begin() + 1, X);
         }},
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(K.Cosa);
        const std::string In = SmfBuilder().Track(A).Track(B).Write(D.File("in.mid"));
        std::string Out;
        ASSERT_TRUE(EseguiPasso(TPasso{"kivtest_"}, In, Out, [&](TFileMidi& F) {
            K.Lavoro(F);
            return true;
        }));
        // Reference parsed from the bytes on disk. It must not come from LeggiFileMidi, because
        // the hand-over serves one read and the line below needs it.
        const TFileMidi Dal = LeggiFileMidiMemoria(LeggiFileIntero(Out));
        const TFileMidi Passato = LeggiFileMidi(Out);
        AttesoUguale(Passato, Dal);
        // And a pass on it writes what a pass on the file as read would.
        std::string Out2;
        ASSERT_TRUE(EseguiPasso(TPasso{"kivtest_"}, Out, Out2, [](TFileMidi&) { return true; }));
        TFileMidi Copia = Dal;
        EXPECT_EQ(LeggiFileIntero(Out2), ComponiFileMidi(Copia));
        // The pass chose these names itself, not D.File, so they are removed by hand.
        std::filesystem::remove(Out);
        std::filesystem::remove(Out2);
    }
}

TEST(PassHandOver, AFileChangedAfterItsPassIsReadFromDisk)
{
    TempDir D;
    TrackBuilder B;
    B.Note(0, 0, 60, 100, 480).End();
    const std::string In = SmfBuilder().Track(B).Write(D.File("in.mid"));
    std::string Out;
    ASSERT_TRUE(EseguiPasso(TPasso{"kivtest_"}, In, Out, [](TFileMidi&) { return true; }));
    // Someone else writes another song there: that song is what is read.
    TrackBuilder C;
    C.Note(0, 5, 70, 90, 240).Note(0, 5, 72, 90, 240).End();
    const Bytes Altro = SmfBuilder().Track(C).Build();
    // The path stays the same while the content changes, so a hand-over matched by name alone
    // would return the old song.
    std::filesystem::remove(Out);
    WriteFile(Out, Altro);
    TFileMidi Letto = LeggiFileMidi(Out);
    ASSERT_EQ(Letto.Tracce().size(), 1u);
    // Two notes give two events each, plus the end of track. The assertion also guards the
    // indexing below.
    ASSERT_GE(Letto.Tracce()[0]->size(), 4u);
    // The replaced song used channel 0 and the new one uses 5, which tells which of them was read.
    EXPECT_EQ((*Letto.Tracce()[0])[0].Canale, 5);
    std::filesystem::remove(Out);

    // Handed over once: a second read of the same file reads it.
    std::string Out2;
    ASSERT_TRUE(EseguiPasso(TPasso{"kivtest_"}, In, Out2, [](TFileMidi&) { return true; }));
    // This read takes the song handed over, so the one below has to parse the file; both must
    // agree.
    const TFileMidi Primo = LeggiFileMidi(Out2);
    AttesoUguale(LeggiFileMidi(Out2), Primo);
    std::filesystem::remove(Out2);
}

// A pass that reports no change writes no file, but the song it read may serve the next read of
// the input. That holds only if the song is still as read, the file has not been replaced, and the
// next reader wants the same form, tracks or merge.
TEST(PassHandOver, APassThatWritesNothingHandsOnTheSongItReadOnlyAsItReadIt)
{
    TempDir D;
    TrackBuilder A;
    A.Tempo(0, 500000).End();
    TrackBuilder B;
    B.Program(0, 1, 30).Note(0, 1, 60, 100, 480).Note(240, 2, 64, 90, 480).End();
    const std::string In = SmfBuilder().Track(A).Track(B).Write(D.File("in.mid"));
    const TFileMidi DalFile = LeggiFileMidiMemoria(LeggiFileIntero(In));

    // The merged song a one-track pass sees.
    TFileMidi Unito;
    {
        // With TracciaUnica the callback gets the song merged into one track. The copy taken here
        // is the reference for later one-track reads.
        TPasso Unica{"kivtest_"};
        Unica.TracciaUnica = true;
        Unica.SoloSeCambia = true;
        std::string Out;
        ASSERT_FALSE(EseguiPasso(Unica, In, Out, [&](TFileMidi& F) {
            Unito = F;
            return false;
        }));
    }

    struct Caso {
        const char* Cosa;
        // Becomes IntattoSeNonCambia, the pass's word that returning false means the song was left
        // untouched. The two cases that edit it and still return false set this to false.
        bool Intatto;
        bool Unica;
        std::function<void(TFileMidi&)> Lavoro;  // of the pass that writes nothing
        bool Riscritto;                          // the file replaced after that pass
        // Not to be combined with Riscritto: the merged reference was taken from the original
        // input and would not match a replaced file.
        bool RilettoUnico;                       // read next by a one-track pass
    };
    const auto Niente = [](TFileMidi&) {};
    // Some cases change form between the two reads: a kept merge must not reach a reader of
    // tracks, nor kept tracks a one-track pass.
    const Caso Casi[] = {
        {"a pass that left the song alone", true, false, Niente, false, false},
        {"the same, read next by a one-track pass", true, false, Niente, false, true},
        {"a one-track pass that left the merge alone", true, true, Niente, false, true},
        {"the same, read next as the tracks", true, true, Niente, false, false},
        {"a pass that changed the song and said nothing changed", false, false,
         [](TFileMidi& F) { F.Tracce()[1]->front().Dato1 = 99; }, false, false},
        {"a one-track pass that did the same", false, true,
         [](TFileMidi& F) { F.Tracce()[0]->back().Tick += 7; }, false, true},
        {"a file replaced after the pass", true, false, Niente, true, false},
    };
    for (const Caso& K : Casi) {
        SCOPED_TRACE(K.Cosa);
        TPasso Passo{"kivtest_"};
        Passo.SoloSeCambia = true;
        Passo.IntattoSeNonCambia = K.Intatto;
        Passo.TracciaUnica = K.Unica;
        std::string Out;
        ASSERT_FALSE(EseguiPasso(Passo, In, Out, [&](TFileMidi& F) {
            K.Lavoro(F);
            return false;
        }));
        TFileMidi Atteso = DalFile;
        if (K.Riscritto) {
            TrackBuilder C;
            C.Note(0, 5, 70, 90, 240).Note(0, 5, 72, 90, 240).End();
            // Written directly and not by a pass, under the same name, so a song kept from the
            // earlier read is out of date. The expected song is parsed again from the new bytes.
            WriteFile(In, SmfBuilder().Track(C).Build());
            Atteso = LeggiFileMidiMemoria(LeggiFileIntero(In));
        }
        // Read again as the tracks, or as the merge by the next one-track pass.
        if (K.RilettoUnico) {
            TPasso Unica{"kivtest_"};
            Unica.TracciaUnica = true;
            Unica.SoloSeCambia = true;
            TFileMidi Visto;
            ASSERT_FALSE(EseguiPasso(Unica, In, Out, [&](TFileMidi& F) {
                Visto = F;
                return false;
            }));
            AttesoUguale(Visto, Unito);
            // Checked separately because AttesoUguale does not cover this field.
            EXPECT_EQ(Visto.FineBrano, Unito.FineBrano);
        } else {
            AttesoUguale(LeggiFileMidi(In), Atteso);
        }
        // Whatever was kept is for that one read only.
        DimenticaFileScritto();
        // Restores the input for the next case, since one case replaces it and both references
        // describe this content.
        SmfBuilder().Track(A).Track(B).Write(In);
    }
}
