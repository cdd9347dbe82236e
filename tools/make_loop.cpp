// Writes the shader example's music: an eight-second loop (kick, bass line, arpeggio) at
// 120 beats a minute, synthesised here so that the demo carries no one else's recording.
// Usage: make_loop <output.wav|.flac|.ogg>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr double BEAT_S = 0.5;  // 120 beats a minute
constexpr int BEATS = 16;       // four bars: eight seconds

double note_hz(int semitones_from_a3)
{
    return 220.0 * pow(2.0, semitones_from_a3 / 12.0);
}

// A falling sine with a fast pitch drop: the kick on every beat.
double kick(double t)
{
    if (t < 0 || t > 0.35)
        return 0.0;
    const double phase = 2 * M_PI * (45.0 * t + 90.0 * (1 - exp(-t * 30.0)) / 30.0);
    return sin(phase) * exp(-t * 9.0);
}

// A soft square-ish wave through a decay: the bass and the arpeggio.
double pluck(double t, double hz, double decay)
{
    if (t < 0)
        return 0.0;
    const double x = sin(2 * M_PI * hz * t);
    return (x + 0.3 * sin(6 * M_PI * hz * t)) * exp(-t * decay);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_loop <output.wav|.flac|.ogg>\n");
        return 2;
    }
    const char *path = argv[1];
    const char *dot = strrchr(path, '.');
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 2;
    if (dot && !strcmp(dot, ".flac"))
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else if (dot && !strcmp(dot, ".ogg"))
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    else
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

    const int bass[4] = {0, -4, 3, -2};  // A, F, C, G: one a bar
    const int arpeggio[4] = {12, 16, 19, 24};
    const size_t frames = size_t(RATE * BEAT_S * BEATS);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; f++) {
        const double t = double(f) / RATE;
        const int beat = int(t / BEAT_S);
        const double in_beat = t - beat * BEAT_S;
        const int bar = beat / 4;
        const double eighth = BEAT_S / 2;
        const int step = int(t / eighth);
        const double in_step = t - step * eighth;
        const double low = 0.55 * kick(in_beat) + 0.22 * pluck(in_step, note_hz(bass[bar] - 12), 6.0);
        const double high = 0.12 * pluck(in_step, note_hz(bass[bar] + arpeggio[step % 4]), 10.0);
        // The arpeggio leans left on even steps and right on odd ones.
        const double left = low + high * (step % 2 ? 0.5 : 1.0);
        const double right = low + high * (step % 2 ? 1.0 : 0.5);
        // Short fades at both ends keep the loop point free of clicks.
        const double edge = std::min(1.0, std::min(t, frames / double(RATE) - t) / 0.005);
        samples[2 * f] = float(tanh(left) * edge);
        samples[2 * f + 1] = float(tanh(right) * edge);
    }

    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        fprintf(stderr, "make_loop: couldn't write %s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    const bool written = sf_writef_float(file, samples.data(), sf_count_t(frames)) == sf_count_t(frames);
    if (sf_close(file) != 0 || !written) {
        fprintf(stderr, "make_loop: couldn't finish %s\n", path);
        return 1;
    }
    return 0;
}
