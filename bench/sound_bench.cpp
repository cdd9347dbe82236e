// One audio area of 1764 frames (40 ms at 44100 Hz) with six overlapping clicks, against
// clearing the same area alone: the clicks must cost well under 1% of the time they fill.
#include "ratio.h"

#include "core/random.h"
#include "game/sound.h"

#include <cstring>
#include <vector>

namespace {

const int AREA_FRAMES = 1764;
// ms after the area's start; each click lasts 50 ms, so all six overlap.
const double CLICK_TIMES[] = {0, 5, 10, 15, 20, 25};

void sound_area_subject(benchmark::State &state)
{
    GameSound sound;
    std::vector<float> area(2 * AREA_FRAMES);
    random_seed(1);
    double area_ms = 0;
    for (auto _ : state) {
        // What the video side does each frame: record the events and hand them over. Each
        // area counts as a new screen, so its six clicks are new ones.
        sound.state_entered_ms = area_ms;
        Buffer<double> *events = game_sound_filling(&sound);
        events->used = 0;
        for (double f : CLICK_TIMES) {
            events->data[events->used] = f;
            events->advance(1);
        }
        game_sound_flip(&sound);
        game_sound_synthesise(&sound, area.data(), AREA_FRAMES, area_ms);
        area_ms += AREA_FRAMES * 1000.0 / 44100;
        benchmark::DoNotOptimize(area.data());
        benchmark::ClobberMemory();
    }
}

void sound_area_baseline(benchmark::State &state)
{
    std::vector<float> area(2 * AREA_FRAMES);
    for (auto _ : state) {
        memset(area.data(), 0, area.size() * sizeof(float));
        benchmark::DoNotOptimize(area.data());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(sound_area_subject)->Name("sound_area/subject");
BENCHMARK(sound_area_baseline)->Name("sound_area/baseline");
QX_TIME_GOAL(sound_area, 400000);
