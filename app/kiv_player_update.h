// The version check: once per start a background thread fetches the version
// file from the update server with "curl" and, when the published version is
// newer than the installed one, offers to open the download page. Every
// failure is silent.
//
// The check belongs to a window: it ends (the transfer killed, the thread
// joined) when that window goes, so it never reports to a window that is gone.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace kiv {

// The update server's base address (scheme and host, no trailing slash).
inline constexpr const char* KServerAggiornamenti = "https://www.kiv-player.it";
// Overrides the base address when set (not shown to the user; the test
// runner points it at the loopback).
inline constexpr const char* KVariabileServerAggiornamenti = "KIV_SERVER_AGGIORNAMENTI";

// The base in use: the one set by ImpostaServerAggiornamenti, else the
// environment's, else KServerAggiornamenti.
std::string ServerAggiornamenti();
// Sets the base (empty: back to the default) and returns the previous one.
std::string ImpostaServerAggiornamenti(const std::string& Base);
// Base + "/download-quv/version.txt" and base + "/download-quv/".
std::string UrlFileVersione();
std::string UrlPaginaDownload();

// The version a version file carries for this platform (key "linux"), else
// its first bare line; empty when none. A "linux" line with nothing after
// the "=" gives empty.
std::string EstraiVersione(const std::string& Text);

// Positive when A is newer than B, negative when older, 0 when equal: the
// difference of the first pair of dotted parts that differ, saturated to the
// 32-bit range (parts of any length compare exactly). A part that is not a
// decimal integer counts as 0, and so does a missing one.
int32_t ConfrontaVersioni(const std::string& A, const std::string& B);

// Replaces the first "%s" with Primo and the second with Secondo.
std::string FormatoDueTesti(const std::string& Formato, const std::string& Primo, const std::string& Secondo);

// What a run of the external program gave.
struct TEsitoProgramma {
    bool Avviato = false;    // the program could be started
    bool Completo = false;   // it ended by itself within the output limit
    int StatoUscita = -1;    // its exit status when it ended normally
    std::string Uscita;      // what it wrote on its standard output
};

// Runs Argomenti[0] (found on the search path) with the rest as its
// arguments, no shell, standard input and error on /dev/null, and reads its
// standard output. More than LimiteUscita bytes, or a byte written to
// FdAnnulla, kills it (Completo false).
TEsitoProgramma EseguiProgramma(const std::vector<std::string>& Argomenti, size_t LimiteUscita, int FdAnnulla);

class TThreadControlloVersione {
public:
    // A version file is a few lines; more than this is not one.
    static constexpr size_t KLimiteRisposta = 64 * 1024;

    std::string VersioneInstallata;  // set before the thread starts
    std::string VersioneRemota;      // read from the server; empty until then
    // The program that fetches the file.
    std::string Programma = "curl";

    TThreadControlloVersione();
    ~TThreadControlloVersione();  // Termina
    TThreadControlloVersione(const TThreadControlloVersione&) = delete;
    TThreadControlloVersione& operator=(const TThreadControlloVersione&) = delete;

    // Starts Execute on its own thread (4 MiB stack); Riferimento is the
    // user-interface object the offer is shown through. False when the
    // system refuses the thread.
    bool Avvia(QObject* Riferimento);
    // Ends the check: kills the transfer, gives up an offer not yet shown
    // and joins the thread. Safe to call more than once.
    void Termina();

    // True once Execute has ended (an offer included).
    bool Finito() const { return Concluso.load(); }

    // The check, on the background thread.
    void Execute();
    // The offer, on the user-interface thread.
    void MostraAggiornamento();

    struct TCondiviso;

private:
    static void* Corpo(void* Arg);

    std::shared_ptr<TCondiviso> Stato;
    QObject* Riferimento = nullptr;  // read on the user-interface thread only
    pthread_t Thread{};
    bool Avviato = false;
    std::atomic<bool> Concluso{false};
    int PipeAnnulla[2] = {-1, -1};
};

// Starts the check for Finestra: the thread belongs to an object inside the
// window and ends when the window is destroyed. Returns at once.
void AvviaControlloVersione(const std::string& VersioneInstallata, QObject* Finestra);
// Ends Finestra's check now (the window's destroy does it first thing).
void TerminaControlloVersione(QObject* Finestra);

} // namespace kiv
