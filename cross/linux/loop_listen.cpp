// Records ALSA's default capture (the headless sound server's loop) and says what tone it heard:
// its frequency from the zero crossings, how long it lasted and how many breaks it had.
//
//   loop_listen SECONDS [expected_hz [expected_seconds]]
//
// Exits 0 when a tone was heard: within 1 Hz of expected_hz when given, and unbroken for at least
// 90 % of expected_seconds when given; 1 otherwise.
#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;
constexpr double kThreshold = 0.05;  // of full scale: what counts as tone rather than silence
constexpr long kBreakFrames = 64;    // a quiet stretch this long inside the tone is a break

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: loop_listen SECONDS [expected_hz]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const double expected = argc > 2 ? std::atof(argv[2]) : 0;
    const double expectedSeconds = argc > 3 ? std::atof(argv[3]) : 0;

    snd_pcm_t* pcm = nullptr;
    if (int error = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, 0); error < 0) {
        std::fprintf(stderr, "loop_listen: default: %s\n", snd_strerror(error));
        return 1;
    }
    if (int error = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                       kRate, 1, 200000);
        error < 0) {
        std::fprintf(stderr, "loop_listen: set_params: %s\n", snd_strerror(error));
        return 1;
    }
    std::printf("loop_listen: recording %.1f s\n", seconds);
    std::fflush(stdout);
    std::vector<int16_t> frames(static_cast<size_t>(seconds * kRate) * 2);
    size_t got = 0;
    while (got < frames.size() / 2) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, frames.data() + 2 * got, frames.size() / 2 - got);
        if (n < 0)
            n = snd_pcm_recover(pcm, static_cast<int>(n), 0);
        if (n < 0) {
            std::fprintf(stderr, "loop_listen: read: %s\n", snd_strerror(static_cast<int>(n)));
            return 1;
        }
        got += static_cast<size_t>(n);
    }
    snd_pcm_close(pcm);

    // The left channel; the tone's stretch runs from the first to the last loud sample.
    const long count = static_cast<long>(got);
    auto left = [&](long i) {
        return frames[2 * i] / 32768.0;
    };
    // firstEnd: the last loud sample before the first break, where the frequency is measured.
    long first = -1, last = -1, firstEnd = -1, breaks = 0, quiet = 0;
    for (long i = 0; i < count; ++i) {
        if (std::fabs(left(i)) >= kThreshold) {
            if (first < 0)
                first = i;
            else if (quiet >= kBreakFrames) {
                if (breaks++ == 0)
                    firstEnd = last;
                std::printf("loop_listen: a break of %ld frames at %.3f s into the tone\n", quiet,
                            static_cast<double>(i - quiet - first) / kRate);
            }
            last = i;
            quiet = 0;
        } else if (first >= 0) {
            ++quiet;
        }
    }
    if (first < 0) {
        std::printf("loop_listen: no tone heard\n");
        return 1;
    }
    if (firstEnd < 0)
        firstEnd = last;
    // Rising zero crossings up to the first break, placed between samples by linear
    // interpolation; the first and last 10 ms are left out (a tone's start and end are not whole
    // periods).
    const long from = first + kRate / 100, to = firstEnd - kRate / 100;
    double firstCross = -1, lastCross = -1;
    long crossings = 0;
    for (long i = from; i < to; ++i) {
        const double a = left(i), b = left(i + 1);
        if (a < 0 && b >= 0) {
            const double at = i + a / (a - b);
            if (firstCross < 0)
                firstCross = at;
            lastCross = at;
            ++crossings;
        }
    }
    const double hz = crossings > 1 ? (crossings - 1) * kRate / (lastCross - firstCross) : 0;
    double peak = 0;
    for (long i = from; i < to; ++i)
        peak = std::fmax(peak, std::fabs(left(i)));
    std::printf(
        "loop_listen: tone of %.2f Hz for %.3f s unbroken (%.3f s to the last sound), peak "
        "%.3f, %ld breaks\n",
        hz, static_cast<double>(firstEnd - first + 1) / kRate,
        static_cast<double>(last - first + 1) / kRate, peak, breaks);
    const double unbroken = static_cast<double>(firstEnd - first + 1) / kRate;
    if (expected > 0 && std::fabs(hz - expected) > 1)
        return 1;
    return unbroken < 0.9 * expectedSeconds ? 1 : 0;
}
