/*
 * Repairs keys struck again while sounding, then pairs note-ons with note-offs and reshapes
 * lengths by moving the note-offs' ticks. The repair comes first, as it rebuilds and sorts the
 * track, which makes older indices useless. Pairs hold positions in the track, so nothing may be
 * inserted, removed or sorted between pairing and the last shaping step. Shaping writes ticks in
 * place and does not sort again, so afterwards the array order may differ from the tick order.
 */
#include "passes/famiglie/kiv_player_durate.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kiv {

namespace {

bool NotaOn(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
// Both forms of note-off count; missing the velocity 0 form would leave notes open.
bool NotaOff(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }

// Gap after the last note of a channel: beyond any tick.
constexpr int64_t Infinito = (int64_t(1) << 61) - 1;

// At equal ticks the lower key sorts first. The smallest value is returned unchanged, because
// subtracting from it would overflow.
int32_t OrdinePrima(int32_t Ordine)
{
    return Ordine == std::numeric_limits<int32_t>::min() ? Ordine : Ordine - 1;
}

// Repairs the channel whose events sit at Indici (in array order). Returns
// true when a note-off was inserted, with the surplus note-offs flagged in
// Cancella and the inserted ones in Inserite.
bool RiparaCanale(const TArrayEventi& Track, const std::vector<size_t>& Indici, uint8_t Canale,
                  std::vector<uint8_t>& Cancella, TArrayEventi& Inserite)
{
    // Note-offs of each key still ahead of the walk, so that counting those
    // after a note-on costs nothing.
    std::array<int64_t, 128> Avanti{};
    for (size_t I : Indici)
        if (NotaOff(Track[I])) ++Avanti[Track[I].Dato1 & 0x7F];

    // Aperte counts the notes of a key now sounding, Eccesso the note-offs still to come whose
    // notes an inserted one has already closed.
    std::array<int32_t, 128> Aperte{}, Eccesso{};
    for (size_t I : Indici) {
        const TEventoMidi& E = Track[I];
        const int K = E.Dato1 & 0x7F;
        if (NotaOn(E)) {
            // The note-offs ahead must cover those already owed, the open notes and the new one.
            // Take one key with note-ons at 0 and 100 and note-offs at 200 and 300: at 100 two are
            // ahead and two needed, so a note-off goes in at 100, the one at 200 is dropped and
            // the second note lasts until 300. With a single note-off ahead nothing is inserted,
            // as the new note would be left hanging.
            if (Aperte[K] >= 1 && Avanti[K] >= int64_t(Eccesso[K]) + Aperte[K] + 1) {
                TEventoMidi Chiusura;
                Chiusura.Tick = E.Tick;
                Chiusura.Stato = 0x80;
                Chiusura.Canale = Canale;
                Chiusura.Dato1 = uint8_t(K);
                Chiusura.Dato2 = 64;
                Chiusura.Ordine = OrdinePrima(E.Ordine);
                Inserite.push_back(Chiusura);
                Eccesso[K] += Aperte[K];
                Aperte[K] = 0;
            }
            ++Aperte[K];
        } else if (NotaOff(E)) {
            --Avanti[K];
            // Owed note-offs are used up first, so the earliest are dropped and the newest note
            // keeps the later one.
            if (Eccesso[K] >= 1) {
                Cancella[I] = 1;
                --Eccesso[K];
            } else if (Aperte[K] >= 1) {
                --Aperte[K];
            }
        }
    }
    return !Inserite.empty();
}

// Meta and system events (0xF0 and above) belong to no channel, so their Canale must not be used
// to file them.
bool MessaggioCanale(const TEventoMidi& E) { return E.Stato >= 0x80 && E.Stato < 0xF0; }

std::vector<size_t> IndiciDi(const TArrayEventi& Track, uint8_t Canale)
{
    std::vector<size_t> R;
    for (size_t I = 0; I < Track.size(); ++I)
        if (MessaggioCanale(Track[I]) && (Track[I].Canale & 0x0F) == Canale) R.push_back(I);
    return R;
}

// A view of the notes by position in Coppie that reads the track afresh on each call, so a
// note-off moved for one note is seen when the next is examined. The track and the pairs must
// outlive it.
struct TNoteCanale {
    TArrayEventi& Track;
    const TCoppieNote& Coppie;
    int64_t On(size_t J) const { return Track[Coppie[J].On].Tick; }
    int64_t Off(size_t J) const { return Track[Coppie[J].Off].Tick; }
    void ImpostaOff(size_t J, int64_t T) const { Track[Coppie[J].Off].Tick = T; }
    int64_t Dur(size_t J) const { return Off(J) - On(J); }
    // Measured to the next onset on any key, so it is zero or negative for overlaps and chord
    // notes. The last note gets Infinito, which keeps the callers from branches that read On(J +
    // 1).
    int64_t Gap(size_t J) const { return J + 1 < Coppie.size() ? On(J + 1) - Off(J) : Infinito; }
    uint8_t Tasto(size_t J) const { return Track[Coppie[J].On].Dato1; }
};

} // namespace

void RiparaNoteRibattute(TArrayEventi& Track, std::vector<uint8_t>& Cancella)
{
    Cancella.assign(Track.size(), 0);
    if (!FamigliaAbilitata('R')) return;
    TIndiciPerCanale Note;
    RiparaNoteRibattute(Track, Cancella, Note);
}

void RiparaNoteRibattute(TArrayEventi& Track, std::vector<uint8_t>& Cancella, TIndiciPerCanale& Note)
{
    Cancella.assign(Track.size(), 0);
    IndiciPerCanale(Track, Note);
    if (!FamigliaAbilitata('R')) return;
    for (uint8_t C = 0; C < 16; ++C) {
        if (C == 9) continue;
        TArrayEventi Inserite;
        if (RiparaCanale(Track, Note[C], C, Cancella, Inserite)) {
            TArrayEventi Nuova;
            Nuova.reserve(Track.size() + Inserite.size());
            for (size_t I = 0; I < Track.size(); ++I)
                if (Cancella[I] == 0) Nuova.push_back(std::move(Track[I]));
            // Appended at the end out of order; the sort that follows puts them just ahead of the
            // note-ons they were made for.
            for (TEventoMidi& E : Inserite) Nuova.push_back(std::move(E));
            OrdinaEventi(Nuova);
            Track = std::move(Nuova);
            // Positions have shifted for all channels, so the lists of those still to be repaired
            // have to be rebuilt, and the flags must match the new length.
            IndiciPerCanale(Track, Note);
            Cancella.assign(Track.size(), 0);
        }
        // A channel that got no note-off flagged nothing either.
    }
}

void IndiciPerCanale(const TArrayEventi& Track, TIndiciPerCanale& Indici)
{
    for (auto& V : Indici) V.clear();
    for (size_t I = 0; I < Track.size(); ++I)
        if (MessaggioCanale(Track[I])) Indici[Track[I].Canale & 0x0F].push_back(I);
}

void AccoppiaNote(const TArrayEventi& Track, uint8_t Channel, TCoppieNote& Coppie)
{
    AccoppiaNote(Track, IndiciDi(Track, Channel), Coppie);
}

void AccoppiaNote(const TArrayEventi& Track, const std::vector<size_t>& IndiciCanale, TCoppieNote& Coppie)
{
    Coppie.clear();
    constexpr size_t Nessuna = std::numeric_limits<size_t>::max();
    std::array<size_t, 128> Attesa;
    Attesa.fill(Nessuna);
    for (size_t I : IndiciCanale) {
        const TEventoMidi& E = Track[I];
        const int K = E.Dato1 & 0x7F;
        if (NotaOn(E)) {
            // A second note-on before any note-off replaces the first, which then gets no pair and
            // is not reshaped.
            Attesa[K] = I;
        } else if (NotaOff(E) && Attesa[K] != Nessuna) {
            Coppie.push_back({Attesa[K], I});
            Attesa[K] = Nessuna;
        }
    }
    // Pairs were added in the order of their note-offs: a short note inside a long one comes
    // first. Gap and the guitar steps need them by onset.
    std::stable_sort(Coppie.begin(), Coppie.end(), [&](const TCoppiaNota& A, const TCoppiaNota& B) {
        return Track[A.On].Tick < Track[B.On].Tick;
    });
}

// Each note takes at most one branch: a Legato profile does not reach the shortest length or the
// pad release, and the release applies only where the shortest length did not.
void ModellaDurate(TArrayEventi& Track, const TCoppieNote& Coppie, const TProfiloFamiglia& Profilo,
                   const TContestoTempo& Tempo)
{
    const auto S = [&](int32_t N) { return ScalaTickFamiglie(Tempo, N); };
    const TNoteCanale N{Track, Coppie};
    for (size_t J = 0; J < Coppie.size(); ++J) {
        const int64_t Gap = N.Gap(J), Dur = N.Dur(J);
        if (Profilo.Legato) {
            // Ends the note just short of the next onset. Taking S(N) as N, with PausaLegato 120,
            // a note from 0 to 400 before an onset at 480 ends at 477.
            if (Gap > S(3) && Gap < S(Profilo.PausaLegato)) {
                N.ImpostaOff(J, N.On(J + 1) - S(3));
            } else if (Profilo.DurataMinimaFiati > 0 && Gap >= S(Profilo.PausaLegato) &&
                       Dur < S(Profilo.DurataMinimaFiati)) {
                // Too wide a gap for legato, so a short note is lengthened, stopping 10 before the
                // next onset. Taking S(N) as N, with a minimum of 200 and length 50, a gap of 130
                // gives length 170 and a gap of 300 gives 200.
                if (Dur + Gap - S(10) < S(Profilo.DurataMinimaFiati))
                    N.ImpostaOff(J, N.On(J + 1) - S(10));
                else
                    N.ImpostaOff(J, N.On(J) + S(Profilo.DurataMinimaFiati));
            }
        } else if (Profilo.DurataMinima > 0 && Dur < S(Profilo.DurataMinima) && Gap > S(10)) {
            // The gap is above S(10), so either branch moves the note-off later, not earlier.
            if (Dur + Gap - S(10) < S(Profilo.DurataMinima))
                N.ImpostaOff(J, N.On(J + 1) - S(10));
            else
                N.ImpostaOff(J, N.On(J) + S(Profilo.DurataMinima));
        } else if (Profilo.RilascioPad > 0 && Gap > S(10)) {
            if (Gap - S(10) < S(Profilo.RilascioPad))
                N.ImpostaOff(J, N.On(J + 1) - S(10));
            else
                N.ImpostaOff(J, N.Off(J) + S(Profilo.RilascioPad));
        }
    }
}

void RisuonaChitarraPulita(TArrayEventi& Track, const TCoppieNote& Coppie, const TContestoTempo& Tempo)
{
    const auto S = [&](int32_t N) { return ScalaTickFamiglie(Tempo, N); };
    const TNoteCanale N{Track, Coppie};
    const size_t Conta = Coppie.size();
    // Only note-offs move here, so the onsets stay sorted: the next onset
    // after a point, and the next onset of the same key, are found by halving.
    std::vector<int64_t> Attacchi(Conta);
    std::array<std::vector<int64_t>, 128> AttacchiTasto;
    for (size_t J = 0; J < Conta; ++J) {
        Attacchi[J] = N.On(J);
        AttacchiTasto[N.Tasto(J) & 0x7F].push_back(Attacchi[J]);
    }
    // The first onset strictly after T, or Infinito when there is none, which the second rule
    // below reads as endless silence.
    const auto Dopo = [](const std::vector<int64_t>& V, int64_t T) {
        const auto It = std::upper_bound(V.begin(), V.end(), T);
        return It == V.end() ? Infinito : *It;
    };

    for (size_t J = 0; J < Conta; ++J) {
        const int64_t On = Attacchi[J];
        if (J >= 1 && J + 1 < Conta) {
            const int64_t Prima = On - Attacchi[J - 1], Poi = Attacchi[J + 1] - On;
            // Neighbours on both sides must be near but not struck together, as in an arpeggio.
            // The first and last notes lack a neighbour and go to the second rule.
            if (Prima > S(30) && Prima <= S(360) && Poi > S(30) && Poi <= S(360)) {
                // The first later note of the same key among the next six.
                size_t K = J + 1;
                const size_t Ultima = std::min(J + 6, Conta - 1);
                while (K <= Ultima && N.Tasto(K) != N.Tasto(J)) ++K;
                if (K <= Ultima && Attacchi[K] - On <= S(960)) {
                    // Taking S(N) as N, a note at 120 whose key returns at 600 rings until
                    // min(840, 590) = 590. A note already longer is not shortened, and it skips
                    // the second rule all the same.
                    const int64_t Limite = std::min(On + S(720), Attacchi[K] - S(10));
                    if (N.Off(J) < Limite) N.ImpostaOff(J, Limite);
                    continue;
                }
            }
        }
        if (N.Dur(J) >= S(120)) {
            // Looking from S(30) after the onset passes over notes of the same chord, which would
            // otherwise hide the silence.
            const int64_t Prossima = Dopo(Attacchi, On + S(30));
            if (Prossima - N.Off(J) >= S(240)) {
                int64_t Limite = N.Off(J) + S(360);
                const int64_t Stesso = Dopo(AttacchiTasto[N.Tasto(J) & 0x7F], On);
                // Other keys may start under the ringing note, but its own may not. Taking S(N) as
                // N, a note from 0 to 480 rings to 840; if its key returns at 800, it stops at
                // 790.
                if (Stesso != Infinito) Limite = std::min(Limite, Stesso - S(10));
                if (N.Off(J) < Limite) N.ImpostaOff(J, Limite);
            }
        }
    }
}

void TagliaSovrapposizioniDistorte(TArrayEventi& Track, const TCoppieNote& Coppie, const TContestoTempo& Tempo)
{
    const int64_t S30 = ScalaTickFamiglie(Tempo, 30);
    const TNoteCanale N{Track, Coppie};
    for (size_t J = 0; J + 1 < Coppie.size(); ++J) {
        const int64_t Prossima = N.On(J + 1);
        // A next note within S30 belongs to the same chord. The last test leaves a held chord
        // whole: with two notes struck at 0, both lasting to 600, and a third at 480, neither is
        // cut.
        if (Prossima < N.Off(J) && Prossima - N.On(J) >= S30 && (J == 0 || N.Off(J - 1) <= Prossima)) {
            N.ImpostaOff(J, Prossima);
            // Both events now share a tick, so the order key alone decides that the old note ends
            // before the new one starts.
            Track[Coppie[J].Off].Ordine = OrdinePrima(Track[Coppie[J + 1].On].Ordine);
        }
    }
}

namespace {

bool DaAccoppiare(uint8_t Channel, const TProfiloFamiglia& Profilo)
{
    return Channel != 9 && Channel <= 15 &&
           (Profilo.Legato || Profilo.DurataMinima > 0 || Profilo.RilascioPad > 0);
}

} // namespace

bool CorreggiDurateCanale(TArrayEventi& Track, uint8_t Channel, int32_t PrimoProgramma,
                          const TProfiloFamiglia& Profilo, const TContestoTempo& Tempo, TCoppieNote& Coppie)
{
    Coppie.clear();
    // Tested here as well as in the overload, so that a channel with nothing to do costs no walk
    // over the track.
    if (!DaAccoppiare(Channel, Profilo)) return false;
    return CorreggiDurateCanale(Track, IndiciDi(Track, Channel), Channel, PrimoProgramma, Profilo, Tempo, Coppie);
}

bool CorreggiDurateCanale(TArrayEventi& Track, const std::vector<size_t>& IndiciCanale, uint8_t Channel,
                          int32_t PrimoProgramma, const TProfiloFamiglia& Profilo, const TContestoTempo& Tempo,
                          TCoppieNote& Coppie)
{
    Coppie.clear();
    if (!DaAccoppiare(Channel, Profilo)) return false;
    // IndiciCanale must describe the track as it is now; lists made before a repair point at other
    // events.
    AccoppiaNote(Track, IndiciCanale, Coppie);
    ModellaDurate(Track, Coppie, Profilo, Tempo);
    // The guitar steps start from the note-offs ModellaDurate has just moved, so their order
    // matters. Program 28 gets neither step.
    if (FamigliaAbilitata('C')) {
        if (PrimoProgramma >= 24 && PrimoProgramma <= 27)
            RisuonaChitarraPulita(Track, Coppie, Tempo);
        else if (PrimoProgramma == 29 || PrimoProgramma == 30)
            TagliaSovrapposizioniDistorte(Track, Coppie, Tempo);
    }
    return true;
}

} // namespace kiv
