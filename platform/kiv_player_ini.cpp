#include "platform/kiv_player_ini.h"

#include "platform/kiv_player_descrittore.h"
#include "platform/kiv_player_fileatomico.h"
#include "platform/kiv_player_testo.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv {

namespace {

// Settings files and song profiles are a few kilobytes; a file this large
// is not one, and reading it would only cost memory and time at start.
constexpr size_t MaxDimensione = 1024u * 1024u;

bool Blank(char C) { return C == ' ' || C == '\t'; }

std::string Trim(const std::string& S)
{
    size_t B = 0, E = S.size();
    while (B < E && Blank(S[B])) ++B;
    while (E > B && Blank(S[E - 1])) --E;
    return S.substr(B, E - B);
}


// Names and values are written on one line: CR and LF become blanks.
std::string SenzaAcapo(std::string S)
{
    for (char& C : S)
        if (C == '\r' || C == '\n')
            C = ' ';
    return S;
}

// Modello takes the path, then the system's reason.
EKivPiattaforma Errore(const char* Modello, const std::filesystem::path& P, int Err)
{
    return EKivPiattaforma(Modello, {P.string(), std::strerror(Err)});
}

using Fd = TDescrittore;

} // namespace

TIniFile::TIniFile(std::filesystem::path Path) : Path_(std::move(Path))
{
    // Non-blocking so that a FIFO planted under the name cannot hang us.
    Fd F(open(Path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (F.V < 0) {
        if (errno == ENOENT)
            return;
        throw Errore("Impossibile aprire il file %s: %s", Path_, errno);
    }
    struct stat St{};
    if (fstat(F.V, &St) != 0)
        throw Errore("Impossibile leggere il file %s: %s", Path_, errno);
    if (!S_ISREG(St.st_mode))
        throw Errore("Impossibile leggere il file %s: %s", Path_,
                     S_ISDIR(St.st_mode) ? EISDIR : EINVAL);
    if (St.st_size > static_cast<off_t>(MaxDimensione))
        throw Errore("Impossibile leggere il file %s: %s", Path_, EFBIG);
    std::string Text;
    Text.reserve(static_cast<size_t>(St.st_size));
    char Buf[65536];
    for (;;) {
        ssize_t N = read(F.V, Buf, sizeof Buf);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            throw Errore("Impossibile leggere il file %s: %s", Path_, errno);
        }
        if (N == 0)
            break;
        if (Text.size() + static_cast<size_t>(N) > MaxDimensione)  // grown since the check
            throw Errore("Impossibile leggere il file %s: %s", Path_, EFBIG);
        Text.append(Buf, static_cast<size_t>(N));
    }
    CaricaTesto(Text);
}

void TIniFile::CaricaTesto(const std::string& Text)
{
    Righe_.clear();
    size_t Pos = 0;
    // A file converted twice carries the mark twice; a second one left in
    // the first line would hide its section until a save dropped it.
    while (Text.compare(Pos, 3, "\xEF\xBB\xBF") == 0)
        Pos += 3;
    while (Pos < Text.size()) {
        // A lone CR ends a line too: no value can hold one, as none can be
        // written with one, so a save never changes what a reload reads.
        size_t Fine = Text.find_first_of("\r\n", Pos);
        if (Fine == std::string::npos)
            Fine = Text.size();
        std::string Line = Text.substr(Pos, Fine - Pos);
        Pos = Fine + 1;
        if (Fine + 1 < Text.size() && Text[Fine] == '\r' && Text[Fine + 1] == '\n')
            ++Pos;

        Riga R;
        const std::string T = Trim(Line);
        size_t Chiusa;
        if (!T.empty() && T[0] == '[' && (Chiusa = T.find(']')) != std::string::npos) {
            R.T = Riga::Sezione;
            R.Testo = Trim(T.substr(1, Chiusa - 1));
            R.Grezza = Line;
        } else if (size_t Uguale = T.find('=');
                   Uguale != std::string::npos && Uguale > 0 && T[0] != ';' && T[0] != '#') {
            R.T = Riga::Chiave;
            R.Testo = Trim(T.substr(0, Uguale));
            R.Valore = Trim(T.substr(Uguale + 1));
            R.Grezza = Line;
        } else if (!Righe_.empty() && Righe_.back().T == Riga::Altro) {
            // A run of blank and comment lines is held as one entry: its
            // lines cost their bytes, not an entry each.
            Righe_.back().Testo += '\n';
            Righe_.back().Testo += Line;
            continue;
        } else {
            R.Testo = Line;
        }
        Righe_.push_back(std::move(R));
    }
}

std::string TIniFile::Testo() const
{
    std::string Out;
    for (const Riga& R : Righe_) {
        if (R.T == Riga::Altro)
            Out += R.Testo;
        else if (!R.Grezza.empty())
            Out += R.Grezza;
        else if (R.T == Riga::Sezione)
            Out += "[" + R.Testo + "]";
        else
            Out += R.Testo + "=" + R.Valore;
        Out += '\n';
    }
    return Out;
}

TIniFile::Ambito TIniFile::TrovaSezione(const std::string& Name) const
{
    const std::string Section = Trim(Name);
    Ambito A;
    size_t I = 0;
    if (Section.empty()) {
        while (I < Righe_.size() && Righe_[I].T != Riga::Sezione) {
            if (Righe_[I].T == Riga::Chiave)
                A.Trovato = true;
            ++I;
        }
        A.Inizio = 0;
        A.Fine = I;
        return A;
    }
    for (; I < Righe_.size(); ++I)
        if (Righe_[I].T == Riga::Sezione && UgualeAscii(Righe_[I].Testo, Section))
            break;
    if (I == Righe_.size())
        return A;
    A.Trovato = true;
    A.Header = I;
    A.Inizio = I + 1;
    A.Fine = A.Inizio;
    while (A.Fine < Righe_.size() && Righe_[A.Fine].T != Riga::Sezione)
        ++A.Fine;
    return A;
}

long TIniFile::TrovaChiave(const std::string& Section, const std::string& Key) const
{
    const Ambito A = TrovaSezione(Section);
    if (!A.Trovato)
        return -1;
    const std::string K = Trim(Key);
    for (size_t I = A.Inizio; I < A.Fine; ++I)
        if (Righe_[I].T == Riga::Chiave && UgualeAscii(Righe_[I].Testo, K))
            return static_cast<long>(I);
    return -1;
}

bool TIniFile::SezioneEsiste(const std::string& Section) const
{
    return TrovaSezione(Section).Trovato;
}

bool TIniFile::ChiaveEsiste(const std::string& Section, const std::string& Key) const
{
    return TrovaChiave(Section, Key) >= 0;
}

std::string TIniFile::LeggiStringa(const std::string& Section, const std::string& Key,
                                   const std::string& Default) const
{
    const long I = TrovaChiave(Section, Key);
    return I < 0 ? Default : Righe_[static_cast<size_t>(I)].Valore;
}

int32_t TIniFile::LeggiIntero(const std::string& Section, const std::string& Key, int32_t Default) const
{
    const long I = TrovaChiave(Section, Key);
    if (I < 0)
        return Default;
    const std::string& V = Righe_[static_cast<size_t>(I)].Valore;
    const char* B = V.data();
    const char* E = B + V.size();
    // from_chars takes "-" but not "+"; a "+" must be followed by a digit.
    if (B < E && *B == '+') {
        ++B;
        if (B == E || *B < '0' || *B > '9')
            return Default;
    }
    int32_t X = 0;
    const auto [P, Ec] = std::from_chars(B, E, X, 10);
    if (Ec != std::errc() || P != E)
        return Default;
    return X;
}

bool TIniFile::LeggiBooleano(const std::string& Section, const std::string& Key, bool Default) const
{
    const long I = TrovaChiave(Section, Key);
    if (I < 0)
        return Default;
    const std::string& V = Righe_[static_cast<size_t>(I)].Valore;
    if (V.empty())
        return Default;
    return V[0] == '1';
}

void TIniFile::ScriviStringa(const std::string& Section, const std::string& Key, const std::string& Value)
{
    const std::string V = Trim(SenzaAcapo(Value));
    const long I = TrovaChiave(Section, Key);
    if (I >= 0) {
        Riga& R = Righe_[static_cast<size_t>(I)];
        if (R.Valore != V) {
            R.Valore = V;
            R.Grezza.clear();
        }
        return;
    }

    Riga Nuova;
    Nuova.T = Riga::Chiave;
    Nuova.Testo = Trim(SenzaAcapo(Key));
    Nuova.Valore = V;

    const Ambito A = TrovaSezione(Section);
    if (!A.Trovato && !Trim(Section).empty()) {
        // A new section at the end, set apart by a blank line.
        if (!Righe_.empty()) {
            const Riga& Ultima = Righe_.back();
            // Its last line, for a run of other lines.
            const size_t A = Ultima.Testo.rfind('\n');
            if (Ultima.T != Riga::Altro
                || !Trim(A == std::string::npos ? Ultima.Testo : Ultima.Testo.substr(A + 1)).empty())
                Righe_.push_back(Riga{});
        }
        Riga H;
        H.T = Riga::Sezione;
        H.Testo = Trim(SenzaAcapo(Section));
        Righe_.push_back(std::move(H));
        Righe_.push_back(std::move(Nuova));
        return;
    }

    // After the section's last key, so blank lines and comments that lead
    // into the next section stay where they are.
    size_t Dove = A.Inizio;
    for (size_t J = A.Inizio; J < A.Fine; ++J)
        if (Righe_[J].T == Riga::Chiave)
            Dove = J + 1;
    Righe_.insert(Righe_.begin() + static_cast<long>(Dove), std::move(Nuova));
}

void TIniFile::ScriviIntero(const std::string& Section, const std::string& Key, int32_t Value)
{
    ScriviStringa(Section, Key, std::to_string(Value));
}

void TIniFile::ScriviBooleano(const std::string& Section, const std::string& Key, bool Value)
{
    ScriviStringa(Section, Key, Value ? "1" : "0");
}

void TIniFile::CancellaChiave(const std::string& Section, const std::string& Key)
{
    const long I = TrovaChiave(Section, Key);
    if (I >= 0)
        Righe_.erase(Righe_.begin() + I);
}

void TIniFile::Salva(const std::filesystem::path& Path) const
{
    const std::filesystem::path& P = Path.empty() ? Path_ : Path;
    if (P.empty())
        throw EKivPiattaforma("Impossibile salvare il file di impostazioni: nessun percorso");
    const std::string Text = Testo();
    Fd F(open(P.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (F.V < 0)
        throw Errore("Impossibile scrivere il file %s: %s", P, errno);
    size_t Fatto = 0;
    while (Fatto < Text.size()) {
        ssize_t N = write(F.V, Text.data() + Fatto, Text.size() - Fatto);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            throw Errore("Impossibile scrivere il file %s: %s", P, errno);
        }
        Fatto += static_cast<size_t>(N);
    }
    // Callers rename the file over the old one next: its content must be on
    // disk first, or a crash could leave an empty settings file.
    if (fsync(F.V) != 0 && errno != EINVAL)
        throw Errore("Impossibile scrivere il file %s: %s", P, errno);
    const int Fv = F.V;
    F.V = -1;
    if (close(Fv) != 0)
        throw Errore("Impossibile scrivere il file %s: %s", P, errno);
}

void TIniFile::SalvaSostituendo(const std::filesystem::path& Path) const
{
    const std::filesystem::path& P = Path.empty() ? Path_ : Path;
    if (P.empty())
        throw EKivPiattaforma("Impossibile salvare il file di impostazioni: nessun percorso");
    try {
        ScriviFileAtomico(P, Testo());
    } catch (const EKivPiattaforma& E) {
        throw EKivPiattaforma("Impossibile scrivere il file %s: %s", {P.string(), E.what()});
    }
}

} // namespace kiv
