// INI files held in memory: read whole on creation, written back on request.
//
// Section and key names match without regard to ASCII letter case; writing a
// key keeps every other section and key in its place and order, a new key goes
// at the end of its section and a new section at the end of the file. Values
// are UTF-8 text between "=" and the end of the line, blanks around the key
// and the value trimmed. Lines that are neither sections nor keys (comments,
// blank lines) survive a save, and so does the spelling of every line not
// written to. Key lines before the first section form the nameless section
// "". Lines starting with ";" or "#" are comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kiv_player_sistema.h"  // EKivPiattaforma

namespace kiv {

class TIniFile {
public:
    // An empty in-memory file, not tied to a path.
    TIniFile() = default;
    // Reads Path when it exists (a missing file is an empty INI). A file that
    // exists but cannot be read, is no regular file or is larger than 1 MiB
    // (no settings file is) throws EKivPiattaforma. A UTF-8 byte-order mark
    // at the start is skipped.
    explicit TIniFile(std::filesystem::path Path);

    // Parses Text as the whole file content (in-memory variant), replacing
    // what is held. CR LF, LF and a lone CR all end a line; a leading
    // byte-order mark (or a repeated one) is skipped.
    void CaricaTesto(const std::string& Text);
    std::string Testo() const;   // the content as it would be written

    const std::filesystem::path& Percorso() const { return Path_; }

    bool SezioneEsiste(const std::string& Section) const;
    bool ChiaveEsiste(const std::string& Section, const std::string& Key) const;

    std::string LeggiStringa(const std::string& Section, const std::string& Key,
                             const std::string& Default) const;
    // Decimal with an optional sign, blanks around it ignored; empty,
    // unparsable or out-of-range values give Default.
    int32_t LeggiIntero(const std::string& Section, const std::string& Key, int32_t Default) const;
    // True only when the value begins with "1"; empty gives Default.
    bool LeggiBooleano(const std::string& Section, const std::string& Key, bool Default) const;

    // A value holding CR or LF would inject lines: those characters are
    // replaced by blanks. Blanks around the value are dropped, as a reload
    // would drop them.
    void ScriviStringa(const std::string& Section, const std::string& Key, const std::string& Value);
    void ScriviIntero(const std::string& Section, const std::string& Key, int32_t Value);
    void ScriviBooleano(const std::string& Section, const std::string& Key, bool Value);

    void CancellaChiave(const std::string& Section, const std::string& Key);

    // Writes the content to Path (the constructor's path when empty), LF line
    // ends, no byte-order mark. Throws EKivPiattaforma on failure.
    void Salva(const std::filesystem::path& Path = {}) const;
    // Replaces Path (the constructor's path when empty) whole, through
    // ScriviFileAtomico: never missing or half written, also while another
    // copy of the program saves it. On failure Path keeps its old content and
    // no temporary file is left. Throws EKivPiattaforma on failure.
    void SalvaSostituendo(const std::filesystem::path& Path = {}) const;

private:
    struct Riga {
        enum Tipo { Altro, Sezione, Chiave } T = Altro;
        std::string Testo;  // the raw lines of a run for Altro (joined by LF), the name for Sezione/Chiave
        std::string Valore; // for Chiave
        std::string Grezza; // the line as read, written back while unchanged
    };
    std::vector<Riga> Righe_;
    std::filesystem::path Path_;

    // The lines of a section: [Inizio, Fine), after its header. The nameless
    // section is made of the key lines before the first header.
    struct Ambito {
        bool Trovato = false;
        size_t Header = 0;  // index of the header line (named sections)
        size_t Inizio = 0;
        size_t Fine = 0;
    };
    Ambito TrovaSezione(const std::string& Section) const;
    // Index of the key line within the section, or -1.
    long TrovaChiave(const std::string& Section, const std::string& Key) const;
};

} // namespace kiv
