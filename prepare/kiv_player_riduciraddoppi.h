// The doubling reduction step of the preparation: late copies of a part are
// moved apart in the stereo field and given a neighbouring program, channels
// that only thicken another channel play softer. Timing and event order stay.
#pragma once

#include <string>

namespace kiv {

// WithVelocityBalance adds the per-channel velocity balance; the pipeline
// runs the doubled-part analysis alone. True: a new file ("kiv_tune_") was
// written and OutPath names it. False (nothing to change, or the song could
// not be read or written): no output exists and OutPath is empty.
bool RiduciRaddoppi(const std::string& InPath, bool WithVelocityBalance, bool WithDoublingAnalysis,
                    std::string& OutPath);

} // namespace kiv
