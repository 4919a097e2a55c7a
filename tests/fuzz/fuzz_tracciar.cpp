// Fuzz target of the re-arranger's track image: any bytes either read or fail
// cleanly, and what the writer makes of what was read reads back the same
// and writes out byte for byte the same again. The bar map and the channel
// roles run on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "arrange/kiv_player_battute.h"
#include "arrange/kiv_player_stili.h"
#include "arrange/kiv_player_tracciar.h"
#include "model/kiv_player_comune.h"

namespace {

void Verifica(bool Ok)
{
    if (!Ok) std::abort();
}

bool Uguali(const kiv::TTracciaR& A, const kiv::TTracciaR& B)
{
    if (A.Conteggio != B.Conteggio || A.TickFine != B.TickFine) return false;
    for (int32_t I = 0; I < A.Conteggio; ++I) {
        const kiv::TEvR& X = A.Eventi[I];
        const kiv::TEvR& Y = B.Eventi[I];
        if (X.Tick != Y.Tick || X.Sequenza != Y.Sequenza || X.Priorita != Y.Priorita || X.Canale != Y.Canale ||
            X.Tipo != Y.Tipo || X.Nota != Y.Nota || X.Cancellato != Y.Cancellato || X.Dati != Y.Dati)
            return false;
    }
    return true;
}

void MappaCoerente(const kiv::TMappaBattute& M)
{
    const size_t N = M.Inizi.size();
    Verifica(N >= 1 && N <= size_t(kiv::MaxBattute));
    Verifica(M.Lunghezze.size() == N && M.Numeratori.size() == N && M.EspDenominatori.size() == N);
    Verifica(M.Inizi[0] == 0);
    for (size_t I = 0; I < N; ++I) {
        Verifica(M.Lunghezze[I] > 0);
        if (I + 1 < N) Verifica(M.Inizi[I + 1] == M.Inizi[I] + M.Lunghezze[I]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    kiv::TMappaBattute Mappa;
    const bool HaMappa = kiv::CostruisciMappaBattuteMemoria(Data, Size, Mappa, 0);
    if (HaMappa) MappaCoerente(Mappa);

    uint16_t Formato, Division;
    kiv::TTracceR Tracce;
    if (!kiv::LeggiSmfMemoria(Data, Size, Formato, Division, Tracce)) return 0;
    Verifica(!Tracce.empty() && Division != 0 && (Division & 0x8000) == 0);

    // The reader gives each track in time order already.
    for (const kiv::TTracciaR& T : Tracce) {
        kiv::TTracciaR Copia = T;
        kiv::OrdinaTraccia(Copia.Eventi, Copia.Conteggio);
        Verifica(Uguali(Copia, T));
        for (int32_t I = 0; I < T.Conteggio; ++I) Verifica(T.Eventi[I].Tick <= T.TickFine);
    }

    kiv::TByteArr Scritto;
    try {
        Scritto = kiv::ComponiSmf(Division, Tracce, kiv::TTracciaR{});
    } catch (const kiv::EKivErrore&) {
        return 0;  // too many tracks for a header: a clear refusal
    }

    uint16_t Formato2, Division2;
    kiv::TTracceR Ancora;
    kiv::TLetturaSmfR Esito;
    Verifica(kiv::LeggiSmfMemoria(Scritto.data(), Scritto.size(), Formato2, Division2, Ancora, &Esito));
    Verifica(Formato2 == 1 && Division2 == Division);
    Verifica(Esito.TracceDanneggiate == 0 && Esito.ChunkEstranei == 0);
    Verifica(Ancora.size() == Tracce.size() + 1);
    for (size_t I = 0; I < Tracce.size(); ++I) Verifica(Uguali(Tracce[I], Ancora[I]));
    Verifica(Ancora.back().Conteggio == 0 && Ancora.back().TickFine == 0);

    const kiv::TTracciaR Nuova = Ancora.back();
    Ancora.pop_back();
    Verifica(kiv::ComponiSmf(Division2, Ancora, Nuova) == Scritto);

    // The roles only flag events; the bars must cover what was read.
    if (HaMappa) {
        kiv::TClassificazione R;
        kiv::ClassificaCanali(Tracce, Mappa, Mappa.Ppq, 0x0001, kiv::TStileRiarrangiamento::Ballad, R);
        Verifica(R.BattuteAttive.size() == Mappa.Inizi.size());
    }
    return 0;
}
