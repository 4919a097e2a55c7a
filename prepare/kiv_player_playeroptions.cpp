/*
 * Supplies the options a song starts from, taken from the struct's member initialisers.
 */
#include "prepare/kiv_player_playeroptions.h"

namespace kiv {

TPlayerOptions DefaultPlayerOptions() { return TPlayerOptions{}; }

} // namespace kiv
