/*
 * Takes the tracks out of the file, gathers song-wide facts once, corrects each track alone and
 * then all tracks together, and hands them back for writing. Prepara fills one TBrano with the
 * tempo map and a program and profile per channel, and both later stages read it unchanged.
 * CorreggiTraccia flags removals in Cancella and collects new events in side lists, so positions
 * hold until it rebuilds the track at its end. CorreggiBrano then runs its corrections in a fixed
 * order, each over the whole song before the next, and ends with the dynamics.
 */
#include "passes/famiglie/kiv_player_famiglie.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"
#include "model/kiv_player_profilofamiglia.h"
#include "passes/famiglie/kiv_player_basso.h"
#include "passes/famiglie/kiv_player_bendchitarra.h"
#include "passes/famiglie/kiv_player_bendpulita.h"
#include "passes/famiglie/kiv_player_controllichitarra.h"
#include "passes/famiglie/kiv_player_dinamicafiati.h"
#include "passes/famiglie/kiv_player_distorsionebassa.h"
#include "passes/famiglie/kiv_player_durate.h"
#include "passes/famiglie/kiv_player_espressione.h"
#include "passes/famiglie/kiv_player_fiati.h"
#include "passes/famiglie/kiv_player_fraseggio.h"
#include "passes/famiglie/kiv_player_ordinetraccia.h"
#include "passes/famiglie/kiv_player_pad.h"
#include "passes/famiglie/kiv_player_pennata.h"
#include "passes/famiglie/kiv_player_ribattuti.h"
#include "passes/famiglie/kiv_player_slideaccordi.h"
#include "passes/famiglie/kiv_player_slidenote.h"
#include "passes/famiglie/kiv_player_vibrato.h"

namespace kiv {

namespace {

constexpr int CanaleBatteria = 9;

// What the whole song tells the corrections.
struct TBrano {
    TContestoTempo Tempo;
    std::array<int32_t, 16> Programma{};  // first program of each channel (0 without one)
    std::array<TProfiloFamiglia, 16> Profilo{};
};

bool Melodico(int Ch) { return Ch != CanaleBatteria; }

// The channels whose first program meets Condizione; never the drum channel.
template <class TCondizione>
TMascheraCanali MascheraDa(const TBrano& B, TCondizione&& Condizione)
{
    // Masks are built from the first program alone, so a channel that changes program later keeps
    // the treatment of its first one.
    TMascheraCanali M{};
    for (int Ch = 0; Ch < 16; ++Ch) M[size_t(Ch)] = Melodico(Ch) && Condizione(Ch, B.Programma[size_t(Ch)]);
    return M;
}

bool Tra(int32_t P, int32_t Da, int32_t A) { return P >= Da && P <= A; }

TMascheraCanali E(const TMascheraCanali& A, const TMascheraCanali& C)
{
    TMascheraCanali R{};
    for (size_t Ch = 0; Ch < 16; ++Ch) R[Ch] = A[Ch] && C[Ch];
    return R;
}

// The channels a track has messages of. The corrections add events only on
// channels already there, so a track's set only shrinks while they run; a
// correction given the song's mask cut to it does exactly the same work
// without looking for channels the track does not have.
TMascheraCanali CanaliPresenti(const TArrayEventi& T)
{
    TMascheraCanali R{};
    // Only 0x80..0xEF are channel messages. Meta and system events carry no channel, so counting
    // them would mark one the track does not play on.
    for (const TEventoMidi& Ev : T)
        if (Ev.Stato >= 0x80 && Ev.Stato < 0xF0) R[Ev.Canale & 0x0F] = true;
    return R;
}

// Besides reading, this rewrites program 45 to 46 in the tracks themselves, so it has to run
// before any correction looks at them.
TBrano Prepara(TTracceMidi& Tracce, int64_t HeaderDivision)
{
    TBrano B;
    B.Tempo.Division = DivisionFamiglie(HeaderDivision);
    std::array<int32_t, 16> Primo;
    // -1 marks a channel without a program so far, which 0 could not do because 0 is a real
    // program.
    Primo.fill(-1);
    std::vector<std::pair<int64_t, int32_t>> Tempi;
    for (TArrayEventi& T : Tracce)
        for (TEventoMidi& E : T) {
            // The tempo is three bytes, highest first, in microseconds per quarter: 07 A1 20 gives
            // 500000. A shorter event is passed over, so the reads stay within the data.
            if (E.Stato == 0xFF && E.TipoMeta == 0x51 && E.Dati.size() >= 3)
                Tempi.push_back({E.Tick, int32_t((uint32_t(E.Dati[0]) << 16) | (uint32_t(E.Dati[1]) << 8) | E.Dati[2])});
            if (E.Stato != 0xC0) continue;
            const int Ch = E.Canale & 0x0F;
            // First means first met, track by track in stored order, not the earliest tick: a
            // program at tick 960 of the first track wins over one at tick 0 of the second. It is
            // noted before the rewrite below, so it can still be 45.
            if (Primo[size_t(Ch)] < 0) Primo[size_t(Ch)] = E.Dato1;
            // Pizzicato strings sound better as the harp.
            if (Melodico(Ch) && E.Dato1 == 45) E.Dato1 = 46;
        }
    // Stable, so tempos on the same tick keep track order and the two parallel lists filled below
    // stay in ascending tick order.
    std::stable_sort(Tempi.begin(), Tempi.end(), [](const auto& A, const auto& C) { return A.first < C.first; });
    for (const auto& [Tick, Valore] : Tempi) {
        B.Tempo.TickTempi.push_back(Tick);
        B.Tempo.ValoriTempi.push_back(Valore);
    }
    for (int Ch = 0; Ch < 16; ++Ch) {
        int32_t P = Primo[size_t(Ch)];
        // Repeats the rewrite made on the events, so that the channel also gets the profile of
        // program 46 and not that of 45.
        if (Melodico(Ch) && P == 45) P = 46;
        B.Programma[size_t(Ch)] = std::max(0, P);
        ProfiloFamiglia(B.Profilo[size_t(Ch)], B.Programma[size_t(Ch)]);
    }
    return B;
}

// The order of the steps matters: note work first, then a new sort, then vibrato, expression and
// bends, and the rebuild last.
void CorreggiTraccia(const std::shared_ptr<TTracceMidi>& Tracce, size_t Indice, const TBrano& B)
{
    TArrayEventi& T = (*Tracce)[Indice];
    const TContestoTempo& Ctx = B.Tempo;
    OrdinaEventi(T);
    std::vector<uint8_t> Cancella(T.size(), 0);
    TArrayEventi BendAggiunti, EspressioniAggiunte;
    TStatiEspressione Espressione{};

    TIndiciPerCanale Indici;
    // Fills Indici, the per-channel positions that the note work below reads. Nothing between the
    // two calls may reorder the track.
    RiparaNoteRibattute(T, Cancella, Indici);
    const TMascheraCanali Qui = CanaliPresenti(T);

    CorreggiNoteTraccia(T, Indici, B.Programma, B.Profilo, Ctx);

    // The note work moves ticks and appends bends, so the track is sorted again. Positions taken
    // earlier, Indici included, no longer hold after this, and the flags start afresh at the new
    // size.
    OrdinaEventi(T);
    Cancella.assign(T.size(), 0);

    RigeneraVibrato(T, E(Qui, MascheraDa(B, [&](int Ch, int32_t) { return B.Profilo[size_t(Ch)].Vibrato; })), Ctx,
                    Cancella, BendAggiunti);
    ModellaEspressione(T, B.Programma, B.Profilo, Ctx, Espressione, Cancella, EspressioniAggiunte);

    const TMascheraCanali G = E(Qui, MascheraDa(B, [&](int Ch, int32_t) { return B.Profilo[size_t(Ch)].Chitarra; }));
    TogliBendEccessivi(T, G);
    TogliBendPiccoli(T, G);
    SmussaBend(T, G, ScalaTickFamiglie(Ctx, 40));

    TMascheraCanali Distorte = G;
    // Programs 29 and 30 are the overdriven and distortion guitars of General MIDI; the other
    // guitars keep their repeated strikes here.
    for (int Ch = 0; Ch < 16; ++Ch) Distorte[size_t(Ch)] = G[size_t(Ch)] && Tra(B.Programma[size_t(Ch)], 29, 30);
    UnisciRibattuti(T, Distorte, Cancella, ScalaTickFamiglie(Ctx, 40), ScalaTickFamiglie(Ctx, 3),
                    ScalaTickFamiglie(Ctx, 60));

    // The doubling check sees the whole song: earlier tracks as corrected,
    // this one before its rebuild, later ones as read.
    ImpostaTracceGlobali(Tracce);
    ControllaRaddoppi(T, G, ScalaTickFamiglie(Ctx, 30), Ctx.Division);

    TArrayEventi Nuova;
    Nuova.reserve(BendAggiunti.size() + T.size() + EspressioniAggiunte.size());
    // The added bends go in front of the whole track whatever their ticks, so the result is not in
    // time order whenever there are any.
    Nuova.insert(Nuova.end(), std::make_move_iterator(BendAggiunti.begin()),
                 std::make_move_iterator(BendAggiunti.end()));
    // An event past the end of Cancella was appended after the flags were sized and has no flag,
    // so it is kept. The survivors are moved out, which leaves T fit only for the swap below.
    for (size_t I = 0; I < T.size(); ++I)
        if (I >= Cancella.size() || Cancella[I] == 0) Nuova.push_back(std::move(T[I]));
    if (!EspressioniAggiunte.empty()) {
        AggiungiOrdinando(Nuova, EspressioniAggiunte);
    }
    // Without added expression the track stays in this order: the song
    // stage sorts every track before reading it.
    T.swap(Nuova);
}

void CorreggiBrano(TTracceMidi& Tracce, const TBrano& B)
{
    const TContestoTempo& Ctx = B.Tempo;
    int32_t Conta = 0;
    const auto Prog = [&](int32_t Da, int32_t A) {
        return MascheraDa(B, [=](int, int32_t P) { return Tra(P, Da, A); });
    };
    // A family switched off gets an empty mask below instead of a branch around its steps, so the
    // sequence of corrections is the same for every setting.
    const bool F = FamigliaAbilitata('F'), Bs = FamigliaAbilitata('B'), Pd = FamigliaAbilitata('P');
    const TMascheraCanali G = MascheraDa(B, [&](int Ch, int32_t) { return B.Profilo[size_t(Ch)].Chitarra; });
    const auto O = [](const TMascheraCanali& A, const TMascheraCanali& C) {
        TMascheraCanali R{};
        for (size_t Ch = 0; Ch < 16; ++Ch) R[Ch] = A[Ch] || C[Ch];
        return R;
    };
    const TMascheraCanali Nessuno{};
    const TMascheraCanali Pad = Pd ? Prog(88, 95) : Nessuno;
    const TMascheraCanali Pulite = E(G, Prog(24, 28));
    const TMascheraCanali Bassi = Bs ? Prog(32, 39) : Nessuno;
    const TMascheraCanali Scivolate = O(G, Bassi);
    const TMascheraCanali Fiati = F ? Prog(56, 87) : Nessuno;
    // Only the section and synth brass programs count here. A solo trumpet (56) is in Fiati but
    // not in Ottoni, so its wide bends are centred only during a chord.
    const TMascheraCanali Ottoni = E(Fiati, Prog(61, 63));
    const TMascheraCanali Percussioni = F ? Prog(8, 15) : Nessuno;
    const TMascheraCanali Sezione = F ? Prog(56, 79) : Nessuno;
    // Cuts 56..87 down to 56..71, the brass and reeds; pipes and synth leads get no dynamics from
    // this step. Sezione above reaches 79 and so includes the pipes.
    const TMascheraCanali FiatiDinamica = E(Fiati, Prog(0, 71));
    const TMascheraCanali Melodici = FamigliaAbilitata('C') ? Prog(0, 127) : Nessuno;

    std::vector<TMascheraCanali> Qui;
    for (const TArrayEventi& T : Tracce) Qui.push_back(CanaliPresenti(T));
    const size_t N = Tracce.size();
    // One state per track, kept across all the Ogni calls, so that Salta can judge a step by what
    // the earlier ones did to the same track.
    std::vector<TStatoOrdine> Stato(N);
    // Runs one correction over every track before the next begins. The mask is cut to the channels
    // of the track, and Salta decides from it whether the correction is called at all.
    const auto Ogni = [&](const TMascheraCanali& Maschera, TRinumera Rinumera, const auto& Correzione) {
        for (size_t I = 0; I < N; ++I) {
            const TMascheraCanali M = E(Maschera, Qui[I]);
            if (!Stato[I].Salta(Tracce[I], M, Rinumera)) Correzione(Tracce[I], M);
        }
    };
    const auto No = TRinumera::No, Si = TRinumera::Si;
    Ogni(Pad, No, [&](TArrayEventi& T, const TMascheraCanali& M) { DerivaPad(T, M, Ctx); });
    Ogni(Pulite, No, [&](TArrayEventi& T, const TMascheraCanali& M) { FiltraBendPulita(T, M, Ctx, Conta); });
    Ogni(G, Si, [&](TArrayEventi& T, const TMascheraCanali& M) { SanificaControlliChitarra(T, M, Ctx, Conta); });
    Ogni(G, Si, [&](TArrayEventi& T, const TMascheraCanali& M) { TogliBendAttacco(T, M, Ctx, Conta); });
    Ogni(G, No, [&](TArrayEventi& T, const TMascheraCanali& M) { Pennata(T, M, Ctx, Conta); });
    Ogni(Scivolate, Si, [&](TArrayEventi& T, const TMascheraCanali& M) { SlideNote(T, M, Ctx, Conta); });
    Ogni(Scivolate, No, [&](TArrayEventi& T, const TMascheraCanali& M) { SlideAccordi(T, M, Ctx, Conta); });
    Ogni(Bassi, No, [&](TArrayEventi& T, const TMascheraCanali& M) { CorreggiBasso(T, M, Conta, Ctx); });
    Ogni(Fiati, No, [&](TArrayEventi& T, const TMascheraCanali& M) {
        // The brass mask is cut to M as well, which keeps it a subset of the wind mask passed
        // beside it.
        CorreggiFiati(T, M, E(Ottoni, M), Ctx, Conta);
    });
    TCensimentoVelocita Velocita;
    // Taken after the per-track corrections, so it counts the note-ons they left. The three steps
    // that follow share this one census instead of each walking the song.
    CensisciVelocita(Tracce, Velocita);
    DinamicaFiati(Tracce, FiatiDinamica, Percussioni, Conta, Ctx.Division, Velocita);
    DinamicaPercussioni(Tracce, Percussioni, Conta, Velocita);
    ScalaSezioneFiati(Tracce, Sezione, Conta, Velocita);
    DistorsioneBassa(Tracce, Melodici, Conta);
}

} // namespace

bool CorreggiFamiglie(const std::string& InPath, std::string& OutPath)
{
    TPasso Passo{"fiati_"};
    Passo.SecondoSchema = true;
    Passo.NomeDopoLavoro = true;
    return EseguiPasso(Passo, InPath, OutPath, [](TFileMidi& File) {
        // The tracks leave the chunks for the pass, shared with the doubling
        // check, and go back for writing.
        auto Tracce = std::make_shared<TTracceMidi>();
        for (TChunkMidi& C : File.Chunks)
            if (C.Traccia()) Tracce->push_back(std::move(C.Eventi));
        // Has to come before the first CorreggiTraccia: every track is corrected with programs and
        // tempos gathered from all of them.
        const TBrano B = Prepara(*Tracce, File.Division);
        for (size_t I = 0; I < Tracce->size(); ++I) CorreggiTraccia(Tracce, I, B);
        CorreggiBrano(*Tracce, B);
        size_t I = 0;
        for (TChunkMidi& C : File.Chunks)
            if (C.Traccia()) C.Eventi = std::move((*Tracce)[I++]);
        return true;
    });
}

} // namespace kiv
