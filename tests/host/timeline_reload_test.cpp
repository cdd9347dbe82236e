// A timeline reloaded again and again on the main thread while another thread plays an audio
// effect it sends to, as a live run does when the file is saved: run under ThreadSanitizer,
// no entry the audio thread looks at may be freed under it.
#include "host/timeline.h"

#include "audio/audio_effect.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A sound that takes a while to compute, as a synthesiser does: the main thread's loads fall
// inside the pieces of the buffer rather than between buffers.
void slow_silence(AudioEffect *effect, AudioArea *part, double time_ms)
{
    usleep(200);
    audio_effect_compute_silence(effect, part, time_ms);
}

TEST(TimelineReload, ReloadingWhileTheAudioThreadPlaysFreesNothingItReads)
{
    char pattern[] = "/tmp/qx-timeline-reload-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, path = folder + "/audio.timeline";

    Demo *demo = demo_get();
    AudioEffect *effect = AudioEffect_new(nullptr);
    effect->compute_part = slow_silence;
    effect->set_format(effect, 44100, 441, 2);
    demo->set_audio_effect(demo, effect);
    // Messages inside the first 10 ms buffer: the audio thread cuts at each and peeks the next.
    {
        std::ofstream out(path);
        for (int i = 1; i < 10; i++)
            out << "0.00" << i << " /effect/" << atom_name(effect->instance) << " set-mode integer:0\n";
    }
    Timeline *timeline = Timeline_new(nullptr, demo, path.c_str(), 0);
    ASSERT_EQ(timeline->load(timeline, -1.0), 1);

    std::atomic<bool> playing{true};
    std::atomic<int> buffers{0};
    std::thread audio([&] {
        std::vector<float> buffer(441 * 2);
        AudioArea area = {buffer.data(), 0, 441};
        while (playing.load()) {
            effect->compute(effect, &area, 0.0);
            buffers++;
        }
    });
    // Each load withdraws (and frees) what the last one queued and queues it again, for as
    // long as it takes the audio thread to play a few hundred buffers beside it.
    int loads = 1;
    for (; loads < 400 || buffers.load() < 200; loads++)
        if (timeline->load(timeline, -1.0) != 1)
            break;
    playing = false;
    audio.join();
    EXPECT_EQ(timeline->loads, loads);

    demo->set_audio_effect(demo, nullptr);
    object_retire(timeline);
    object_retire(effect);
    const std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
