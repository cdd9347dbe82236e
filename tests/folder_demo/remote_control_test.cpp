// MIDI controllers mapped to tracks through the manifest: each controller's 0..127 spread over
// its track's range, a channel of its own heard alone, one controller moving two tracks, and
// with recording every value kept as a step key at the whole millisecond it came. (The
// sequencer itself needs a sound system; OSC is tested end to end in the live demo's test.)
#include "folder_demo/remote_control.h"

#include "host/demo.h"
#include "host/sync_tracks.h"
#include "host/timeline.h"

#include <gtest/gtest.h>

namespace {

struct TimelineFixture : testing::Test {
    void SetUp() override { timeline = Timeline_new(nullptr, demo_get(), "/nowhere/demo.timeline", 0); }
    void TearDown() override { object_retire(timeline); }
    Timeline *timeline = nullptr;
};

using MidiControls = TimelineFixture;

TEST_F(MidiControls, ControllersMoveTheirTracksOverTheirRanges)
{
    std::vector<DemoMidiControl> controls(3);
    controls[0].track = "level";
    controls[0].controller = 7;
    controls[1].track = "pan";
    controls[1].controller = 7;
    controls[1].channel = 2;
    controls[1].min = -1;
    controls[1].max = 1;
    controls[2].track = "speed";
    controls[2].controller = 1;
    controls[2].max = 4;
    RemoteControl remote(timeline, controls, true);
    SyncTracks *tracks = timeline->tracks;

    remote.apply(MidiControllerChange{1, 7, 127, "20:0"}, 1000.4);
    EXPECT_DOUBLE_EQ(tracks->value("level", 0), 1.0);
    EXPECT_FALSE(tracks->has("pan")) << "pan listens to channel 2 only";
    remote.apply(MidiControllerChange{2, 7, 0, "20:0"}, 2000.0);
    EXPECT_DOUBLE_EQ(tracks->value("level", 0), 0.0) << "level listens to every channel";
    EXPECT_DOUBLE_EQ(tracks->value("pan", 0), -1.0);
    remote.apply(MidiControllerChange{5, 1, 32, "20:0"}, 2500.0);
    EXPECT_DOUBLE_EQ(tracks->value("speed", 0), 4.0 * 32 / 127);
    remote.apply(MidiControllerChange{5, 2, 90, "20:0"}, 2600.0);
    EXPECT_EQ(tracks->names(), (std::vector<std::string>{"level", "pan", "speed"})) << "controller 2 moves nothing";

    // Recorded: each track from 0 (what it showed before it had a key), then its values.
    const std::vector<SyncKey> &level = tracks->recorded().at("level");
    ASSERT_EQ(level.size(), 3u);
    EXPECT_EQ(level[0].time_ms, 0.0);
    EXPECT_EQ(level[0].value, 0.0);
    EXPECT_EQ(level[1].time_ms, 1000.0) << "whole milliseconds";
    EXPECT_EQ(level[1].value, 1.0);
    EXPECT_EQ(level[1].interpolation, SYNC_STEP);
    EXPECT_EQ(level[2].time_ms, 2000.0);
    EXPECT_EQ(tracks->recorded().at("pan").size(), 2u);

    // After a seek the keys speak: the recording plays back what was played.
    tracks->clear_live();
    EXPECT_DOUBLE_EQ(tracks->value("level", 1500), 1.0);
    EXPECT_DOUBLE_EQ(tracks->value("level", 500), 0.0);
    EXPECT_DOUBLE_EQ(tracks->value("speed", 3000), 4.0 * 32 / 127);
}

TEST_F(MidiControls, WithoutRecordingValuesAreLiveOnly)
{
    std::vector<DemoMidiControl> controls(1);
    controls[0].track = "level";
    controls[0].controller = 0;
    RemoteControl remote(timeline, controls, false);
    remote.apply(MidiControllerChange{1, 0, 127, "20:0"}, 100.0);
    EXPECT_DOUBLE_EQ(timeline->tracks->value("level", 0), 1.0);
    EXPECT_TRUE(timeline->tracks->recorded().empty());
    timeline->tracks->clear_live();
    EXPECT_FALSE(timeline->tracks->has("level"));
}

}  // namespace
