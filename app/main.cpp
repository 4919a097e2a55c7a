/*
 * Passes the command line to kiv::EseguiProgramma, whose result becomes the exit status.
 */
#include "app/kiv_player_programma.h"

int main(int argc, char* argv[]) { return kiv::EseguiProgramma(argc, argv); }
