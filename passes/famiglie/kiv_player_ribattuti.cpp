/*
 * Holds two separate corrections for the channels of a mask. The first joins repeated strikes of a
 * key into one held note by flagging the note-off and note-on between them; it does not change the
 * track and leaves the removal to the caller. The second gathers note-ons into chords, and where a
 * chord consists of root, fourth and fifth it lowers the fourth to a third that other channels
 * sound nearby. It rewrites only keys, so event positions stay valid throughout.
 */
#include "passes/famiglie/kiv_player_ribattuti.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "passes/famiglie/kiv_player_fiati.h"
#include "passes/famiglie/kiv_player_notecanale.h"

namespace kiv {

namespace {

struct TNotaR {
    int32_t On, Off;
    // The bend offsets in force at the note-on and at the note-off.
    int32_t BendOn, BendOff;
    int32_t Tasto;
};

// Everything else the song plays, for judging a guitar chord: which channels
// are flat (every note at the same high velocity, not trusted as harmony)
// and every note-on in time order. Read from the events themselves, so a
// key changed earlier in the same call is seen as it is now.
class TArmonia {
public:
    explicit TArmonia(const TArrayEventi& Track) : Track_(Track) {}

    // Which thirds of the chord at T0 another trusted channel sounds within
    // Division ticks.
    void Terze(int64_t T0, int64_t Division, int Canale, int Minore, int Maggiore, bool& HaMinore, bool& HaMaggiore)
    {
        Prepara();
        HaMinore = HaMaggiore = false;
        auto It = std::lower_bound(Attacchi_.begin(), Attacchi_.end(), T0 - Division,
                                   [](const TEventoMidi* E, int64_t T) { return E->Tick < T; });
        for (; It != Attacchi_.end() && (*It)->Tick <= T0 + Division; ++It) {
            const TEventoMidi& E = **It;
            const int Ch = E.Canale & 0x0F;
            if (Ch == Canale) continue;
            const int Pc = E.Dato1 % 12;
            HaMinore |= Pc == Minore;
            HaMaggiore |= Pc == Maggiore;
        }
    }

private:
    void Prepara()
    {
        // Gathering waits for the first query, so it is skipped when no chord asks for it.
        if (Pronto_) return;
        Pronto_ = true;
        std::vector<const TArrayEventi*> Tracce;
        std::array<bool, 16> Piatto{};
        const std::shared_ptr<TTracceMidi> Globali = TracceGlobali();
        if (Globali && !Globali->empty()) {
            for (const TArrayEventi& T : *Globali) Tracce.push_back(&T);
            CanaliVelocityPiatta(*Globali, Piatto);
        } else {
            Tracce.push_back(&Track_);
            // The flatness test is given a list holding a copy of the track; the pointers gathered
            // below still refer to Track_ itself.
            CanaliVelocityPiatta(TTracceMidi{Track_}, Piatto);
        }
        for (const TArrayEventi* T : Tracce)
            for (const TEventoMidi& E : *T) {
                const int Ch = E.Canale & 0x0F;
                if (NotaAccesa(E) && Ch != 9 && !Piatto[size_t(Ch)]) Attacchi_.push_back(&E);
            }
        // Tracks rebuilt earlier need not be in time order.
        std::stable_sort(Attacchi_.begin(), Attacchi_.end(),
                         [](const TEventoMidi* A, const TEventoMidi* B) { return A->Tick < B->Tick; });
    }

    const TArrayEventi& Track_;
    bool Pronto_ = false;
    std::vector<const TEventoMidi*> Attacchi_;
};

// The distance between two pitch classes, up or down, is a third.
bool Terza(int A, int B)
{
    // Brings the difference into 0 to 11 even when B is below A: from 7 to 4 is -3, which becomes
    // 9, a minor third downwards.
    const int D = ((B - A) % 12 + 12) % 12;
    return D == 3 || D == 4 || D == 8 || D == 9;
}

void ValutaGruppo(TArrayEventi& Track, const std::vector<int32_t>& Eventi, const std::vector<size_t>& Gruppo,
                  int Canale, int64_t Division, TArmonia& Armonia)
{
    std::vector<int> Classi;
    for (size_t P : Gruppo) {
        const int Pc = Track[size_t(Eventi[P])].Dato1 % 12;
        if (std::find(Classi.begin(), Classi.end(), Pc) == Classi.end()) Classi.push_back(Pc);
    }
    // Doubled notes count once, so a chord of six strings still qualifies when it has three pitch
    // classes.
    if (Classi.size() != 3) return;
    for (size_t A = 0; A < 3; ++A)
        for (size_t B = A + 1; B < 3; ++B)
            if (Terza(Classi[A], Classi[B])) return;
    const auto Presente = [&](int Pc) { return std::find(Classi.begin(), Classi.end(), Pc % 12) != Classi.end(); };
    // For the classes 0, 5 and 7 only R = 0 fits: 5 would need 10, and 7 would need 2.
    int R = -1;
    for (int C = 0; C < 12 && R < 0; ++C)
        if (Presente(C) && Presente(C + 5) && Presente(C + 7)) R = C;
    if (R < 0) return;

    const int Quarta = (R + 5) % 12, Minore = (R + 3) % 12, Maggiore = (R + 4) % 12;
    const int64_t T0 = Track[size_t(Eventi[Gruppo.front()])].Tick;
    // The third comes from what the other parts sound, so the guitar joins
    // their harmony instead of adding the other third against it.
    bool HaMinore = false, HaMaggiore = false;
    Armonia.Terze(T0, Division, Canale, Minore, Maggiore, HaMinore, HaMaggiore);
    // With no third sounding elsewhere there is nothing to follow, and the chord stays as it is.
    if (!HaMinore && !HaMaggiore) return;
    // The major third lies one semitone below the fourth, the minor third two. Over root 0, key 65
    // becomes 64, or 63 when a minor third sounds, alone or beside the major one.
    const int Spostamento = (HaMaggiore && !HaMinore) ? -1 : -2;

    for (size_t P : Gruppo) {
        TEventoMidi& On = Track[size_t(Eventi[P])];
        const int Vecchio = On.Dato1;
        // Only the fourth moves, in each octave it is played in; a shift below key 0 is refused
        // because it would wrap round in the uint8_t.
        if (Vecchio % 12 != Quarta || Vecchio + Spostamento < 0) continue;
        On.Dato1 = uint8_t(Vecchio + Spostamento);
        // The note-off must get the same new key, or it would no longer match its note; the first
        // one of the old key after the strike is taken.
        for (size_t Q = P + 1; Q < Eventi.size(); ++Q) {
            TEventoMidi& E = Track[size_t(Eventi[Q])];
            if (NotaSpenta(E) && E.Dato1 == Vecchio) {
                E.Dato1 = On.Dato1;
                break;
            }
        }
    }
}

} // namespace

void UnisciRibattuti(const TArrayEventi& Track, const TMascheraCanali& Mask, std::vector<uint8_t>& Cancella,
                     int64_t MaxGap, int64_t ShortGap, int64_t ShortNote)
{
    // Cancella is indexed by event position, so one shorter than the track ends the call before
    // anything is flagged.
    if (Track.size() > Cancella.size()) return;
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Canali = EventiPerCanale(Track, Mask);
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        std::vector<TNotaR> Note;
        std::array<int32_t, 128> OnAperto, BendAperto;
        OnAperto.fill(-1);
        BendAperto.fill(0);
        int32_t BendCorrente = 0;
        for (int32_t I : Canali[size_t(Ch)]) {
            if (Cancella[size_t(I)]) continue;
            const TEventoMidi& E = Track[size_t(I)];
            if (Bend(E)) {
                BendCorrente = OffsetBend(E);
            } else if (NotaAccesa(E)) {
                // A second strike before the note-off replaces the first, which then yields no
                // pair.
                OnAperto[size_t(TastoNota(E))] = I;
                BendAperto[size_t(TastoNota(E))] = BendCorrente;
            } else if (NotaSpenta(E) && OnAperto[size_t(TastoNota(E))] >= 0) {
                const int K = TastoNota(E);
                Note.push_back({OnAperto[size_t(K)], I, BendAperto[size_t(K)], BendCorrente, K});
                OnAperto[size_t(K)] = -1;
            }
        }
        // Pairs were stored in the order they closed, but the loop below compares neighbours by
        // strike. Another paired note struck between two repeats therefore keeps them from being
        // joined.
        std::stable_sort(Note.begin(), Note.end(), [](const TNotaR& A, const TNotaR& B) { return A.On < B.On; });
        for (size_t I = 0; I + 1 < Note.size(); ++I) {
            const TNotaR& A = Note[I];
            const TNotaR& B = Note[I + 1];
            if (A.Tasto != B.Tasto) continue;
            const int64_t Gap = Track[size_t(B.On)].Tick - Track[size_t(A.Off)].Tick;
            // Pairs of one key do not overlap in track order, so a negative gap means that the
            // ticks run backwards there.
            if (Gap < 0 || Gap > MaxGap) continue;
            const bool BendTenuto = std::abs(A.BendOff) > 100 && std::abs(B.BendOn) > 100;
            const bool Corta = Track[size_t(A.Off)].Tick - Track[size_t(A.On)].Tick < ShortNote;
            if (BendTenuto || Gap <= ShortGap || Corta) {
                // When three strikes are joined, the four events between the first note-on and the
                // last note-off are flagged, and those two remain as one long note.
                Cancella[size_t(A.Off)] = 1;
                Cancella[size_t(B.On)] = 1;
            }
        }
    }
}

void ControllaRaddoppi(TArrayEventi& Track, const TMascheraCanali& Mask, int64_t Window, int64_t Division)
{
    if (MascheraVuota(Mask)) return;
    const TEventiPerCanale Canali = EventiPerCanale(Track, Mask);
    TArmonia Armonia(Track);
    for (int Ch = 0; Ch < 16; ++Ch) {
        if (!CanaleInMaschera(Mask, Ch)) continue;
        const std::vector<int32_t>& Eventi = Canali[size_t(Ch)];
        std::vector<size_t> Gruppo;  // positions in Eventi
        for (size_t P = 0; P < Eventi.size(); ++P) {
            const TEventoMidi& E = Track[size_t(Eventi[P])];
            if (!NotaAccesa(E)) continue;
            // The window counts from the group's first note, not from the previous one: with
            // Window 30, notes at 0, 20 and 40 give the groups 0, 20 and 40 alone.
            if (!Gruppo.empty() && E.Tick > Track[size_t(Eventi[Gruppo.front()])].Tick + Window) {
                ValutaGruppo(Track, Eventi, Gruppo, Ch, Division, Armonia);
                Gruppo.clear();
            }
            Gruppo.push_back(P);
        }
        // The last group has no later note to trigger its evaluation.
        if (!Gruppo.empty()) ValutaGruppo(Track, Eventi, Gruppo, Ch, Division, Armonia);
    }
}

} // namespace kiv
