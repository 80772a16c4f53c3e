/*
 * Measures a recorded sine window by window and reports where it breaks. checkContinuity cuts the
 * samples into equal windows and has fitTone find each one's amplitude, phase and residual by
 * least squares. Each fit counts samples from its own window's start, so an intact tone's phase
 * advances by a fixed step from one window to the next, and a departure from that step marks a
 * break.
 */
#include "tests/support/tone_continuity.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace quill::test {

ToneFit fitTone(const float* x, size_t n, double hz, double rate) {
    // Normal equations of x ~ a sin(w i) + b cos(w i) + c, solved by Gauss-Jordan: well
    // conditioned once the window holds more than a cycle or so.
    const double w = 2 * std::numbers::pi * hz / rate;
    double m[3][4] = {};
    for (size_t i = 0; i < n; ++i) {
        const double basis[3] = {std::sin(w * i), std::cos(w * i), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r)
            if (r != p) {
                // No row swaps are needed: the matrix is a sum of outer products, so its pivots
                // stay positive while the three basis functions are independent over the window.
                const double f = m[r][p] / m[p][p];
                for (int c = p; c < 4; ++c)
                    m[r][c] -= f * m[p][c];
            }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], offset = m[2][3] / m[2][2];
    double left = 0;
    for (size_t i = 0; i < n; ++i) {
        const double e = x[i] - (a * std::sin(w * i) + b * std::cos(w * i) + offset);
        left += e * e;
    }
    // a sin + b cos = A sin(w i + phase) with a = A cos(phase), b = A sin(phase).
    return {std::hypot(a, b), std::atan2(b, a), n ? std::sqrt(left / n) : 0.0};
}

ContinuityReport checkContinuity(const float* x, size_t n, const ToneCheck& check) {
    ContinuityReport report;
    const double step = 2 * std::numbers::pi * check.hz * check.window / check.rate;
    double previousPhase = 0;
    // With n = 1300 and a window of 512, k takes 0 and 1 and the last 276 frames are not checked.
    for (size_t k = 0; (k + 1) * check.window <= n; ++k) {
        const ToneFit fit = fitTone(x + k * check.window, check.window, check.hz, check.rate);
        const double levelError = fit.amplitude / check.level - 1;
        // The remainder folds the difference into -pi to pi, so whole cycles cancel. At 1000 Hz
        // and 48000 frames per second, 10 lost frames show as 10/48 of a cycle, about +1.31 rad.
        const double phaseError =
            std::remainder(fit.phase - previousPhase - step, 2 * std::numbers::pi);
        const bool damaged = std::fabs(levelError) > check.levelTolerance ||
                             fit.residual > check.residualLimit * check.level ||
                             (k > 0 && std::fabs(phaseError) > check.phaseTolerance);
        // The phase is kept even from a damaged window, so a jump between two windows is reported
        // once and not again for each window after it.
        previousPhase = fit.phase;
        ++report.windows;
        if (!damaged)
            continue;
        report.damaged.push_back(k);
        if (report.damaged.size() <= 5) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "window %zu (frame %zu): level %+.4f, residual %.4f, phase step %+.4f "
                          "rad off\n",
                          k, k * check.window, levelError, fit.residual / check.level,
                          k > 0 ? phaseError : 0.0);
            report.firstDamage += line;
        }
    }
    return report;
}

}  // namespace quill::test
