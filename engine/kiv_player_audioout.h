// The machine's audio outputs and the one the user chose. The players ask
// IdUscitaAudio (and NomeUscitaAudio) when they open their output; an empty
// answer leaves them on the system output. GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv {

struct TAudioOutDevice {
    int32_t Index = 0;   // position in the enumeration (0-based)
    std::string Name;    // friendly name; the id when the server gives none
    std::string Id;      // the sink name: what identifies a chosen output
    std::string Caption; // text of the options dialog; equal to Name
};

using TAudioOutList = std::vector<TAudioOutDevice>;

// The enumeration: every usable output and the id of the default one; both
// empty when no sound server answers (bounded wait, never hangs).
void EnumeraEndpoint(TAudioOutList& List, std::string& DefaultId);
// EnumeraEndpoint (nothing to set up per thread here).
void LeggiUsciteAudio(TAudioOutList& List, std::string& DefaultId);
// The outputs, enumerated afresh at every call.
TAudioOutList ElencaUsciteAudio();

// Reads the system default output once at program start; "automatic" later
// means that output.
void AggiornaUscitaPredefinita();
// The start-time enumeration found outputs and a default one.
bool UscitaAudioDisponibile();
// Caption of the start-time default output.
std::string NomeUscitaPredefinita();

// The output chosen in the options dialog ('' = automatic). Not saved.
std::string UscitaAudioScelta();
// Sets the choice and arms the missing-output warning again.
void ImpostaUscitaAudio(const std::string& Id);

// The output the players should use now: the choice, else the start-time
// default, found in a fresh enumeration. False (Device empty) when nothing is
// forced or the wanted output is gone; the latter is told to the user once
// through the warning handler until the output is found again or chosen anew.
bool RisolviUscitaAudio(TAudioOutDevice& Device);
// Name / id of the resolved output, '' when RisolviUscitaAudio fails.
std::string NomeUscitaAudio();
std::string IdUscitaAudio();

// Shows the missing-output warning (title, text); the main window installs
// its message dialog here. Without a handler the warning goes to DebugLog.
using TAvvisoUscitaAudio = std::function<void(const std::string& Titolo, const std::string& Testo)>;
void ImpostaAvvisoUscitaAudio(TAvvisoUscitaAudio Handler);

// Replaces the sound-server enumeration (tests simulating outputs that come
// and go); an empty function restores the real one.
using TEnumeratoreUscite = std::function<void(TAudioOutList& List, std::string& DefaultId)>;
void ImpostaEnumeratoreUscite(TEnumeratoreUscite Enumeratore);

} // namespace kiv
