// The music's analysis: one real transform of a Blackman-windowed stretch a frame.
#include "audio/soundtrack/music_analysis.h"

#include "audio/soundtrack/soundtrack.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

struct MusicAnalysis::Plan {
    float *in;
    fftwf_complex *out;
    fftwf_plan plan;
};

namespace {

constexpr double LOWEST_DB = -100.0, HIGHEST_DB = -30.0;  // the spectrum's 0 and 1
constexpr double SMOOTHING_S = 0.1;

}  // namespace

MusicAnalysis::MusicAnalysis()
    : plan_(new Plan), window_(WINDOW), music_(size_t(MUSIC_WIDTH) * 2, 0.0f), fft_(BINS, 0.0f),
      smoothed_(BINS, 0.0f), integrated_(BINS, 0.0f)
{
    plan_->in = fftwf_alloc_real(WINDOW);
    plan_->out = fftwf_alloc_complex(BINS + 1);
    // FFTW's planner is not thread-safe: plans are made here, on the main thread.
    plan_->plan = fftwf_plan_dft_r2c_1d(WINDOW, plan_->in, plan_->out, FFTW_ESTIMATE);
    for (int i = 0; i < WINDOW; i++) {
        const double x = 2.0 * M_PI * i / (WINDOW - 1);
        window_[size_t(i)] = float(0.42 - 0.5 * cos(x) + 0.08 * cos(2 * x));
        window_sum_ += window_[size_t(i)];
    }
    for (int x = 0; x < MUSIC_WIDTH; x++)
        music_[size_t(MUSIC_WIDTH + x)] = 0.5f;
}

MusicAnalysis::~MusicAnalysis()
{
    fftwf_destroy_plan(plan_->plan);
    fftwf_free(plan_->in);
    fftwf_free(plan_->out);
    delete plan_;
}

void MusicAnalysis::reset()
{
    std::fill(smoothed_.begin(), smoothed_.end(), 0.0f);
    std::fill(integrated_.begin(), integrated_.end(), 0.0f);
    last_ms_ = -1;
}

void MusicAnalysis::analyse(const SoundtrackSamples *samples, double time_ms)
{
    // The stretch of the file's own samples (at its own rate, whatever the stream's) that
    // ends at the frame's time, mono.
    const bool have = samples && samples->file_samples && samples->file_rate > 0;
    const int64_t end = have ? int64_t(llround(time_ms * samples->file_rate / 1000.0)) : 0;
    std::vector<float> mono(WINDOW, 0.0f);
    for (int i = 0; i < WINDOW && have; i++) {
        const int64_t frame = end - WINDOW + i;
        if (frame >= 0 && frame < samples->file_frames)
            mono[size_t(i)] = 0.5f * (samples->file_samples[2 * frame] + samples->file_samples[2 * frame + 1]);
    }
    for (int i = 0; i < WINDOW; i++)
        plan_->in[i] = mono[size_t(i)] * window_[size_t(i)];
    fftwf_execute(plan_->plan);
    // A sine of amplitude A gives A * window_sum / 2 in its bin.
    const double scale = 2.0 / window_sum_;
    for (int k = 0; k < BINS; k++) {
        const double re = plan_->out[k][0], im = plan_->out[k][1];
        fft_[size_t(k)] = float(std::sqrt(re * re + im * im) * scale);
    }
    for (int x = 0; x < MUSIC_WIDTH; x++) {
        const double db = 20.0 * std::log10(std::max(double(fft_[size_t(x)]), 1e-12));
        music_[size_t(x)] = float(std::clamp((db - LOWEST_DB) / (HIGHEST_DB - LOWEST_DB), 0.0, 1.0));
        const float sample = mono[size_t(WINDOW - MUSIC_WIDTH + x)];
        music_[size_t(MUSIC_WIDTH + x)] = std::clamp(0.5f * (sample + 1.0f), 0.0f, 1.0f);
    }
    // The smoothed and integrated spectra follow the frames: in a render every frame is a
    // frame period after the last, so they repeat too.
    const double dt_s = last_ms_ >= 0 && time_ms > last_ms_ && time_ms - last_ms_ < 1000.0 ? (time_ms - last_ms_) / 1000.0
                                                                                           : -1.0;
    const float keep = dt_s > 0 ? float(std::exp(-dt_s / SMOOTHING_S)) : 0.0f;
    for (int k = 0; k < BINS; k++) {
        smoothed_[size_t(k)] = smoothed_[size_t(k)] * keep + fft_[size_t(k)] * (1.0f - keep);
        if (dt_s > 0)
            integrated_[size_t(k)] += fft_[size_t(k)] * float(dt_s);
    }
    last_ms_ = time_ms;
}
