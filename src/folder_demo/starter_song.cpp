// The starter song's synthesis, and its file written with libsndfile.
#include "folder_demo/starter_song.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int RATE = STARTER_SONG_RATE;
constexpr double BEAT_S = 0.5;  // 120 beats a minute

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

std::vector<float> starter_song(int beats)
{
    const int bass[4] = {0, -4, 3, -2};  // A, F, C, G: one a bar
    const int arpeggio[4] = {12, 16, 19, 24};
    const size_t frames = size_t(RATE * BEAT_S * beats);
    std::vector<float> samples(frames * 2);
    for (size_t f = 0; f < frames; f++) {
        const double t = double(f) / RATE;
        const int beat = int(t / BEAT_S);
        const double in_beat = t - beat * BEAT_S;
        const int bar = beat / 4 % 4;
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

    return samples;
}

bool starter_song_write(const std::string &path, int beats, std::string *error)
{
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : path.substr(dot);
    SF_INFO info = {};
    info.samplerate = RATE;
    info.channels = 2;
    if (extension == ".flac")
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    else if (extension == ".ogg")
        info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    else
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::vector<float> samples = starter_song(beats);
    const sf_count_t frames = sf_count_t(samples.size() / 2);
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = "couldn't write '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !written) {
        *error = "couldn't finish '" + path + "' (is the disk full?)";
        return false;
    }
    return true;
}
