/*
 * Turns the stored choice of output, or the default read at start, into a device present in a
 * fresh enumeration, and warns once when that device is gone. AggiornaUscitaPredefinita has to
 * succeed first: until then RisolviUscitaAudio returns false even with a choice set. Listings come
 * from the installed enumerator or, without one, from the PulseAudio sinks. The shared state sits
 * behind one mutex, held only for short reads and writes.
 */
#include "engine/kiv_player_audioout.h"

#include "model/kiv_player_comune.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_pulse.h"

#include <mutex>
#include <utility>

namespace kiv {

namespace {

// Unit state. The players and the options dialog use it from the GUI thread;
// the mutex only keeps a stray call from another thread harmless. It is
// never held while enumerating or while the warning is shown.
std::mutex Guard;
std::string UscitaPredefinitaId;
std::string UscitaPredefinitaNome;
bool UsciteLette = false;
std::string UscitaSceltaId;
// Set when the warning is issued; a new choice or finding the wanted output again clears it.
bool UscitaSceltaAvvisata = false;
TAvvisoUscitaAudio Avviso;
TEnumeratoreUscite Enumeratore;

void EnumeraPulse(TAudioOutList& List, std::string& DefaultId)
{
    std::vector<TPulseSink> Sinks;
    if (!ElencaSinkPulse(Sinks, DefaultId))
        return;
    int32_t I = 0;
    for (auto& S : Sinks) {
        TAudioOutDevice D;
        D.Index = I++;
        D.Id = S.Name;
        D.Name = S.Description.empty() ? S.Name : S.Description;
        D.Caption = D.Name;
        List.push_back(std::move(D));
    }
}

} // namespace

void EnumeraEndpoint(TAudioOutList& List, std::string& DefaultId)
{
    List.clear();
    DefaultId.clear();
    TEnumeratoreUscite E;
    {
        // Work on a copy: the mutex is not recursive, so an enumerator called under it would
        // deadlock on calling back into this unit.
        std::lock_guard<std::mutex> L(Guard);
        E = Enumeratore;
    }
    try {
        if (E)
            E(List, DefaultId);
        else
            EnumeraPulse(List, DefaultId);
    } catch (...) {
        // An enumeration that cannot run lists nothing.
        List.clear();
        DefaultId.clear();
    }
}

void LeggiUsciteAudio(TAudioOutList& List, std::string& DefaultId) { EnumeraEndpoint(List, DefaultId); }

TAudioOutList ElencaUsciteAudio()
{
    TAudioOutList List;
    std::string DefaultId;
    LeggiUsciteAudio(List, DefaultId);
    return List;
}

void AggiornaUscitaPredefinita()
{
    {
        // Forget the old default before enumerating, so a failed read leaves no stale id behind.
        std::lock_guard<std::mutex> L(Guard);
        UscitaPredefinitaId.clear();
        UscitaPredefinitaNome.clear();
        UsciteLette = false;
    }
    TAudioOutList List;
    std::string DefaultId;
    LeggiUsciteAudio(List, DefaultId);
    if (List.empty() || DefaultId.empty())
        return;
    std::lock_guard<std::mutex> L(Guard);
    UscitaPredefinitaId = DefaultId;
    // The id serves as the name when the default is not among the listed outputs; the read still
    // counts as successful.
    UscitaPredefinitaNome = DefaultId;
    for (const auto& D : List)
        if (D.Id == DefaultId)
            UscitaPredefinitaNome = D.Caption;
    UsciteLette = true;
}

bool UscitaAudioDisponibile()
{
    std::lock_guard<std::mutex> L(Guard);
    return UsciteLette;
}

std::string NomeUscitaPredefinita()
{
    std::lock_guard<std::mutex> L(Guard);
    return UscitaPredefinitaNome;
}

std::string UscitaAudioScelta()
{
    std::lock_guard<std::mutex> L(Guard);
    return UscitaSceltaId;
}

void ImpostaUscitaAudio(const std::string& Id)
{
    std::lock_guard<std::mutex> L(Guard);
    UscitaSceltaId = Id;
    UscitaSceltaAvvisata = false;
}

bool RisolviUscitaAudio(TAudioOutDevice& Device)
{
    Device = TAudioOutDevice{};
    std::string Wanted;
    {
        std::lock_guard<std::mutex> L(Guard);
        if (!UsciteLette)
            return false;
        // With choice "A" and default "B", only "A" is searched for: if it is gone the result is
        // false, not "B".
        Wanted = UscitaSceltaId.empty() ? UscitaPredefinitaId : UscitaSceltaId;
    }
    if (Wanted.empty())
        return false;

    for (const auto& D : ElencaUsciteAudio()) {
        if (D.Id == Wanted) {
            Device = D;
            std::lock_guard<std::mutex> L(Guard);
            UscitaSceltaAvvisata = false;
            return true;
        }
    }

    TAvvisoUscitaAudio Handler;
    {
        std::lock_guard<std::mutex> L(Guard);
        if (UscitaSceltaAvvisata)
            return false;
        // Tested and set under one lock, so two callers cannot both warn. Setting it before the
        // handler runs also keeps a handler that resolves the output again from causing a second
        // warning.
        UscitaSceltaAvvisata = true;
        Handler = Avviso;
    }
    const std::string Titolo = Traduci("Uscita audio");
    const std::string Testo = Traduci("L'uscita audio scelta non è più collegata: uso l'uscita di sistema. ") +
                              Traduci("Puoi sceglierne un'altra nelle Opzioni.");
    if (Handler) {
        try {
            Handler(Titolo, Testo);
        } catch (...) {
            // The warning is a courtesy; the players go on with the system output.
        }
    } else {
        DebugLog(Titolo + ": " + Testo);
    }
    return false;
}

std::string NomeUscitaAudio()
{
    TAudioOutDevice D;
    // Each call enumerates again and may raise the warning, so a name and an id asked for
    // separately can come from different listings.
    return RisolviUscitaAudio(D) ? D.Name : std::string();
}

std::string IdUscitaAudio()
{
    TAudioOutDevice D;
    return RisolviUscitaAudio(D) ? D.Id : std::string();
}

void ImpostaAvvisoUscitaAudio(TAvvisoUscitaAudio Handler)
{
    std::lock_guard<std::mutex> L(Guard);
    Avviso = std::move(Handler);
}

void ImpostaEnumeratoreUscite(TEnumeratoreUscite E)
{
    std::lock_guard<std::mutex> L(Guard);
    Enumeratore = std::move(E);
}

} // namespace kiv
