// Checks that a recorded tone arrived whole: every window at its level, undistorted, and in phase
// with the window before it. A period of the device dropped, repeated or joined out of place shows
// as a phase step (when the tone does not hold a whole number of cycles per period), or as
// distortion in the window that holds the join.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quill::test {

// Least-squares fit of amplitude * sin(w i + phase) + offset over x[0, n), w = 2 pi hz / rate.
struct ToneFit {
    double amplitude;
    double phase;     // radians
    double residual;  // RMS of what the fit leaves over
};
ToneFit fitTone(const float* x, size_t n, double hz, double rate);

struct ToneCheck {
    double hz;
    double rate;
    double level;                  // the amplitude every window must have
    size_t window = 512;           // frames per window
    double levelTolerance = 0.02;  // relative to level
    double residualLimit = 0.02;   // relative to level
    double phaseTolerance = 0.02;  // radians, on the step from one window to the next
};

struct ContinuityReport {
    size_t windows = 0;
    std::vector<size_t> damaged;  // window indices
    std::string firstDamage;      // what was wrong with the first damaged windows
};

// Checks the consecutive windows of x[0, n); a partial window at the end is left out.
ContinuityReport checkContinuity(const float* x, size_t n, const ToneCheck& check);

}  // namespace quill::test
