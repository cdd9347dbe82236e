// What the music sounds like at a moment, for shaders to see: its spectrum and its waveform
// computed from the soundtrack's own samples ending at the frame's time (FFTW), so that a
// render shows exactly the sound at each frame and a live run follows what is heard.
#pragma once

#include <vector>

struct SoundtrackSamples;

class MusicAnalysis {
public:
    // Samples of each transform: bins of rate / 2048 Hz (21.5 Hz at 44100 Hz), the rate being
    // the file's own.
    static constexpr int WINDOW = 2048;
    static constexpr int BINS = WINDOW / 2;      // texFFT: 0 .. half the rate
    static constexpr int MUSIC_WIDTH = 512;      // the music texture's row: the lower half of the bins

    MusicAnalysis();
    ~MusicAnalysis();
    MusicAnalysis(const MusicAnalysis &) = delete;
    MusicAnalysis &operator=(const MusicAnalysis &) = delete;

    // Analyses the WINDOW samples (left and right averaged) that end at time_ms; silence
    // before the song's start and after its end, and without samples.
    void analyse(const SoundtrackSamples *samples, double time_ms);
    // Forgets what the smoothed and integrated spectra have gathered (a seek, a restart).
    void reset();

    // Shadertoy's layout, MUSIC_WIDTH x 2: row 0 the spectrum in decibels, -100 dB to -30 dB
    // mapped to 0 .. 1; row 1 the last MUSIC_WIDTH samples, -1 .. 1 mapped to 0 .. 1.
    const std::vector<float> &music() const { return music_; }
    // BINS magnitudes, a full-scale sine 1 in its bin (Bonzomatic's texFFT); the same
    // following each frame's with a time constant of a tenth of a second (texFFTSmoothed);
    // and summed over time in seconds (texFFTIntegrated).
    const std::vector<float> &fft() const { return fft_; }
    const std::vector<float> &smoothed() const { return smoothed_; }
    const std::vector<float> &integrated() const { return integrated_; }

private:
    struct Plan;
    Plan *plan_;
    std::vector<float> window_;  // the Blackman window, and its sum
    double window_sum_ = 0;
    std::vector<float> music_, fft_, smoothed_, integrated_;
    double last_ms_ = -1;
};
