// How the process keeps the memory it frees.
#pragma once

namespace kiv {

// Every song is prepared in a chain of steps, each of which builds and frees
// arrays of several MiB. By default the C library hands freed memory at the
// top of the heap back to the system and serves blocks of a few MiB straight
// from it, so every step faults its arrays in afresh, page by page: a fifth
// of a preparation went to the kernel. From this call on, up to 128 MiB of
// freed memory stays with the process for the next step and the next song;
// blocks of 32 MiB or more (a SoundFont's samples) still come from the system
// and go back to it when freed. Called once at the start of the program,
// before any thread is started.
void ImpostaMemoriaProcesso();

} // namespace kiv
