// The table of Italian and English text pairs compiled into the program.
#pragma once

#include <functional>
#include <string>

namespace kiv {

// Receives one pair: the Italian text, then its English text.
using TAggiungiTraduzione = std::function<void(const std::string& Italiano, const std::string& Inglese)>;

// Calls Aggiungi once for every row of the table, in table order.
void RegistraTraduzioni(const TAggiungiTraduzione& Aggiungi);

// The same for the texts the program shows that the table above lacks
// (dialog titles, window captions, file errors); registered after it.
void RegistraTraduzioniAggiuntive(const TAggiungiTraduzione& Aggiungi);

} // namespace kiv
