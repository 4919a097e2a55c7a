/*
 * Fetches the published version text by running an external program, compares it with the
 * installed version and, if it is newer, asks whether to open the download page.
 * AvviaControlloVersione puts a custodian object inside the window; its thread runs Execute, which
 * passes the output of EseguiProgramma through EstraiVersione and ConfrontaVersioni. The question
 * is queued to the custodian's thread while the background thread waits on a condition variable.
 * Cancelling takes two signals, a flag under a mutex for that wait and a byte in a pipe for the
 * transfer, and both must precede the join.
 */
#include "app/kiv_player_update.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "app/kiv_player_helputils.h"
#include "app/kiv_player_popup.h"
#include "engine/kiv_player_thread.h"
#include "model/kiv_player_i18n.h"
#include "platform/kiv_player_testo.h"

// POSIX leaves this declaration to the program; the child started below receives the same
// environment.
extern char** environ;

namespace kiv {

namespace {

std::mutex GMutexServer;
std::string GServer;  // set by ImpostaServerAggiornamenti; empty: not set

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
// count as blanks.
bool Blank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string_view Trim(std::string_view S)
{
    while (!S.empty() && Blank(S.front())) S.remove_prefix(1);
    while (!S.empty() && Blank(S.back())) S.remove_suffix(1);
    return S;
}

// A dotted part as a sign and its digits without leading zeros; zero has no
// digits and no sign.
struct TParte {
    bool Negativo = false;
    // A view into the version string being compared, which must outlive this part.
    std::string_view Cifre;
};

TParte LeggiParte(std::string_view P)
{
    P = Trim(P);
    TParte R;
    bool Neg = false;
    if (!P.empty() && (P.front() == '+' || P.front() == '-')) {
        Neg = P.front() == '-';
        P.remove_prefix(1);
    }
    if (P.empty()) return R;
    for (char C : P)
        if (C < '0' || C > '9') return R;  // not a number: 0
    while (!P.empty() && P.front() == '0') P.remove_prefix(1);
    // The sign is stored only after this test, so "-0" equals "0" and a missing part.
    if (P.empty()) return R;
    R.Negativo = Neg;
    R.Cifre = P;
    return R;
}

// Sign of |A| - |B| for digit strings without leading zeros.
int ConfrontaModulo(std::string_view A, std::string_view B)
{
    // With no leading zeros the longer number is the larger; at equal length, text order is
    // numeric order.
    if (A.size() != B.size()) return A.size() < B.size() ? -1 : 1;
    const int C = A.compare(B);
    return C < 0 ? -1 : C > 0 ? 1 : 0;
}

int ConfrontaParti(const TParte& A, const TParte& B)
{
    if (A.Negativo != B.Negativo) return A.Negativo ? -1 : 1;
    const int M = ConfrontaModulo(A.Cifre, B.Cifre);
    // Between two negatives the larger magnitude is the smaller number: -3 against -2 gives M = 1,
    // so -1.
    return A.Negativo ? -M : M;
}

// A - B saturated to the 32-bit range.
int32_t Differenza(const TParte& A, const TParte& B)
{
    constexpr size_t KCifreSicure = 18;  // below 10^18 the difference fits in 64 bits
    if (A.Cifre.size() <= KCifreSicure && B.Cifre.size() <= KCifreSicure) {
        const auto Valore = [](const TParte& P) {
            int64_t V = 0;
            for (char C : P.Cifre) V = V * 10 + (C - '0');
            return P.Negativo ? -V : V;
        };
        const int64_t D = Valore(A) - Valore(B);
        if (D > INT32_MAX) return INT32_MAX;
        if (D < INT32_MIN) return INT32_MIN;
        return static_cast<int32_t>(D);
    }
    // ConfrontaVersioni calls this only for parts that differ, so whatever is not greater here is
    // less.
    return ConfrontaParti(A, B) > 0 ? INT32_MAX : INT32_MIN;
}

// The next part of S from Pos (which moves past its "."); false when S has
// no more parts.
bool ProssimaParte(std::string_view S, size_t& Pos, bool& Finito, std::string_view& Parte)
{
    if (Finito) return false;
    const size_t Punto = S.find('.', Pos);
    if (Punto == std::string_view::npos) {
        Parte = S.substr(Pos);
        // Pos cannot mark the end, because a trailing dot still leaves an empty part: "1." yields
        // "1" and then "", which reads as 0.
        Finito = true;
    } else {
        Parte = S.substr(Pos, Punto - Pos);
        Pos = Punto + 1;
    }
    return true;
}

void ChiudiFd(int& Fd)
{
    if (Fd >= 0) ::close(Fd);
    // The reset makes a second call harmless; the system may have given the old number to another
    // file by then.
    Fd = -1;
}

} // namespace

std::string ServerAggiornamenti()
{
    {
        const std::lock_guard<std::mutex> Blocco(GMutexServer);
        if (!GServer.empty()) return GServer;
    }
    // A variable that is set but empty counts as not set.
    if (const char* E = std::getenv(KVariabileServerAggiornamenti); E != nullptr && *E != '\0') return E;
    return KServerAggiornamenti;
}

std::string ImpostaServerAggiornamenti(const std::string& Base)
{
    const std::lock_guard<std::mutex> Blocco(GMutexServer);
    std::string Prima = GServer;
    GServer = Base;
    return Prima;
}

std::string UrlFileVersione() { return ServerAggiornamenti() + "/download-quv/version.txt"; }
std::string UrlPaginaDownload() { return ServerAggiornamenti() + "/download-quv/"; }

std::string EstraiVersione(const std::string& Text)
{
    std::string Fallback;
    const std::string_view T(Text);
    size_t Inizio = 0;
    // A last line without a line end puts Inizio at size + 1, which stops the loop; an empty text
    // makes one pass over an empty line.
    while (Inizio <= T.size()) {
        // Lines end at LF, CR or CR LF.
        size_t Fine = T.find_first_of("\r\n", Inizio);
        if (Fine == std::string_view::npos) Fine = T.size();
        const std::string_view Riga = Trim(T.substr(Inizio, Fine - Inizio));
        Inizio = Fine + 1;
        if (Fine + 1 < T.size() && T[Fine] == '\r' && T[Fine + 1] == '\n') ++Inizio;
        if (Riga.empty() || Riga.front() == '#') continue;
        const size_t Uguale = Riga.find('=');
        if (Uguale != std::string_view::npos) {
            // The first "linux" line decides at once, even over a bare line read earlier: "1.4",
            // "windows=1.5", "linux=1.6" gives 1.6, and 1.4 without the last line.
            if (UgualeAscii(std::string(Trim(Riga.substr(0, Uguale))), "linux"))
                return std::string(Trim(Riga.substr(Uguale + 1)));
            continue;
        }
        if (Fallback.empty()) Fallback = std::string(Riga);
    }
    return Fallback;
}

int32_t ConfrontaVersioni(const std::string& A, const std::string& B)
{
    size_t PosA = 0, PosB = 0;
    bool FineA = false, FineB = false;
    for (;;) {
        std::string_view PA, PB;
        const bool HaA = ProssimaParte(A, PosA, FineA, PA);
        const bool HaB = ProssimaParte(B, PosB, FineB, PB);
        if (!HaA && !HaB) return 0;
        const TParte VA = HaA ? LeggiParte(PA) : TParte{};
        const TParte VB = HaB ? LeggiParte(PB) : TParte{};
        // The first differing pair decides: "1.10" against "1.9" gives 10 - 9 = 1. "2" against
        // "2.0.1" pads with zeros and gives 0 - 1 = -1.
        if (ConfrontaParti(VA, VB) != 0) return Differenza(VA, VB);
    }
}

std::string FormatoDueTesti(const std::string& Formato, const std::string& Primo, const std::string& Secondo)
{
    std::string R;
    int Usati = 0;
    for (size_t I = 0; I < Formato.size(); ++I) {
        if (Usati < 2 && Formato[I] == '%' && I + 1 < Formato.size() && Formato[I + 1] == 's') {
            // Inserted text goes straight to R and is not scanned again, so a "%s" inside Primo
            // stays as it is.
            R += Usati++ == 0 ? Primo : Secondo;
            ++I;
        } else {
            R += Formato[I];
        }
    }
    return R;
}

TEsitoProgramma EseguiProgramma(const std::vector<std::string>& Argomenti, size_t LimiteUscita, int FdAnnulla)
{
    TEsitoProgramma Esito;
    if (Argomenti.empty()) return Esito;
    int Uscita[2] = {-1, -1};
    // Close-on-exec is set as the pipe is created, so a program started meanwhile by another
    // thread cannot inherit the write end and hold back the end of output. The copy made on
    // descriptor 1 below does not carry the flag.
    if (::pipe2(Uscita, O_CLOEXEC) != 0) return Esito;

    posix_spawn_file_actions_t Azioni;
    posix_spawnattr_t Attributi;
    posix_spawn_file_actions_init(&Azioni);
    posix_spawnattr_init(&Attributi);
    posix_spawn_file_actions_addopen(&Azioni, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&Azioni, Uscita[1], 1);
    posix_spawn_file_actions_addopen(&Azioni, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with no blocked signals and the default SIGPIPE.
    sigset_t Vuoto, Predefiniti;
    sigemptyset(&Vuoto);
    sigemptyset(&Predefiniti);
    sigaddset(&Predefiniti, SIGPIPE);
    posix_spawnattr_setsigmask(&Attributi, &Vuoto);
    posix_spawnattr_setsigdefault(&Attributi, &Predefiniti);
    posix_spawnattr_setflags(&Attributi, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> Argv;
    for (const std::string& A : Argomenti) Argv.push_back(const_cast<char*>(A.c_str()));
    Argv.push_back(nullptr);
    pid_t Pid = -1;
    const int Errore = posix_spawnp(&Pid, Argv[0], &Azioni, &Attributi, Argv.data(), environ);
    posix_spawn_file_actions_destroy(&Azioni);
    posix_spawnattr_destroy(&Attributi);
    // While the parent holds its own write end, read would never report the end of the output.
    ChiudiFd(Uscita[1]);
    if (Errore != 0) {
        ChiudiFd(Uscita[0]);
        return Esito;
    }
    Esito.Avviato = true;

    bool Fine = false, Interrotto = false;
    char Buffer[4096];
    while (!Fine && !Interrotto) {
        pollfd Fd[2] = {{Uscita[0], POLLIN, 0}, {FdAnnulla, POLLIN, 0}};
        // There is no timeout: only output, its end or a cancel wakes the loop. A negative
        // FdAnnulla is left out of the set.
        const int N = ::poll(Fd, FdAnnulla >= 0 ? 2 : 1, -1);
        if (N < 0) {
            if (errno == EINTR) continue;
            Interrotto = true;
            break;
        }
        // Tested before the output, so a cancel wins when both are ready. The byte is not
        // consumed, so a later run on the same descriptor is cancelled too.
        if (FdAnnulla >= 0 && (Fd[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            Interrotto = true;
            break;
        }
        if ((Fd[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t Letti = ::read(Uscita[0], Buffer, sizeof Buffer);
        if (Letti < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            Interrotto = true;
        } else if (Letti == 0) {
            Fine = true;
        } else if (Esito.Uscita.size() + static_cast<size_t>(Letti) > LimiteUscita) {
            Interrotto = true;
        } else {
            Esito.Uscita.append(Buffer, static_cast<size_t>(Letti));
        }
    }
    ChiudiFd(Uscita[0]);
    // After an interruption the wait below would otherwise last as long as the program cares to
    // run.
    if (Interrotto) ::kill(Pid, SIGKILL);
    int Stato = 0;
    // Reaps the child on both paths so that no zombie remains; a signal only restarts the wait.
    while (::waitpid(Pid, &Stato, 0) < 0 && errno == EINTR) {
    }
    if (!Interrotto) {
        Esito.Completo = true;
        // A program ended by a signal is still Completo, but keeps StatoUscita at -1, which
        // Execute treats as a failure.
        if (WIFEXITED(Stato)) Esito.StatoUscita = WEXITSTATUS(Stato);
    }
    return Esito;
}

// What the thread and the offer on the user-interface thread share: the
// offer may still be on screen when the check has already been ended.
struct TThreadControlloVersione::TCondiviso {
    // Guards both flags below; Cambio is notified after either one changes.
    std::mutex Mutex;
    std::condition_variable Cambio;
    bool Annullato = false;
    bool OffertaFinita = false;
};

TThreadControlloVersione::TThreadControlloVersione() : Stato(std::make_shared<TCondiviso>())
{
    // Without the pipe a transfer cannot be cut short, and Termina waits for the program to
    // finish.
    if (::pipe2(PipeAnnulla, O_CLOEXEC) != 0) PipeAnnulla[0] = PipeAnnulla[1] = -1;
}

TThreadControlloVersione::~TThreadControlloVersione()
{
    // The thread polls the pipe's read end, so it must be joined before the descriptors are
    // closed.
    Termina();
    ChiudiFd(PipeAnnulla[0]);
    ChiudiFd(PipeAnnulla[1]);
}

void* TThreadControlloVersione::Corpo(void* Arg)
{
    auto* T = static_cast<TThreadControlloVersione*>(Arg);
    T->Execute();
    T->Concluso = true;
    return nullptr;
}

bool TThreadControlloVersione::Avvia(QObject* R)
{
    if (Avviato) return false;
    // Set before the thread exists, because Execute uses it. An object serves one check: after
    // Termina the flag and the pipe byte remain, so another run would make no offer.
    Riferimento = R;
    Avviato = AvviaThread(Thread, &Corpo, this, "kiv-versione");
    return Avviato;
}

void TThreadControlloVersione::Termina()
{
    {
        const std::lock_guard<std::mutex> Blocco(Stato->Mutex);
        // Changed under the mutex so that Execute cannot miss it between testing its condition and
        // going to sleep. The lock is released before the join, since the thread needs it to wake.
        Stato->Annullato = true;
    }
    Stato->Cambio.notify_all();
    if (PipeAnnulla[1] >= 0) {
        const char Uno = 1;
        [[maybe_unused]] const ssize_t W = ::write(PipeAnnulla[1], &Uno, 1);
    }
    if (Avviato) {
        pthread_join(Thread, nullptr);
        // Joining a thread twice is undefined; this lets the destructor call Termina again.
        Avviato = false;
    }
}

void TThreadControlloVersione::Execute()
{
    VersioneRemota.clear();
    bool Failed = false;
    try {
        // With --fail an HTTP error gives a non-zero exit status, so an error page is not read as
        // a version; --max-time bounds the transfer to 5 seconds.
        const TEsitoProgramma E = EseguiProgramma(
            {Programma, "--silent", "--fail", "--max-time", "5", UrlFileVersione()}, KLimiteRisposta, PipeAnnulla[0]);
        if (!E.Avviato || !E.Completo || E.StatoUscita != 0) Failed = true;
        else VersioneRemota = EstraiVersione(E.Uscita);
    } catch (...) {
        // An exception leaving the thread's function would end the whole process.
        Failed = true;
    }
    if (Failed || VersioneRemota.empty() || ConfrontaVersioni(VersioneRemota, VersioneInstallata) <= 0) return;

    // The offer runs on the user-interface thread; this thread waits for it
    // or for the end of the check, whichever comes first.
    const std::shared_ptr<TCondiviso> S = Stato;
    {
        const std::lock_guard<std::mutex> Blocco(S->Mutex);
        if (S->Annullato) return;
    }
    // Qt discards the queued call if Riferimento is destroyed first; Annullato then ends the wait
    // below.
    QMetaObject::invokeMethod(
        Riferimento,
        [this, S] {
            bool Annullato;
            {
                const std::lock_guard<std::mutex> Blocco(S->Mutex);
                // Read again because time passes in the queue. The lock is dropped before the
                // question, or a Termina called while it is open would block on it.
                Annullato = S->Annullato;
            }
            if (!Annullato) MostraAggiornamento();  // may outlive this object: see there
            {
                const std::lock_guard<std::mutex> Blocco(S->Mutex);
                S->OffertaFinita = true;
            }
            S->Cambio.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> Blocco(S->Mutex);
    // Accepting Annullato lets Termina join even while the question is still on screen.
    S->Cambio.wait(Blocco, [&S] { return S->Annullato || S->OffertaFinita; });
}

void TThreadControlloVersione::MostraAggiornamento()
{
    // The question is modal: the window, and with it this object, may be
    // destroyed before it is answered, so nothing after it reads a field.
    const std::string Testo =
        FormatoDueTesti(Traduci("È disponibile la versione %s di kiv-player (la versione installata è la %s)."),
                        VersioneRemota, VersioneInstallata) +
        "\r\n\r\n" + Traduci("Vuoi aprire ora la pagina di download?");
    // Built before the question, so the answer is handled with locals only.
    const QUrl Pagina(QString::fromStdString(UrlPaginaDownload()));
    const TRisultatoModale Risposta = MostraPopup(Traduci("Aggiornamento disponibile"), Testo,
                                                  TTipoDialogo::Informazione, {TPulsante::Yes, TPulsante::No});
    if (Risposta == TRisultatoModale::Yes) ApriUrl(Pagina);
}

namespace {

// Holds the check inside its window: destroying it ends the check.
class TCustodeControllo : public QObject {
public:
    explicit TCustodeControllo(QObject* Finestra) : QObject(Finestra) { setObjectName(KNome); }
    // Ends the thread while the QObject part is still whole, since Execute may be queueing a call
    // to this very object.
    ~TCustodeControllo() override { Thread.Termina(); }

    static constexpr const char* KNome = "kivControlloVersione";
    TThreadControlloVersione Thread;
};

} // namespace

void AvviaControlloVersione(const std::string& VersioneInstallata, QObject* Finestra)
{
    auto* Custode = new TCustodeControllo(Finestra);
    Custode->Thread.VersioneInstallata = VersioneInstallata;
    // If the thread is refused, the custodian is deleted, which also removes it from the window's
    // children.
    if (!Custode->Thread.Avvia(Custode)) delete Custode;
}

void TerminaControlloVersione(QObject* Finestra)
{
    if (Finestra == nullptr) return;
    const QObjectList Figli = Finestra->children();  // a copy: deleting changes the list
    for (QObject* Figlio : Figli)
        if (auto* C = dynamic_cast<TCustodeControllo*>(Figlio)) delete C;
}

} // namespace kiv
