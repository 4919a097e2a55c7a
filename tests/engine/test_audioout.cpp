/*
 * Checks how audio outputs are listed from a PulseAudio server and how the chosen or the default
 * one is resolved. The first three tests talk to a server address: the runner's, one that does not
 * exist and one that stays silent. The OutputChoice tests swap in an enumerator that copies the
 * fixture's Outputs and Default, so changing those members plays a device coming or going.
 * AggiornaUscitaPredefinita fixes the default that later lookups use, which is why it runs before
 * them. The choice outlasts a test, so tests that set it put it back to automatic.
 */
#include "engine/kiv_player_audioout.h"

#include "platform/kiv_player_pulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {


// The test runner's own server carries a null sink named "kivtest".
TEST(AudioOutputs, TheTestServersNullSinkIsListedWithItsDescription)
{
    std::vector<TPulseSink> Sinks;
    std::string Default;
    if (!ElencaSinkPulse(Sinks, Default))
        GTEST_SKIP() << "no sound server reachable";
    bool Found = false;
    for (const auto& S : Sinks)
        Found = Found || S.Name == "kivtest";
    if (!Found)
        GTEST_SKIP() << "the reachable server has no kivtest sink (run through scripts/run-tests)";

    std::string DefaultId;
    TAudioOutList List;
    LeggiUsciteAudio(List, DefaultId);
    // Default and DefaultId come from two separate reads of the same server; the comparisons
    // assume no sink came or went between them.
    EXPECT_EQ(DefaultId, Default);
    ASSERT_EQ(List.size(), Sinks.size());
    const TAudioOutDevice* Kiv = nullptr;
    for (size_t I = 0; I < List.size(); ++I) {
        EXPECT_EQ(List[I].Index, static_cast<int32_t>(I));
        EXPECT_EQ(List[I].Caption, List[I].Name);
        EXPECT_FALSE(List[I].Name.empty());
        // Id holds the server's sink name and Name its description, so the sink is found as
        // kivtest and shown as Null Output.
        if (List[I].Id == "kivtest")
            Kiv = &List[I];
    }
    ASSERT_NE(Kiv, nullptr);
    EXPECT_EQ(Kiv->Name, "Null Output");

    // With the default output found at start, automatic resolves to it.
    AggiornaUscitaPredefinita();
    ASSERT_TRUE(UscitaAudioDisponibile());
    ImpostaUscitaAudio("kivtest");
    EXPECT_EQ(IdUscitaAudio(), "kivtest");
    EXPECT_EQ(NomeUscitaAudio(), "Null Output");
    ImpostaUscitaAudio("");
}

TEST(AudioOutputs, NoServerGivesAnEmptyListWithoutWaiting)
{
    test::TempDir Dir;
    test::Ambiente Server("PULSE_SERVER", ("unix:" + (Dir.Path() / "no-such-socket").string()).c_str());
    // Filled beforehand so the checks prove that a failed read empties both results instead of
    // leaving them alone.
    std::vector<TPulseSink> Sinks{{"stale", "stale"}};
    std::string Default = "stale";
    EXPECT_FALSE(ElencaSinkPulse(Sinks, Default));
    EXPECT_TRUE(Sinks.empty());
    EXPECT_TRUE(Default.empty());

    TAudioOutList List;
    std::string DefaultId;
    EnumeraEndpoint(List, DefaultId);
    EXPECT_TRUE(List.empty());
    EXPECT_TRUE(DefaultId.empty());
    AggiornaUscitaPredefinita();
    EXPECT_FALSE(UscitaAudioDisponibile());
    EXPECT_EQ(IdUscitaAudio(), "");
}

TEST(AudioOutputs, AServerThatNeverAnswersEndsAtTheTimeout)
{
    // A socket that accepts connections into its backlog and never speaks.
    test::TempDir Dir;
    const std::string Path = (Dir.Path() / "silent").string();
    int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(Fd, 0);
    sockaddr_un Addr{};
    Addr.sun_family = AF_UNIX;
    // Strictly shorter, because copy writes no terminator: the zeroed Addr supplies it in the
    // bytes left over.
    ASSERT_LT(Path.size(), sizeof Addr.sun_path);
    Path.copy(Addr.sun_path, Path.size());
    ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr), 0);
    ASSERT_EQ(::listen(Fd, 4), 0);

    test::Ambiente Server("PULSE_SERVER", ("unix:" + Path).c_str());
    std::vector<TPulseSink> Sinks;
    std::string Default;
    const auto T0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ElencaSinkPulse(Sinks, Default, 300));
    const auto Waited = std::chrono::steady_clock::now() - T0;
    ::close(Fd);
    EXPECT_TRUE(Sinks.empty());
    // Generous: only a wait without bound would exceed it.
    EXPECT_LT(Waited, std::chrono::seconds(10));
}

// Resolution against outputs that come and go.
class OutputChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copies the members at each call, so a test's later change to Outputs or Default shows at
        // the next read.
        ImpostaEnumeratoreUscite([this](TAudioOutList& L, std::string& D) {
            L = Outputs;
            D = Default;
        });
        ImpostaAvvisoUscitaAudio([this](const std::string& Titolo, const std::string& Testo) {
            Warnings.emplace_back(Titolo, Testo);
        });
        ImpostaUscitaAudio("");
    }
    void TearDown() override
    {
        // Both lambdas hold this, so they have to be replaced before the fixture is destroyed.
        ImpostaEnumeratoreUscite({});
        ImpostaAvvisoUscitaAudio({});
        ImpostaUscitaAudio("");
    }
    static TAudioOutDevice Out(int32_t I, const std::string& Id, const std::string& Name)
    {
        return {I, Name, Id, Name};
    }
    // One Play asks for the id and then for the name.
    std::pair<std::string, std::string> Play() { return {IdUscitaAudio(), NomeUscitaAudio()}; }

    TAudioOutList Outputs{Out(0, "alsa_output.pci.analog", "Built-in Audio"), Out(1, "bt.headset", "Headset")};
    std::string Default = "alsa_output.pci.analog";
    std::vector<std::pair<std::string, std::string>> Warnings;
};

TEST_F(OutputChoice, NoOutputAtStartOffersNoChoiceAndForcesNothing)
{
    Outputs.clear();
    AggiornaUscitaPredefinita();
    EXPECT_FALSE(UscitaAudioDisponibile());
    EXPECT_EQ(NomeUscitaPredefinita(), "");
    ImpostaUscitaAudio("bt.headset");
    // The headset appears only after the start-time read found nothing. It is both chosen and
    // present, yet the id stays empty and no warning is given.
    Outputs = {Out(0, "bt.headset", "Headset")};
    EXPECT_EQ(IdUscitaAudio(), "");
    EXPECT_TRUE(Warnings.empty());

    // A list without a default id counts as nothing read either.
    Default.clear();
    AggiornaUscitaPredefinita();
    EXPECT_FALSE(UscitaAudioDisponibile());
}

TEST_F(OutputChoice, AutomaticIsTheStartTimeDefault)
{
    AggiornaUscitaPredefinita();
    ASSERT_TRUE(UscitaAudioDisponibile());
    EXPECT_EQ(NomeUscitaPredefinita(), "Built-in Audio");
    Default = "bt.headset"; // the system default changes later: automatic keeps the first
    EXPECT_EQ(Play(), std::make_pair(std::string("alsa_output.pci.analog"), std::string("Built-in Audio")));
}

TEST_F(OutputChoice, AMissingChosenOutputIsToldOnceUntilFoundOrChosenAgain)
{
    AggiornaUscitaPredefinita();
    ImpostaUscitaAudio("bt.headset");
    EXPECT_EQ(UscitaAudioScelta(), "bt.headset");
    EXPECT_EQ(Play().first, "bt.headset");

    Outputs.pop_back(); // unplugged
    EXPECT_EQ(Play(), std::make_pair(std::string(), std::string()));
    EXPECT_EQ(Play(), std::make_pair(std::string(), std::string()));
    // Two Play calls make four lookups, id and name each time, and still give a single warning.
    ASSERT_EQ(Warnings.size(), 1u);
    EXPECT_EQ(Warnings[0].first, "Uscita audio");
    EXPECT_EQ(Warnings[0].second, "L'uscita audio scelta non è più collegata: uso l'uscita di sistema. "
                                  "Puoi sceglierne un'altra nelle Opzioni.");

    Outputs.push_back(Out(1, "bt.headset", "Headset")); // back again: found, warning re-armed
    EXPECT_EQ(Play().first, "bt.headset");
    Outputs.pop_back();
    // The lookup raises the warning, not the change of the list, so Play is needed even with its
    // result unused.
    Play();
    EXPECT_EQ(Warnings.size(), 2u);

    // Choosing the same id again re-arms the warning, taking the count from 2 to 3 without the
    // output coming back.
    ImpostaUscitaAudio("bt.headset"); // chosen anew while still missing
    Play();
    EXPECT_EQ(Warnings.size(), 3u);
}

TEST_F(OutputChoice, AVanishedStartTimeDefaultIsToldLikeAChosenOne)
{
    AggiornaUscitaPredefinita();
    // Removes the default, with nothing chosen. The id becomes empty; it does not move on to the
    // headset still listed.
    Outputs.erase(Outputs.begin());
    EXPECT_EQ(Play().first, "");
    Play();
    EXPECT_EQ(Warnings.size(), 1u);
}

TEST_F(OutputChoice, TwinNamesResolveByTheExactId)
{
    // Only the ids differ. A lookup by name could stop at usb.a, the first in the list.
    Outputs = {Out(0, "usb.a", "USB Audio"), Out(1, "usb.b", "USB Audio")};
    Default = "usb.a";
    AggiornaUscitaPredefinita();
    ImpostaUscitaAudio("usb.b");
    EXPECT_EQ(Play(), std::make_pair(std::string("usb.b"), std::string("USB Audio")));
}

} // namespace
} // namespace kiv
