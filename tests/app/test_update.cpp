// The version check: reading the version file, comparing versions, the
// check against a local server answering once, and a window closed while its
// check is still waiting for the server or showing the offer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_main.h"
#include "app/kiv_player_update.h"
#include "model/kiv_player_i18n.h"
#include "tests/app/kiv_test_qt.h"
#include "tests/fixtures/kiv_test_smf.h"

namespace kiv {
namespace {

// An HTTP server on the loopback that answers one GET and stops by itself
// (every wait is bounded). With Trattieni the answer waits for Rilascia.
class TServerUnaRisposta {
public:
    // The socket is bound and listening before the constructor returns, so Base() is valid at
    // once. A client that connects before Servi reaches accept4 waits in the backlog.
    TServerUnaRisposta(int Stato, std::string Corpo, bool Trattieni = false)
        : Stato(Stato), Corpo(std::move(Corpo)), Trattenuto(Trattieni)
    {
        Ascolto = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 makes the kernel pick a free port. getsockname then reads the chosen one back
        // into A for Porta.
        A.sin_port = 0;
        ::bind(Ascolto, reinterpret_cast<sockaddr*>(&A), sizeof A);
        ::listen(Ascolto, 1);
        socklen_t L = sizeof A;
        ::getsockname(Ascolto, reinterpret_cast<sockaddr*>(&A), &L);
        Porta = ntohs(A.sin_port);
        Thread = std::thread([this] { Servi(); });
    }
    // The order matters. Rilascia ends a pending wait in Servi, and join guarantees the thread no
    // longer uses the descriptors or Cliente, so both can be closed without the lock. If no client
    // ever connected, join can last until the 15 second poll expires.
    ~TServerUnaRisposta()
    {
        Rilascia();
        Thread.join();
        if (Cliente >= 0) ::close(Cliente);
        ::close(Ascolto);
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(Porta); }
    // The flag changes under M, so Servi cannot miss the wake-up between testing it and going to
    // sleep. Calling it again is harmless, and the destructor does so.
    void Rilascia()
    {
        {
            const std::lock_guard<std::mutex> B(M);
            Trattenuto = false;
        }
        C.notify_all();
    }
    // The request line, once a request has come (empty before).
    std::string Richiesta()
    {
        const std::lock_guard<std::mutex> B(M);
        return RigaRichiesta;
    }
    // True when the client has closed the connection that is being held.
    bool ClienteChiuso()
    {
        // The lock covers only the copy. The descriptor stays valid afterwards because the
        // destructor alone closes it.
        int Fd;
        {
            const std::lock_guard<std::mutex> B(M);
            Fd = Cliente;
        }
        if (Fd < 0) return false;
        char X;
        // A result of 0 means the peer has closed. An open but quiet connection gives -1, and an
        // unread byte gives 1, which MSG_PEEK leaves in place. MSG_DONTWAIT keeps the call from
        // blocking the test.
        return ::recv(Fd, &X, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

private:
    // Runs on Thread and serves a single connection. If no client comes, it returns with Cliente
    // at -1 and RigaRichiesta empty, which callers read as "no request yet".
    void Servi()
    {
        pollfd P{Ascolto, POLLIN, 0};
        if (::poll(&P, 1, 15000) <= 0) return;
        const int Fd = ::accept4(Ascolto, nullptr, nullptr, SOCK_CLOEXEC);
        if (Fd < 0) return;
        std::string Letto;
        char Buf[1024];
        // The headers may arrive in several pieces, so reading goes on until the blank line. A
        // timeout or a closed connection ends the loop too, and whatever was read is then used.
        while (Letto.find("\r\n\r\n") == std::string::npos) {
            pollfd Q{Fd, POLLIN, 0};
            if (::poll(&Q, 1, 5000) <= 0) break;
            const ssize_t N = ::recv(Fd, Buf, sizeof Buf, 0);
            if (N <= 0) break;
            Letto.append(Buf, static_cast<size_t>(N));
        }
        // Descriptor and request line are published together and before the wait, so a test can
        // see that the request has come while the answer is still held.
        std::unique_lock<std::mutex> B(M);
        Cliente = Fd;
        RigaRichiesta = Letto.substr(0, Letto.find("\r\n"));
        // wait_for gives up M while it sleeps, so Richiesta, ClienteChiuso and Rilascia can still
        // take it. With Trattenuto already false it returns at once.
        C.wait_for(B, std::chrono::seconds(15), [this] { return !Trattenuto; });
        B.unlock();
        const std::string Risposta = "HTTP/1.0 " + std::to_string(Stato) + " X\r\nContent-Length: " +
                                     std::to_string(Corpo.size()) + "\r\nConnection: close\r\n\r\n" + Corpo;
        // A client may be gone by now, as when its window was closed. MSG_NOSIGNAL turns that into
        // an error result, where a SIGPIPE would end the whole test process.
        [[maybe_unused]] const ssize_t W = ::send(Fd, Risposta.data(), Risposta.size(), MSG_NOSIGNAL);
        ::shutdown(Fd, SHUT_WR);
    }

    int Stato;
    std::string Corpo;
    bool Trattenuto;
    int Ascolto = -1;
    int Cliente = -1;
    int Porta = 0;
    std::string RigaRichiesta;
    std::mutex M;
    std::condition_variable C;
    std::thread Thread;
};

// Points the check at Base for one test; opened URLs are recorded, not opened.
struct VersionCheck : ::testing::Test {
    std::string VecchioServer;
    TApriUrl VecchioApri;
    std::vector<std::string> Aperti;

    void SetUp() override
    {
        test::AssicuraApp();
        ImpostaLingua(0);
        // The callback captures this fixture, so TearDown has to replace it before the fixture is
        // destroyed.
        VecchioApri = ImpostaApriUrl([this](const QUrl& U) {
            Aperti.push_back(U.toString().toStdString());
            return true;
        });
    }
    void TearDown() override
    {
        ImpostaApriUrl(VecchioApri);
        ImpostaServerAggiornamenti(VecchioServer);
        ImpostaLingua(0);
    }
    void Server(const TServerUnaRisposta& S) { VecchioServer = ImpostaServerAggiornamenti(S.Base()); }

    // Runs events until Fatto, answering any modal dialog with Risposta and
    // keeping its text; gives up after about 15 seconds.
    template <typename F>
    void Attendi(F Fatto, const QString& Risposta, std::vector<std::string>& Offerte)
    {
        // The question runs its own event loop: it is answered from a timer.
        QTimer Sonda;
        Sonda.setInterval(5);
        // While a question is open, processEvents below does not return. This timer still fires
        // inside the question's loop and closes it, which lets the outer loop go on.
        QObject::connect(&Sonda, &QTimer::timeout, [&] {
            auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (D == nullptr) return;
            const auto* Testo = D->findChild<QPlainTextEdit*>();
            // Each entry is "title|text", with nothing after the bar when the dialog has no text
            // field.
            Offerte.push_back(D->windowTitle().toStdString() + "|" +
                              (Testo ? Testo->toPlainText().toStdString() : std::string()));
            // Without a button of that caption the dialog is rejected, since leaving it open would
            // block the test.
            if (QPushButton* B = test::Pulsante(D, Risposta)) B->click();
            else D->reject();
        });
        Sonda.start();
        // 3000 rounds of 5 ms make the 15 seconds. Nothing tells the caller whether Fatto held or
        // time ran out, so tests check the condition again afterwards.
        for (int I = 0; I < 3000 && !Fatto(); ++I) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

TEST(VersionFile, TheLinuxLineElseTheFirstBareLineIsTheVersion)
{
    struct Caso {
        const char* Testo;
        const char* Atteso;
    };
    // A linux key wins wherever it stands, even with an empty value: "0.9\nlinux=\n1.0\n" gives
    // "", not 0.9. Keys ignore case and surrounding blanks, the value starts after the first "=",
    // and a lone \r also ends a line.
    const Caso Casi[] = {
        {"# published\nwindows=2.0.1\nlinux=2.1.0\n", "2.1.0"},
        {"1.5.0\nlinux=1.4.0\n", "1.4.0"},
        {"1.5.0\n", "1.5.0"},
        {"  Linux  =  3.2 \r\n", "3.2"},
        {"LINUX=4.0=x", "4.0=x"},
        {"0.9\nlinux=\n1.0\n", ""},
        {"\n   \n# 9.9\n  #linux=9.9\nmac=9.9\nwindows=9.9\n", ""},
        {"\r\n 1.1 \r\n1.2\r\n", "1.1"},
        {"1.1\rlinux=1.7\r", "1.7"},
        {"", ""},
    };
    for (const Caso& C : Casi) EXPECT_EQ(EstraiVersione(C.Testo), C.Atteso) << C.Testo;
}

TEST(VersionFile, VersionsCompareByNumericPartsFromTheLeft)
{
    struct Caso {
        const char* A;
        const char* B;
        int32_t Atteso;
    };
    // The result is the difference of the first parts that differ, not just a sign. In "5.x.9"
    // against "5.0.2" the x counts as 0, so the third parts decide: 9 - 2 = 7. Missing or empty
    // parts also count as 0, which makes "2.0" equal "2.0.0".
    const Caso Casi[] = {
        {"1.2.10", "1.2.9", 1},
        {"1.2.10", "1.2.10", 0},
        {"1.2.10", "1.3", -1},
        {"2.0.0.1", "2.0", 1},
        {"2.0", "2.0.0", 0},
        {"2.0-beta", "2.0", 0},
        {" 3 . 07 ", "3.7", 0},
        {"5.x.9", "5.0.2", 7},
        {"", "0.0", 0},
        {"1..2", "1.0.1", 1},
        {"-1", "0", -1},
        // Parts too big for any integer still compare exactly, and the
        // difference saturates instead of wrapping.
        {"1.99999999999999999999999999", "1.99999999999999999999999998", INT32_MAX},
        {"1.99999999999999999999999998", "1.99999999999999999999999999", INT32_MIN},
        {"4294967296", "0", INT32_MAX},
        {"0", "4294967296", INT32_MIN},
        {"2147483648", "-2147483648", INT32_MAX},
        {"0000000000000000000000000012", "12", 0},
    };
    for (const Caso& C : Casi) EXPECT_EQ(ConfrontaVersioni(C.A, C.B), C.Atteso) << C.A << " vs " << C.B;

    // Many parts: equal up to the last one.
    std::string Lunga, Lunga2;
    for (int I = 0; I < 20000; ++I) {
        Lunga += "7.";
        Lunga2 += "7.";
    }
    // After 20000 equal parts the last ones decide, 2 - 1 = 1. In the next check Lunga ends in a
    // dot, and its empty last part equals the zeros on the other side.
    EXPECT_EQ(ConfrontaVersioni(Lunga + "2", Lunga2 + "1"), 1);
    EXPECT_EQ(ConfrontaVersioni(Lunga, Lunga2 + "0.0"), 0);
}

TEST(VersionFile, TheOfferTextsPassTraduci)
{
    // Inserted text is not scanned again: the second argument "%s" stays as it is, and so does the
    // third placeholder.
    EXPECT_EQ(FormatoDueTesti("a %s b %s c %s", "1", "%s"), "a 1 b %s c %s");
    ImpostaLingua(1);
    EXPECT_EQ(Traduci("Aggiornamento disponibile"), "Update available");
    ImpostaLingua(0);
}

TEST_F(VersionCheck, ANewerPublishedVersionIsOfferedAndYesOpensTheDownloadPage)
{
    // 1.2.10 is newer than 1.2.9 only when parts are compared as numbers, because as text it would
    // sort first. The higher windows line must not be taken.
    TServerUnaRisposta S(200, "# kiv\nwindows=9.0\nlinux = 1.2.10\n");
    Server(S);
    QObject Ctx;
    TThreadControlloVersione T;
    T.VersioneInstallata = "1.2.9";
    ASSERT_TRUE(T.Avvia(&Ctx));
    std::vector<std::string> Offerte;
    Attendi([&T] { return T.Finito(); }, "Sì", Offerte);
    ASSERT_TRUE(T.Finito());
    EXPECT_EQ(S.Richiesta(), "GET /download-quv/version.txt HTTP/1.1");
    EXPECT_EQ(T.VersioneRemota, "1.2.10");
    ASSERT_EQ(Offerte.size(), 1u);
    EXPECT_EQ(Offerte[0], "Aggiornamento disponibile|È disponibile la versione 1.2.10 di kiv-player (la versione "
                          "installata è la 1.2.9).\n\nVuoi aprire ora la pagina di download?");
    EXPECT_EQ(Aperti, std::vector<std::string>{S.Base() + "/download-quv/"});
}

TEST_F(VersionCheck, NoOfferForAnOlderEqualEmptyOrFailedAnswerOrAnAnswerOfNo)
{
    struct Caso {
        int Stato;
        const char* Corpo;
        const char* Installata;
        const char* Risposta;
        size_t Offerte;
    };
    const Caso Casi[] = {
        {200, "linux=1.2.10\n", "1.2.10", "Sì", 0},
        {200, "linux=1.2.10\n", "1.3", "Sì", 0},
        {200, "0.5\nlinux=\n", "1.0", "Sì", 0},
        {200, "", "1.0", "Sì", 0},
        {200, "windows=9\n", "1.0", "Sì", 0},
        {404, "linux=9.9\n", "1.0", "Sì", 0},  // an error status is a failure
        {200, "linux=9.9\n", "1.0", "No", 1},  // No closes the question, nothing more
    };
    // Every case needs its own server, as each one answers only once. Aperti belongs to the
    // fixture and is emptied so that cases do not mix.
    for (const Caso& C : Casi) {
        TServerUnaRisposta S(C.Stato, C.Corpo);
        Server(S);
        Aperti.clear();
        QObject Ctx;
        TThreadControlloVersione T;
        T.VersioneInstallata = C.Installata;
        ASSERT_TRUE(T.Avvia(&Ctx));
        std::vector<std::string> Offerte;
        Attendi([&T] { return T.Finito(); }, C.Risposta, Offerte);
        EXPECT_TRUE(T.Finito()) << C.Corpo;
        // Shows that the check did reach the server, so a count of zero offers comes from the
        // answer and not from a request never made.
        EXPECT_FALSE(S.Richiesta().empty()) << C.Corpo;
        EXPECT_EQ(Offerte.size(), C.Offerte) << C.Corpo << " / " << C.Installata;
        EXPECT_TRUE(Aperti.empty()) << C.Corpo;
    }
}

TEST_F(VersionCheck, AMissingProgramOrAnOversizedAnswerEndsSilently)
{
    {
        TThreadControlloVersione T;
        // Avvia still returns true with a program that does not exist. The failure shows only as a
        // finished check without an offer.
        T.Programma = "kiv-no-such-program-here";
        T.VersioneInstallata = "1.0";
        QObject Ctx;
        ASSERT_TRUE(T.Avvia(&Ctx));
        std::vector<std::string> Offerte;
        Attendi([&T] { return T.Finito(); }, "Sì", Offerte);
        EXPECT_TRUE(T.Finito());
        EXPECT_TRUE(Offerte.empty());
    }
    // Output beyond the limit kills the program and counts as a failure.
    const TEsitoProgramma Grande = EseguiProgramma({"sh", "-c", "printf 'linux=9.9\\n%0200d' 0"}, 100, -1);
    // The command prints 10 bytes and then 200 digits, 210 in all against a limit of 100. It
    // therefore started but did not complete.
    EXPECT_TRUE(Grande.Avviato);
    EXPECT_FALSE(Grande.Completo);
    const TEsitoProgramma Piccolo = EseguiProgramma({"sh", "-c", "printf 'linux=9.9\\n'; exit 3"}, 100, -1);
    // Completo does not depend on the exit status: a program ending with 3 is complete, and its
    // status is reported separately.
    EXPECT_TRUE(Piccolo.Completo);
    EXPECT_EQ(Piccolo.StatoUscita, 3);
    EXPECT_EQ(Piccolo.Uscita, "linux=9.9\n");
}

// A window closed while the server still holds its answer: the transfer
// and the thread end with the window, and no offer comes afterwards.
TEST_F(VersionCheck, ClosingTheWindowDuringTheCheckEndsItWithTheWindow)
{
    test::TempDir Dir;
    // The window's configuration goes to a temporary folder. Both objects are declared before the
    // window, so they outlive it.
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    TServerUnaRisposta S(200, "linux=999.0\n", true);
    Server(S);
    auto W = std::make_unique<TFMain>();
    std::vector<std::string> Offerte;
    Attendi([&S] { return !S.Richiesta().empty(); }, "Sì", Offerte);
    ASSERT_FALSE(S.Richiesta().empty());
    W.reset();
    // Checked right after the destructor, without running events, so the connection must be closed
    // by the time it returns. It also has to come before Rilascia, since a client that got its
    // answer would close as well.
    EXPECT_TRUE(S.ClienteChiuso());
    S.Rilascia();
    // Gives a late offer the chance to appear before the checks that there is none.
    for (int I = 0; I < 20; ++I) QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(Offerte.empty());
    EXPECT_TRUE(Aperti.empty());
}

// A window closed while the offer is on screen: the question goes with it
// and nothing is opened.
TEST_F(VersionCheck, ClosingTheWindowWhileTheOfferIsShownIsSafe)
{
    test::TempDir Dir;
    test::Ambiente Config{"XDG_CONFIG_HOME", (Dir.Path() / "config").c_str()};
    TServerUnaRisposta S(200, "linux=999.0\n");
    Server(S);
    auto* W = new TFMain();
    // Becomes null when the timer deletes the window, which ends the loop below and prevents a
    // second delete.
    QPointer<TFMain> Guardia(W);
    bool Vista = false;
    QTimer Sonda;
    Sonda.setInterval(5);
    QObject::connect(&Sonda, &QTimer::timeout, [&] {
        if (Guardia && QApplication::activeModalWidget() != nullptr) {
            Vista = true;
            delete Guardia.data();  // inside the question's own event loop
        }
    });
    Sonda.start();
    for (int I = 0; I < 3000 && Guardia; ++I) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Sonda.stop();
    // The window is still alive here only if no offer appeared in time. Vista is then false and
    // the test fails.
    if (Guardia) delete Guardia.data();
    EXPECT_TRUE(Vista);
    for (int I = 0; I < 20; ++I) QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(Aperti.empty());
}

} // namespace
} // namespace kiv
