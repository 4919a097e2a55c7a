/*
 * Plays chosen channels a second time on a second synthesizer, following a table keyed by program
 * number. Events enter through Path, which records controllers, normally passes the event to the
 * main synthesizer and repeats it on the shadow one while the channel is doubled. A program change
 * goes on to Decide, which starts or stops the doubling; tuning and mix are derived from the
 * recorded channel state. That state belongs to the player thread, while Report reads one atomic
 * word per channel that Pubblica refreshes at each decision.
 */
#include "engine/kiv_player_doubling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model/kiv_player_i18n.h"

namespace kiv {

namespace {

// One table row; lookups take the first range that matches, so ranges must not overlap.
struct TRiga {
    int Da, A;  // programs Da..A
    TDoublingRule Rule;
};

// {Detune, Level, Family, Partner, Reinforce}
constexpr TRiga KRegole[] = {
    {16, 20, {6, 50, 1, -1, false}},  {21, 21, {11, 56, 2, -1, false}}, {24, 24, {2, 45, 3, 25, true}},
    {25, 26, {2, 45, 3, 24, true}},   {27, 27, {2, 45, 4, 25, true}},   {29, 29, {2, 40, 4, 27, true}},
    {30, 30, {2, 40, 4, 29, true}},   {40, 40, {4, 40, 5, -1, false}},  {48, 51, {8, 56, 6, -1, false}},
    {56, 56, {2, 45, 13, 60, true}},  {57, 57, {2, 45, 14, 60, true}},  {60, 60, {2, 45, 15, 57, true}},
    {61, 61, {2, 50, 8, 62, true}},   {62, 63, {2, 50, 8, 61, true}},   {64, 64, {2, 45, 9, 65, true}},
    {66, 66, {2, 45, 9, 65, true}},   {65, 65, {2, 45, 9, 66, true}},   {67, 67, {2, 45, 9, 66, true}},
    {68, 68, {2, 45, 11, 71, true}},  {69, 69, {2, 45, 11, 68, true}},  {71, 71, {2, 45, 11, 68, true}},
    {70, 70, {2, 45, 11, 69, true}},  {72, 72, {2, 40, 12, 73, true}},  {73, 73, {2, 45, 12, 75, true}},
    {74, 75, {2, 45, 12, 73, true}},  {88, 95, {10, 63, 10, -1, false}},
};

struct TNome {
    int Da, A;
    const char* Nome;
    bool Traduci;
};

constexpr TNome KNomi[] = {
    {16, 20, "organo", true},
    {21, 21, "fisarmonica", true},
    {24, 24, "chitarra nylon", true},
    {25, 25, "chitarra acciaio", true},
    {26, 26, "chitarra jazz", true},
    {27, 27, "chitarra elettrica pulita", true},
    {29, 29, "chitarra overdrive", true},
    {30, 30, "chitarra distorta", true},
    {40, 40, "violino", true},
    {48, 51, "archi", true},
    {56, 56, "tromba", true},
    {57, 57, "trombone", true},
    {60, 60, "corno", true},
    {61, 61, "sezione ottoni", true},
    {62, 63, "synth brass", false},
    {64, 64, "sax soprano", true},
    {65, 65, "sax contralto", true},
    {66, 66, "sax tenore", true},
    {67, 67, "sax baritono", true},
    {68, 68, "oboe", true},
    {69, 69, "corno inglese", true},
    {70, 70, "fagotto", true},
    {71, 71, "clarinetto", true},
    {72, 72, "ottavino", true},
    {73, 73, "flauto", true},
    {74, 74, "flauto dolce", true},
    {75, 75, "flauto di pan", true},
    {88, 95, "pad", false},
};

constexpr uint32_t KBitDoppio = 1u << 16;
constexpr uint32_t KBitRinforzo = 1u << 17;

// Fmt must take an int first and then strings, also after translation, since arguments go by
// position; a format with one %s ignores B. Text beyond 511 characters is cut off.
std::string Formato(const std::string& Fmt, int N, const std::string& A, const std::string& B = {})
{
    char Buf[512];
    std::snprintf(Buf, sizeof Buf, Fmt.c_str(), N, A.c_str(), B.c_str());
    return Buf;
}

} // namespace

bool DoublingRule(int Program, TDoublingRule& Rule)
{
    for (const TRiga& R : KRegole) {
        if (Program >= R.Da && Program <= R.A) {
            Rule = R.Rule;
            return true;
        }
    }
    // Rule is left untouched here, so callers may read it only after true.
    return false;
}

std::string InstrumentFamilyName(int Program)
{
    for (const TNome& N : KNomi)
        if (Program >= N.Da && Program <= N.A) return N.Traduci ? Traduci(N.Nome) : std::string(N.Nome);
    return Traduci("programma ") + std::to_string(Program + 1);
}

void TDoubling::ResetDoubling()
{
    // Only the bookkeeping is reset, nothing is sent to a synthesizer. -1 means no program seen
    // yet; 127/127 is the null parameter, so data entry leaves the bend range at 2 semitones until
    // 0/0 is selected.
    ChanProgram.fill(-1);
    ChanBankMsb.fill(0);
    ChanBankLsb.fill(0);
    ChanVolume.fill(100);
    ChanPan.fill(64);
    ChanExpression.fill(127);
    ChanRpnMsb.fill(127);
    ChanRpnLsb.fill(127);
    ChanBendRange.fill(2);
    Doubled.fill(false);
    DoublingRules.fill(TDoublingRule{});
    for (auto& W : Mostrato_) W.store(0, std::memory_order_relaxed);
}

void TDoubling::Pubblica(int C)
{
    uint32_t W = 0;
    if (Doubled[C] && ChanProgram[C] >= 0) {
        // A partner of -1 becomes 255 in its byte; Report looks at it only with the reinforcement
        // bit set. Program 24 with partner 25 gives 24 + 25 * 256 + 65536 + 131072 = 203032. The
        // single store keeps program, partner and flags consistent for the reader.
        W = KBitDoppio | static_cast<uint32_t>(ChanProgram[C] & 0xFF) |
            (static_cast<uint32_t>(DoublingRules[C].Partner & 0xFF) << 8);
        if (DoublingRules[C].Reinforce) W |= KBitRinforzo;
    }
    Mostrato_[C].store(W, std::memory_order_relaxed);
}

int TDoubling::Path(const TEventoCanale& E, TDoublingSynths& S)
{
    const int C = E.Channel;
    // 1. Controllers are tracked on every channel.
    if (E.Type == 0xB0) {
        const int V = E.Value;
        switch (E.Control) {
        case 0: ChanBankMsb[C] = V; break;
        case 6:
            if (ChanRpnMsb[C] == 0 && ChanRpnLsb[C] == 0) ChanBendRange[C] = V;
            break;
        case 7: ChanVolume[C] = V; break;
        case 10: ChanPan[C] = V; break;
        case 11: ChanExpression[C] = V; break;
        case 32: ChanBankLsb[C] = V; break;
        case 98:
        case 99:
            // Selecting a non-registered parameter deselects the registered one, otherwise the
            // next data entry could be taken for a bend range.
            ChanRpnMsb[C] = 127;
            ChanRpnLsb[C] = 127;
            break;
        case 100: ChanRpnLsb[C] = V; break;
        case 101: ChanRpnMsb[C] = V; break;
        default: break;
        }
        // The mix sets volume and pan on both synthesizers.
        if (Doubled[C] && (E.Control == 7 || E.Control == 10)) {
            // The raw value must not reach the main synthesizer, where it would override the share
            // the mix gives it. It is already recorded above, so the mix starts from the new
            // value.
            ApplyDoublingMix(C, S);
            return 0;
        }
    }
    // 2.
    const int R = S.Evento(E);
    // 3. Mirror.
    if (E.Type == 0xC0) {
        ChanProgram[C] = E.Program;
        Decide(C, E.Program, S);
    } else if (Doubled[C]) {
        switch (E.Type) {
        case 0x80: S.NoteOff(C, E.Key); break;
        case 0x90: S.NoteOn(C, E.Key, E.Velocity); break;
        case 0xA0: S.KeyPressure(C, E.Key, E.Value); break;
        case 0xB0: ForwardCcToShadow(C, E.Control, E.Value, S); break;
        case 0xD0: S.ChannelPressure(C, E.Program); break;
        case 0xE0: S.PitchBend(C, E.Pitch); break;
        default: break;
        }
    }
    return R;
}

int TDoubling::AsStrings(int Ch, TDoublingSynths& S)
{
    const int R = S.Program(TDoublingSynths::Main, Ch, 48);
    // From here on the channel counts as program 48, also when other channels check whether their
    // family is taken.
    ChanProgram[Ch] = 48;
    Decide(Ch, 48, S);
    return R;
}

int TDoubling::CountReinforcements(int C) const
{
    int N = 0;
    for (int I = 0; I < 16; ++I)
        if (I != C && Doubled[I] && DoublingRules[I].Reinforce) ++N;
    return N;
}

void TDoubling::Decide(int C, int P, TDoublingSynths& S)
{
    TDoublingRule Rule;
    bool Start = false;
    if (DoublingRule(P, Rule)) {
        if (Rule.Reinforce) {
            // Five others plus this one make six reinforced channels at most; a seventh is turned
            // down.
            Start = CountReinforcements(C) <= 5;
        } else {
            // Only the first channel of a family to get its program.
            Start = true;
            for (int I = 0; I < 16 && Start; ++I) {
                // The test is on the program, not on Doubled: if channel 0 has 48, channel 3
                // changing to 50 finds family 6 taken and stays single. A channel turned down is
                // decided again only when its own program is set again.
                if (I == C || I == 9 || ChanProgram[I] < 0) continue;
                TDoublingRule Other;
                if (DoublingRule(ChanProgram[I], Other) && Other.Family == Rule.Family) Start = false;
            }
        }
    }
    if (Start)
        StartDoubling(C, P, Rule, S);
    else if (Doubled[C])
        StopDoubling(C, S);
    else
        Pubblica(C);
}

void TDoubling::StartDoubling(int C, int P, const TDoublingRule& Rule, TDoublingSynths& S)
{
    // Stored first, because the tuning and mix below read the rule from here.
    DoublingRules[C] = Rule;
    Doubled[C] = true;
    if (Rule.Partner < 0) {
        // Bank before program: a bank select takes effect with the program change that follows.
        // The channel's own program needs the song's bank, while a partner is taken from bank 0.
        S.Cc(TDoublingSynths::Shadow, C, 0, ChanBankMsb[C]);
        S.Cc(TDoublingSynths::Shadow, C, 32, ChanBankLsb[C]);
        S.Program(TDoublingSynths::Shadow, C, P);
    } else {
        S.Cc(TDoublingSynths::Shadow, C, 0, 0);
        S.Cc(TDoublingSynths::Shadow, C, 32, 0);
        S.Program(TDoublingSynths::Shadow, C, Rule.Partner);
    }
    ApplyDoublingTuning(C, S);
    Pubblica(C);
}

void TDoubling::StopDoubling(int C, TDoublingSynths& S)
{
    Doubled[C] = false;
    Pubblica(C);
    // With Doubled false, later note-offs are no longer mirrored, so notes still held on the
    // shadow would hang without this.
    S.AllNotesOff(C);
    // The mix had set its own volume and pan on the main synthesizer; the song's values go back.
    S.Cc(TDoublingSynths::Main, C, 7, ChanVolume[C]);
    S.Cc(TDoublingSynths::Main, C, 10, ChanPan[C]);
}

void TDoubling::ApplyDoublingTuning(int C, TDoublingSynths& S)
{
    int D = DoublingRules[C].Detune;
    // Even channels go up, odd ones down. A detune of 8 on an even channel gives 655 + 8192 =
    // 8847, sent as 69 and 15.
    if (C % 2 == 1) D = -D;
    // 8192 is centre; 8192 steps span 100 cents.
    const int V = std::clamp(static_cast<int>(std::nearbyint(D * 81.92)) + 8192, 0, 16383);
    SetRpn(C, 0, 1, V >> 7, V & 127, S);
    // The shadow needs the song's bend range, or its bends would cover another interval than the
    // main part's.
    SetRpn(C, 0, 0, ChanBendRange[C], 0, S);
    S.Cc(TDoublingSynths::Shadow, C, 11, ChanExpression[C]);
    ApplyDoublingMix(C, S);
}

void TDoubling::ApplyDoublingMix(int C, TDoublingSynths& S)
{
    const TDoublingRule& Rule = DoublingRules[C];
    const int Vol = ChanVolume[C];
    const int Pan = ChanPan[C];
    if (!Rule.Reinforce) {
        // Ensemble: the original gives way to 84 percent. At volume 100, strings with level 56
        // send 84 and 56; the divisions round down.
        S.Cc(TDoublingSynths::Main, C, 7, Vol * 84 / 100);
        S.Cc(TDoublingSynths::Shadow, C, 7, Rule.Level * Vol / 100);
        // Near the centre, pans 53 to 75, the parts are spread: main 36 and shadow 92 on even
        // channels, swapped on odd ones. Further out the main part keeps its place and the shadow
        // is mirrored, so 100 gives 27.
        if (std::abs(Pan - 64) < 12) {
            const int Side = C % 2 == 0 ? 1 : -1;
            S.Cc(TDoublingSynths::Main, C, 10, 64 - 28 * Side);
            S.Cc(TDoublingSynths::Shadow, C, 10, 64 + 28 * Side);
        } else {
            S.Cc(TDoublingSynths::Main, C, 10, Pan);
            S.Cc(TDoublingSynths::Shadow, C, 10, 127 - Pan);
        }
    } else {
        S.Cc(TDoublingSynths::Main, C, 7, Vol);
        S.Cc(TDoublingSynths::Shadow, C, 7, Rule.Level * Vol / 100);
        S.Cc(TDoublingSynths::Main, C, 10, Pan);
        S.Cc(TDoublingSynths::Shadow, C, 10, Pan);
    }
}

void TDoubling::SetRpn(int C, int Msb, int Lsb, int DataMsb, int DataLsb, TDoublingSynths& S)
{
    S.Cc(TDoublingSynths::Shadow, C, 101, Msb);
    S.Cc(TDoublingSynths::Shadow, C, 100, Lsb);
    S.Cc(TDoublingSynths::Shadow, C, 6, DataMsb);
    S.Cc(TDoublingSynths::Shadow, C, 38, DataLsb);
    // Ending on the null parameter keeps a stray data entry from altering the one just set.
    S.Cc(TDoublingSynths::Shadow, C, 101, 127);
    S.Cc(TDoublingSynths::Shadow, C, 100, 127);
}

void TDoubling::ForwardCcToShadow(int C, int Control, int Value, TDoublingSynths& S)
{
    switch (Control) {
    // Bank, volume, pan and parameter selection belong to the doubling.
    case 0:
    case 7:
    case 10:
    case 32:
    case 38:
    case 98:
    case 99:
    case 100:
    case 101: return;
    case 6:
        // Only bend range and coarse tuning are passed on. Fine tuning, 0/1, is dropped because it
        // would overwrite the detune.
        if (ChanRpnMsb[C] == 0 && ChanRpnLsb[C] == 0)
            SetRpn(C, 0, 0, Value, 0, S);
        else if (ChanRpnMsb[C] == 0 && ChanRpnLsb[C] == 2)
            SetRpn(C, 0, 2, Value, 0, S);
        return;
    case 121:
        S.Cc(TDoublingSynths::Shadow, C, 121, 0);
        // A controller reset may undo what the doubling set up, so tuning and mix are applied
        // anew.
        ApplyDoublingTuning(C, S);
        return;
    default: S.Cc(TDoublingSynths::Shadow, C, Control, Value); return;
    }
}

std::string TDoubling::Report() const
{
    std::string Ens, Rei;
    for (int C = 0; C < 16; ++C) {
        // Read once per channel: each line is consistent in itself, though channels may be seen at
        // slightly different moments.
        const uint32_t W = Mostrato_[C].load(std::memory_order_relaxed);
        if (!(W & KBitDoppio)) continue;
        const int Program = static_cast<int>(W & 0xFF);
        if (W & KBitRinforzo) {
            const int Partner = static_cast<int>((W >> 8) & 0xFF);
            Rei += Formato(Traduci("  Canale %d: %s + %s"), C + 1, InstrumentFamilyName(Program),
                           InstrumentFamilyName(Partner)) + "\r\n";
        } else {
            Ens += Formato(Traduci("  Canale %d: %s"), C + 1, InstrumentFamilyName(Program)) + "\r\n";
        }
    }
    if (Ens.empty() && Rei.empty()) return {};
    std::string Out;
    auto Riga = [&](const char* Testo) { Out += Traduci(Testo) + "\r\n"; };
    if (!Rei.empty()) {
        Riga("Rinforzo timbrico (chitarre, fiati e cori): sotto lo strumento");
        Riga("originale suona, piu' piano e al centro, uno strumento complementare per");
        Riga("dare corpo al suono. Il volume dell'originale non cambia.");
        Out += Rei + "\r\n";
    }
    if (!Ens.empty()) {
        Riga("Raddoppio d'insieme (archi, organi, pad...): lo stesso");
        Riga("strumento, leggermente scordato e sull'altro lato stereo.");
        Out += Ens + "\r\n";
    }
    Out += Traduci("Si disattiva con l'opzione Raddoppio nelle Opzioni MIDI.");
    return Out;
}

} // namespace kiv
