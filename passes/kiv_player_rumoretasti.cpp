#include "passes/kiv_player_rumoretasti.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "model/kiv_player_midifile.h"
#include "model/kiv_player_passo.h"

namespace kiv {

namespace {

constexpr int ProgrammaRumoreTasti = 120;  // GM Guitar Fret Noise, 0-based
constexpr int CanaleBatteria = 9;

bool MessaggioCanale(const TEventoMidi& E) { return E.Stato >= 0x80 && E.Stato < 0xF0; }
bool NotaOn(const TEventoMidi& E) { return E.Stato == 0x90 && E.Dato2 > 0; }
bool NotaOff(const TEventoMidi& E) { return E.Stato == 0x80 || (E.Stato == 0x90 && E.Dato2 == 0); }
bool SysEx(const TEventoMidi& E) { return E.Stato == 0xF0 || E.Stato == 0xF7; }

// The merged song the frame hands over: exactly one track.
TArrayEventi& TracciaUnica(TFileMidi& File)
{
    std::vector<TArrayEventi*> Tracce = File.Tracce();
    if (Tracce.size() != 1) throw EKivErrore(Traduci("Il file MIDI deve avere una sola traccia"));
    return *Tracce[0];
}

TPasso PassoRumore(const char* Prefisso)
{
    TPasso P;
    P.Prefisso = Prefisso;
    P.SoloSeCambia = true;
    P.TracciaUnica = true;
    return P;
}

} // namespace

bool TogliRumoreTasti(const std::string& InPath, const std::string& OutPath, int32_t& Removed)
{
    Removed = 0;
    TPasso Passo = PassoRumore("kiv_senzacorde_");
    Passo.IntattoSeNonCambia = true;  // with no noise note taken out, every event stays in its place
    return EseguiPassoSuUscita(Passo, InPath, OutPath, [&Removed](TFileMidi& File) {
        TArrayEventi& Ev = TracciaUnica(File);
        std::array<int, 16> Programma{};
        std::array<std::array<bool, 128>, 16> InAttesa{};  // removed note-on, note-off still to drop
        int32_t Tolte = 0;

        // Kept events close up in place.
        size_t Tenuti = 0;
        for (size_t I = 0; I < Ev.size(); ++I) {
            TEventoMidi& E = Ev[I];
            if (MessaggioCanale(E)) {
                const int Ch = E.Canale & 0x0F;
                const int Tasto = E.Dato1 & 0x7F;
                if (E.Stato == 0xC0) Programma[Ch] = E.Dato1;
                if (Ch != CanaleBatteria) {
                    if (NotaOn(E) && Programma[Ch] == ProgrammaRumoreTasti) {
                        InAttesa[Ch][Tasto] = true;
                        ++Tolte;
                        continue;
                    }
                    // A noise note keeps losing its note-off after the
                    // program has moved on, or it would cut a real note.
                    if (NotaOff(E) && InAttesa[Ch][Tasto]) {
                        InAttesa[Ch][Tasto] = false;
                        continue;
                    }
                }
            }
            if (Tenuti != I) Ev[Tenuti] = std::move(E);
            ++Tenuti;
        }
        Ev.resize(Tenuti);
        Removed = Tolte;
        return Tolte > 0;
    });
}

namespace {

// What the analysis follows of one channel.
struct TStatoChitarra {
    int Programma = 0;
    int Volume = 100;
    int Espressione = 127;
    int Pan = 64;
    bool Portamento = false;
    int TempoPortamento = 0;       // CC 5
    int TempoPortamentoFine = 0;   // CC 37
    int TastoControllo = -1;       // CC 84: the key the next note slides from
    int64_t TickControllo = -1;
    std::array<int32_t, 128> Suona{};
    int32_t Totale = 0;
    int UltimoTasto = -1;
    int64_t SilenzioDa = -1;
    int32_t Polifonia = 0;         // most notes at once since the channel was last silent
    int32_t PolifoniaPrec = 0;     // the same, for the stretch before the last silence
    int64_t TickNotaPrec = 0;
    int ProgrammaNotaPrec = -1;
    int AccordoPrecN = 0;
    std::array<int, 8> AccordoPrec{};
    std::array<int64_t, 32> StoriaTick{};
    std::array<int, 32> StoriaTasto{};
    int64_t StoriaN = 0;

    void Zittisci()
    {
        Suona.fill(0);
        Totale = 0;
        UltimoTasto = -1;
        SilenzioDa = -1;
        StoriaN = 0;
    }
};

enum TTipoRumore { Scivolata = 0, Spostamento = 1, CambioAccordo = 2, PassoBasso = 3 };

struct TCandidato {
    int64_t Tick = 0;     // of the guitar note
    int Canale = 0;
    int Tipo = 0;
    int64_t Anticipo = 0; // ticks between noise and note
    int Pan = 64;
    int Velocita = 0;
};

bool PercorsoEsiste(const std::string& Path)
{
    std::error_code Ec;
    // A dangling link or an unreadable entry counts as taken.
    return std::filesystem::symlink_status(Path, Ec).type() != std::filesystem::file_type::not_found;
}

bool StessoPercorso(const std::string& A, const std::string& B)
{
    std::error_code Ea, Eb;
    const auto PA = std::filesystem::absolute(A, Ea).lexically_normal();
    const auto PB = std::filesystem::absolute(B, Eb).lexically_normal();
    if (Ea || Eb) return A == B;
    if (PA == PB) return true;
    std::error_code Ee;
    return std::filesystem::equivalent(PA, PB, Ee);
}

// Why the frame would refuse the input, told apart for the report: "read"
// for what cannot be loaded at all, "format" for a header the single-track
// rewrite does not take.
const char* EsaminaTestata(const std::string& Path)
{
    std::vector<uint8_t> H;
    if (!LeggiInizioFile(Path, 14, H) || H.size() != 14) return "read";
    if (!std::equal(H.begin(), H.begin() + 4, "MThd")) return "read";
    const uint32_t Lunghezza = LeggiBE32(&H[4]);
    if (Lunghezza < 6) return "read";
    if (Lunghezza != 6 || H[8] != 0 || H[9] > 1 || (H[12] & 0x80) != 0) return "format";
    return nullptr;
}

// The analysis of the guitar parts and the placement of the noises, on the
// song merged in time order.
class TRumoreTasti {
public:
    TRumoreTasti(const TArrayEventi& Ev, int64_t Div, int Canale, uint16_t Salta)
        : Ev_(Ev), Div_(Div), CanaleRumore_(Canale), Salta_(Salta)
    {
    }

    void Analizza()
    {
        // Each note-on's next note-on on its channel, for the chord look-ahead.
        ProssimaNota_.assign(Ev_.size(), Nessuna);
        std::array<size_t, 16> Seguente;
        Seguente.fill(Nessuna);
        for (size_t I = Ev_.size(); I-- > 0;) {
            if (!NotaOn(Ev_[I])) continue;
            size_t& S = Seguente[Ev_[I].Canale & 0x0F];
            ProssimaNota_[I] = S;
            S = I;
        }
        for (size_t I = 0; I < Ev_.size(); ++I) {
            const TEventoMidi& E = Ev_[I];
            if (!MessaggioCanale(E)) continue;
            TStatoChitarra& S = Stato_[E.Canale & 0x0F];
            switch (E.Stato) {
            case 0xC0:
                if (E.Dato1 != S.Programma) S.StoriaN = 0;
                S.Programma = E.Dato1;
                break;
            case 0xB0:
                Controllo(S, E);
                break;
            case 0x80:
            case 0x90:
                if (NotaOn(E))
                    Nota(I);
                else
                    Rilascio(S, E);
                break;
            default:
                break;
            }
        }
    }

    // Returns the song end, raised past the last noise.
    int64_t Piazza(int64_t FineBrano)
    {
        std::array<int64_t, 16> UltimoCanale;
        UltimoCanale.fill(-2 * Div_);
        int64_t UltimoTutti = -2 * Div_;
        int UltimoServito = -1;
        const int64_t Durata = std::max<int64_t>(1, Div_ / 4);

        size_t I = 0;
        while (I < Candidati_.size()) {
            const TCandidato& C = Candidati_[I];
            if (C.Tick < UltimoCanale[C.Canale] + Div_ || C.Tick < UltimoTutti + Div_ / 4) {
                ++I;
                continue;
            }
            // Candidates close together: the guitars take turns in channel
            // order after the one served last.
            size_t Fine = I;
            size_t Scelto = I;
            int64_t Migliore = std::numeric_limits<int64_t>::max();
            while (Fine < Candidati_.size() && Candidati_[Fine].Tick <= C.Tick + Div_ / 8) {
                const TCandidato& K = Candidati_[Fine];
                const int64_t Punti = K.Tick < UltimoCanale[K.Canale] + Div_
                                          ? std::numeric_limits<int64_t>::max()
                                          : (K.Canale - UltimoServito + 15) % 16;
                if (Punti < Migliore) {
                    Migliore = Punti;
                    Scelto = Fine;
                }
                ++Fine;
            }

            const TCandidato& P = Candidati_[Scelto];
            const int64_t Inizio = std::max<int64_t>(0, P.Tick - P.Anticipo);
            Accoda(Inizio, 0xB0, 10, P.Pan);
            Accoda(Inizio, 0x90, 60, P.Velocita);
            Accoda(Inizio + Durata, 0x80, 60, 0);
            FineBrano = std::max(FineBrano, Inizio + Durata + Div_);
            ++PerTipo_[P.Tipo];
            ++Piazzati_;
            UltimoCanale[P.Canale] = P.Tick;
            UltimoTutti = P.Tick;
            UltimoServito = P.Canale;
            I = Fine;
        }
        return FineBrano;
    }

    // The noise channel's set-up, ahead of everything it plays.
    void Prepara()
    {
        Accoda(0, 0xB0, 0, 0);
        Accoda(0, 0xB0, 32, 0);
        Accoda(0, 0xC0, ProgrammaRumoreTasti, 0);
        Accoda(0, 0xB0, 7, 110);
        Accoda(0, 0xB0, 11, 127);
        Accoda(0, 0xB0, 10, 64);
        Accoda(0, 0xB0, 91, 110);
    }

    const TArrayEventi& Rumori() const { return Rumori_; }
    int32_t Piazzati() const { return Piazzati_; }
    const std::array<int32_t, 4>& PerTipo() const { return PerTipo_; }

private:
    void Accoda(int64_t Tick, uint8_t Stato, int D1, int D2)
    {
        TEventoMidi E;
        E.Tick = Tick;
        E.Stato = Stato;
        E.Canale = static_cast<uint8_t>(CanaleRumore_);
        E.Dato1 = static_cast<uint8_t>(D1);
        E.Dato2 = static_cast<uint8_t>(D2);
        // The list's own order decides among its events of one tick.
        E.Ordine = static_cast<int32_t>(Rumori_.size()) - 100;
        Rumori_.push_back(std::move(E));
    }

    static void Controllo(TStatoChitarra& S, const TEventoMidi& E)
    {
        const int V = E.Dato2;
        switch (E.Dato1) {
        case 7: S.Volume = V; break;
        case 11: S.Espressione = V; break;
        case 10: S.Pan = V; break;
        case 65: S.Portamento = V >= 64; break;
        case 5: S.TempoPortamento = V; break;
        case 37: S.TempoPortamentoFine = V; break;
        case 84:
            S.TastoControllo = V;
            S.TickControllo = E.Tick;
            break;
        case 121:
            S.Portamento = false;
            S.TempoPortamento = 0;
            S.TempoPortamentoFine = 0;
            S.TastoControllo = -1;
            break;
        case 120:
        case 123:
            S.Zittisci();
            break;
        default:
            break;
        }
    }

    static void Rilascio(TStatoChitarra& S, const TEventoMidi& E)
    {
        int32_t& N = S.Suona[E.Dato1 & 0x7F];
        if (N < 1) return;
        --N;
        --S.Totale;
        if (S.Totale == 0) {
            S.SilenzioDa = E.Tick;
            S.PolifoniaPrec = S.Polifonia;
        }
    }

    void Nota(size_t I)
    {
        const TEventoMidi& E = Ev_[I];
        const int Ch = E.Canale & 0x0F;
        const int K = E.Dato1 & 0x7F;
        const int V = E.Dato2;
        const int64_t T = E.Tick;
        TStatoChitarra& S = Stato_[Ch];

        // Notes of the channel struck together with this one.
        std::array<int, 8> Accordo{};
        int AccordoN = 1;
        Accordo[0] = K;
        bool InizioAccordo = false;
        // The song is in time order, so the channel's next note-ons are the
        // ones to look at; past seven of them nothing more is taken.
        for (size_t J = ProssimaNota_[I]; J != Nessuna && Ev_[J].Tick <= T + Div_ / 16 && AccordoN < 8;
             J = ProssimaNota_[J]) {
            InizioAccordo = true;
            Accordo[AccordoN++] = Ev_[J].Dato1 & 0x7F;
        }
        std::sort(Accordo.begin(), Accordo.begin() + AccordoN);

        const int64_t Distanza = T - S.TickNotaPrec;
        const int Intervallo = std::abs(K - S.UltimoTasto);
        const bool Scivola =
            (S.Portamento && (S.TempoPortamento > 0 || S.TempoPortamentoFine > 0)) ||
            (S.TastoControllo >= 0 && S.TastoControllo == S.UltimoTasto && T - S.TickControllo <= Div_ / 2);
        const bool Legato =
            (S.Totale == 1 && S.UltimoTasto >= 0 && S.Suona[S.UltimoTasto] == 1) ||
            (S.Totale == 0 && S.PolifoniaPrec == 1 && S.SilenzioDa >= 0 && T - S.SilenzioDa >= 0 &&
             T - S.SilenzioDa <= Div_ / 4);
        const bool ContestoAccordo = S.Totale >= 1 || (S.SilenzioDa >= 0 && T - S.SilenzioDa <= Div_ / 4);

        // The channel's notes of the last two beats, looked at only where a
        // jump of the hand is in question.
        int Recenti = 0, RecenteMin = 128, RecenteMax = -1;
        const auto ContaRecenti = [&] {
            const int64_t Slot = std::min<int64_t>(S.StoriaN, 32);
            for (int64_t H = 0; H < Slot; ++H) {
                if (S.StoriaTick[H] < T - 2 * Div_) continue;
                ++Recenti;
                RecenteMin = std::min(RecenteMin, S.StoriaTasto[H]);
                RecenteMax = std::max(RecenteMax, S.StoriaTasto[H]);
            }
            return Recenti;
        };

        const bool Ammessa = Ch != CanaleBatteria && ((Salta_ >> Ch) & 1) == 0 && S.Programma >= 24 &&
                             S.Programma <= 28 && S.ProgrammaNotaPrec == S.Programma && S.Volume >= 1 &&
                             S.Espressione >= 1 && V >= 11 && Distanza >= Div_ / 8;
        if (Ammessa) {
            int Tipo = -1;
            int Ampiezza = 0;
            if (!InizioAccordo) {
                if (Scivola && Legato && Intervallo >= 2 && Intervallo <= 12) {
                    Tipo = Scivolata;
                } else if (Legato && Intervallo >= 5 && Intervallo <= 14 && ContaRecenti() >= 3 &&
                           (K >= RecenteMax + 5 || K <= RecenteMin - 5)) {
                    Tipo = Spostamento;
                }
                Ampiezza = Intervallo;
            } else if (ContestoAccordo && AccordoN >= 2 && S.AccordoPrecN == AccordoN) {
                // The same shape moved along the neck: every string by about
                // the same amount.
                int DMin = std::numeric_limits<int>::max(), DMax = std::numeric_limits<int>::min();
                for (int P = 0; P < AccordoN; ++P) {
                    const int D = Accordo[P] - S.AccordoPrec[P];
                    DMin = std::min(DMin, D);
                    DMax = std::max(DMax, D);
                }
                const int M = std::abs((DMax + DMin) / 2);
                if (DMax - DMin <= 1 && M >= 3 && M <= 14) {
                    Tipo = CambioAccordo;
                    Ampiezza = M;
                }
            }
            if (Tipo >= 0) Candidato(S, Ch, T, V, Tipo, Ampiezza, Distanza);
        }

        if (Distanza > Div_ / 16) {
            S.AccordoPrecN = AccordoN;
            S.AccordoPrec = Accordo;
        }
        S.StoriaTick[S.StoriaN % 32] = T;
        S.StoriaTasto[S.StoriaN % 32] = K;
        ++S.StoriaN;
        if (S.Totale == 0) S.Polifonia = 0;
        ++S.Totale;
        ++S.Suona[K];
        S.Polifonia = std::max(S.Polifonia, S.Totale);
        S.UltimoTasto = K;
        S.TickNotaPrec = T;
        S.ProgrammaNotaPrec = S.Programma;
        S.TastoControllo = -1;
    }

    void Candidato(const TStatoChitarra& S, int Ch, int64_t T, int V, int Tipo, int Ampiezza, int64_t Distanza)
    {
        float Fattore = 1.0f;
        if (Tipo == Spostamento || Tipo == CambioAccordo)
            Fattore = std::min(1.0f, static_cast<float>(Ampiezza - 3) * 0.5f / 9.0f + 0.5f);
        // Nylon strings squeak less, muted ones hardly at all.
        if (S.Programma == 24) Fattore = static_cast<float>(double(Fattore) * 0.7);
        if (S.Programma == 28) Fattore = static_cast<float>(double(Fattore) * 0.5);

        const float Livello = static_cast<float>(S.Volume * V) / 100.0f * static_cast<float>(S.Espressione) / 127.0f;
        const int64_t Velocita = std::clamp<int64_t>(Arrotonda(double(Livello) * double(Fattore)), 1, 110);

        TCandidato C;
        C.Tick = T;
        C.Canale = Ch;
        C.Tipo = Tipo;
        C.Anticipo = std::max<int64_t>(1, std::min<int64_t>(Div_ / 10, Distanza / 2));
        C.Pan = S.Pan;
        C.Velocita = static_cast<int>(Velocita);
        Candidati_.push_back(C);
    }

    const TArrayEventi& Ev_;
    const int64_t Div_;
    const int CanaleRumore_;
    const uint16_t Salta_;
    std::array<TStatoChitarra, 16> Stato_{};
    static constexpr size_t Nessuna = SIZE_MAX;
    std::vector<size_t> ProssimaNota_;
    std::vector<TCandidato> Candidati_;
    TArrayEventi Rumori_;
    int32_t Piazzati_ = 0;
    std::array<int32_t, 4> PerTipo_{};
};

// The song's events with the noises among them, in the order to write, each
// keyed by its position. At equal ticks a noise goes before the song's
// events, except at tick 0, where it follows the last SysEx so that a reset
// at the start of the song does not undo the noise channel's set-up.
TArrayEventi InserisciRumori(TArrayEventi Brano, TArrayEventi Rumori)
{
    std::stable_sort(Rumori.begin(), Rumori.end(),
                     [](const TEventoMidi& A, const TEventoMidi& B) { return A.Tick < B.Tick; });
    size_t DopoSysEx = 0;
    for (size_t I = 0; I < Brano.size() && Brano[I].Tick <= 0; ++I)
        if (SysEx(Brano[I])) DopoSysEx = I + 1;

    if (Brano.size() + Rumori.size() >= size_t(ordine::Ultimo))
        throw EKivErrore(Traduci("Troppi eventi nel file MIDI"));
    TArrayEventi Tutti;
    Tutti.reserve(Brano.size() + Rumori.size() + 1);
    size_t B = 0, R = 0;
    while (B < Brano.size() || R < Rumori.size()) {
        bool PrimaRumore = false;
        if (R < Rumori.size()) {
            if (B == Brano.size()) {
                PrimaRumore = true;
            } else {
                const int64_t TR = Rumori[R].Tick, TB = Brano[B].Tick;
                PrimaRumore = TR < TB || (TR == TB && (TR > 0 || B >= DopoSysEx));
            }
        }
        Tutti.push_back(std::move(PrimaRumore ? Rumori[R++] : Brano[B++]));
        Tutti.back().Ordine = static_cast<int32_t>(Tutti.size() - 1);
    }
    return Tutti;
}

} // namespace

int32_t AggiungiRumoreTasti(const std::string& InPath, const std::string& OutPath, int32_t& Channel,
                            int32_t& Count, std::string& Status, uint16_t SkipMask)
{
    Channel = -1;
    Count = 0;
    Status.clear();

    if (OutPath.empty() || PercorsoEsiste(OutPath) || StessoPercorso(InPath, OutPath)) {
        Status = "exists";
        return -1;
    }
    if (const char* Rifiuto = EsaminaTestata(InPath)) {
        Status = Rifiuto;
        return -1;
    }

    int32_t Esito = -1;
    bool Lavorato = false;
    const bool Scritto =
        EseguiPassoSuUscita(PassoRumore("kiv_corde_"), InPath, OutPath, [&](TFileMidi& File) {
            Lavorato = true;
            TArrayEventi& Ev = TracciaUnica(File);

            std::array<bool, 16> Usato{};
            for (const TEventoMidi& E : Ev)
                if (MessaggioCanale(E)) Usato[E.Canale & 0x0F] = true;
            for (int Ch = 0; Ch < 16 && Channel < 0; ++Ch)
                if (Ch != CanaleBatteria && !Usato[Ch]) Channel = Ch;
            if (Channel < 0) {
                Esito = 0;
                Status = "full";
                return false;
            }

            TRumoreTasti Rumore(Ev, File.DivisionEffettiva(), Channel, SkipMask);
            Rumore.Prepara();
            Rumore.Analizza();
            File.FineBrano = Rumore.Piazza(File.FineBrano);
            Count = Rumore.Piazzati();
            if (Count == 0) {
                Esito = 0;
                Status = "no_slide_or_position_change";
                return false;
            }

            Ev = InserisciRumori(std::move(Ev), Rumore.Rumori());
            const auto& N = Rumore.PerTipo();
            char Testo[160];
            std::snprintf(Testo, sizeof Testo,
                          "%d espliciti, %d spostamenti melodici, %d cambi di accordo, %d passi di basso",
                          int(N[Scivolata]), int(N[Spostamento]), int(N[CambioAccordo]), int(N[PassoBasso]));
            Status = Testo;
            Esito = 1;
            return true;
        });

    if (Scritto) return 1;
    if (Esito == 0) return 0;
    // The header passed the test above, so either the load failed or the
    // output could not be written.
    Status = Lavorato ? "write" : "read";
    return -1;
}

} // namespace kiv
