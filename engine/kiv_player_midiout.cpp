/*
 * Turns the sequencer's ports into a numbered list and sends short messages to the one chosen.
 * Listing and opening share one helper, so an index means a position in the list as it stands at
 * opening. A port object creates its back end on first need and keeps it across closes. Messages
 * pass only between a successful Open and the next Close.
 */
#include "engine/kiv_player_midiout.h"

#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

TFabbricaSequencer& Fabbrica()
{
    static TFabbricaSequencer F;
    return F;
}

std::unique_ptr<TSequencerMidi> NuovoSequencer()
{
    if (Fabbrica()) return Fabbrica()();
    return NuovoSequencerAlsa();
}

// Blanks and control characters off both ends.
std::string Ripulito(const std::string& S)
{
    // Taking unsigned char keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative
    // and being trimmed.
    auto Vuoto = [](unsigned char C) { return C <= 0x20 || C == 0x7F; };
    size_t A = 0, B = S.size();
    while (A < B && Vuoto(static_cast<unsigned char>(S[A]))) ++A;
    while (B > A && Vuoto(static_cast<unsigned char>(S[B - 1]))) --B;
    return S.substr(A, B - A);
}

TMidiOutDeviceList Elenco(TSequencerMidi& Seq, std::vector<TPortaSequencer>* Porte = nullptr)
{
    std::vector<TPortaSequencer> P = Seq.Porte();
    TMidiOutDeviceList List;
    // No port is skipped or reordered, so Index also subscripts Porte.
    for (size_t I = 0; I < P.size(); ++I) {
        const std::string C = Ripulito(P[I].NomeClient);
        const std::string N = Ripulito(P[I].NomePorta);
        std::string Name = C.empty() ? N : (N.empty() ? C : C + ":" + N);
        if (Name.empty()) Name = Traduci("Periferica MIDI ") + std::to_string(I + 1);
        List.push_back({static_cast<int32_t>(I), std::move(Name)});
    }
    if (Porte) *Porte = std::move(P);
    return List;
}

} // namespace

void ImpostaSequencerMidiPerTest(TFabbricaSequencer Factory) { Fabbrica() = std::move(Factory); }

TMidiOutDeviceList ListMidiOutDevices()
{
    std::unique_ptr<TSequencerMidi> Seq = NuovoSequencer();
    return Seq ? Elenco(*Seq) : TMidiOutDeviceList{};
}

TMidiOutPort::TMidiOutPort() = default;

TMidiOutPort::~TMidiOutPort() { Close(); }

bool TMidiOutPort::Open(int DeviceIndex)
{
    Close();
    LastError.clear();
    if (DeviceIndex >= 0) {
        if (!Seq_) Seq_ = NuovoSequencer();
        std::vector<TPortaSequencer> Porte;
        if (Seq_) Elenco(*Seq_, &Porte);
        if (Seq_ && static_cast<size_t>(DeviceIndex) < Porte.size() && Seq_->Apri(Porte[DeviceIndex])) {
            Open_ = true;
            return true;
        }
    }
    LastError = Traduci("Impossibile aprire la periferica MIDI selezionata");
    return false;
}

void TMidiOutPort::Close()
{
    if (!Open_) return;
    // Must run while Open_ is still true: Reset and SendShortMsg do nothing once it is false.
    Reset();
    Seq_->Chiudi();
    Open_ = false;
}

void TMidiOutPort::SendShortMsg(uint8_t Status, uint8_t Data1, uint8_t Data2)
{
    if (!Open_) return;
    const uint8_t Msg[3] = {Status, Data1, Data2};
    // Program change and channel pressure carry one data byte.
    const uint8_t Kind = Status & 0xF0;
    // Status 0xC5 masks to 0xC0, so two bytes go out and Data2 is ignored; 0x95 sends three.
    Seq_->Invia(Msg, (Kind == 0xC0 || Kind == 0xD0) ? 2 : 3);
}

void TMidiOutPort::Reset()
{
    if (!Open_) return;
    // Dropped first, since a queued note could otherwise sound after the silencing messages.
    Seq_->Scarta();
    for (uint8_t Ch = 0; Ch < 16; ++Ch) {
        SendShortMsg(0xB0 | Ch, 120, 0);
        SendShortMsg(0xB0 | Ch, 123, 0);
    }
}

} // namespace kiv
