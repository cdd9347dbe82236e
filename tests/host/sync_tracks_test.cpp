// Sync tracks: the value of a track between, before and after its keys for each way of
// travelling, keys given out of order, a second key at one time refused, track names, and
// values set live and recorded takes laid over the keys.
#include "host/sync_tracks.h"

#include <gtest/gtest.h>

namespace {

TEST(SyncTracks, ValuesBetweenKeysForEachInterpolation)
{
    struct Case {
        SyncInterpolation kind;
        double at_ms;
        double value;
    };
    // From 2 at 1 s to 6 at 3 s; a quarter of the way is 1.5 s.
    const Case cases[] = {
        {SYNC_STEP, 1000, 2},       {SYNC_STEP, 1500, 2},      {SYNC_STEP, 2999, 2},      {SYNC_STEP, 3000, 6},
        {SYNC_LINEAR, 1500, 3},     {SYNC_LINEAR, 2000, 4},    {SYNC_LINEAR, 2500, 5},    {SYNC_LINEAR, 3000, 6},
        {SYNC_SMOOTH, 1500, 2.625}, {SYNC_SMOOTH, 2000, 4},    {SYNC_SMOOTH, 2500, 5.375},
        {SYNC_RAMP, 1500, 2.25},    {SYNC_RAMP, 2000, 3},      {SYNC_RAMP, 2500, 4.25},
        // Before the first key the first key's value holds, after the last the last's.
        {SYNC_LINEAR, 0, 2},        {SYNC_LINEAR, 999.5, 2},   {SYNC_LINEAR, 60000, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(sync_interpolation_name(c.kind)) + " at " + std::to_string(c.at_ms));
        SyncTracks tracks;
        // Out of order: the later key first.
        ASSERT_TRUE(tracks.add_key("speed", {3000, 6, SYNC_STEP}));
        ASSERT_TRUE(tracks.add_key("speed", {1000, 2, c.kind}));
        EXPECT_DOUBLE_EQ(tracks.value("speed", c.at_ms), c.value);
    }
}

TEST(SyncTracks, KeysNamesAndGenerations)
{
    SyncTracks tracks;
    EXPECT_TRUE(tracks.add_key("fade", {500, 1, SYNC_LINEAR}));
    EXPECT_FALSE(tracks.add_key("fade", {500, 7, SYNC_STEP})) << "a second key at one time";
    EXPECT_DOUBLE_EQ(tracks.value("fade", 0), 1) << "a single key holds everywhere";
    EXPECT_DOUBLE_EQ(tracks.value("fade", 9000), 1);
    EXPECT_DOUBLE_EQ(tracks.value("none", 100), 0) << "a track there isn't";
    EXPECT_TRUE(tracks.add_key("angle", {0, -1, SYNC_STEP}));
    EXPECT_EQ(tracks.names(), (std::vector<std::string>{"angle", "fade"}));

    SyncTracks replacement;
    const unsigned before = replacement.generation();
    replacement.replace(tracks);
    EXPECT_EQ(replacement.generation(), before + 1);
    EXPECT_TRUE(replacement.has("angle"));

    SyncInterpolation kind = SYNC_STEP;
    EXPECT_TRUE(sync_interpolation_named("ramp", &kind));
    EXPECT_EQ(kind, SYNC_RAMP);
    EXPECT_FALSE(sync_interpolation_named("Smooth", &kind));

    struct Name {
        const char *name;
        const char *why;  // null: valid
    };
    const Name names[] = {
        {"speed", nullptr}, {"_fade2", nullptr}, {"Camera_Z", nullptr},
        {"2fast", "neither a track name"}, {"fade-out", "neither a track name"}, {"", "neither a track name"},
        {"time", "a uniform every shader is given already"}, {"previous", "a uniform every shader is given already"},
        {"gl_Color", "reserved"}, {"qx_picture_origin", "reserved"},
    };
    for (const Name &n : names) {
        SCOPED_TRACE(n.name);
        std::string why;
        EXPECT_EQ(sync_track_name_is_valid(n.name, &why), n.why == nullptr);
        if (n.why) {
            EXPECT_NE(why.find(n.why), std::string::npos) << why;
        }
    }
}

TEST(SyncTracks, ALiveValueStandsForItsTrackUntilClearedAndNewNamesCountAChange)
{
    SyncTracks tracks;
    ASSERT_TRUE(tracks.add_key("speed", {0, 1, SYNC_LINEAR}));
    ASSERT_TRUE(tracks.add_key("speed", {1000, 3, SYNC_STEP}));
    unsigned generation = tracks.generation();
    tracks.set_live("speed", 9);
    EXPECT_EQ(tracks.generation(), generation) << "a track the shaders know already";
    EXPECT_DOUBLE_EQ(tracks.value("speed", 500), 9);
    EXPECT_TRUE(tracks.is_live("speed"));

    tracks.set_live("glow", 0.25);  // a track with no key: shaders must look its uniform up
    EXPECT_EQ(tracks.generation(), generation + 1);
    EXPECT_EQ(tracks.names(), (std::vector<std::string>{"glow", "speed"}));
    EXPECT_TRUE(tracks.has("glow"));

    // A reload replaces the keys; the live values stay over them.
    SyncTracks reloaded;
    ASSERT_TRUE(reloaded.add_key("speed", {0, 5, SYNC_STEP}));
    tracks.replace(reloaded);
    EXPECT_DOUBLE_EQ(tracks.value("speed", 500), 9);
    EXPECT_DOUBLE_EQ(tracks.value("glow", 500), 0.25);

    generation = tracks.generation();
    tracks.clear_live();
    EXPECT_EQ(tracks.generation(), generation + 1) << "glow is gone";
    EXPECT_DOUBLE_EQ(tracks.value("speed", 500), 5);
    EXPECT_EQ(tracks.names(), (std::vector<std::string>{"speed"}));
}

TEST(SyncTracks, ATakeReplacesTheKeysItCoversAndALaterTakeAnEarlierOne)
{
    SyncTracks tracks;
    for (double at : {0.0, 2000.0, 4000.0, 6000.0, 8000.0})
        ASSERT_TRUE(tracks.add_key("level", {at, at / 1000.0, SYNC_STEP}));

    // A first take from 3 s to 5 s: the key at 4 s gives way; those around it stay.
    tracks.record_key("level", {3000, 30, SYNC_STEP});
    tracks.record_key("level", {3500, 35, SYNC_STEP});
    tracks.record_key("level", {5000, 50, SYNC_STEP});
    EXPECT_DOUBLE_EQ(tracks.value("level", 2500), 2);
    EXPECT_DOUBLE_EQ(tracks.value("level", 4500), 35) << "the key at 4 s is covered by the take";
    EXPECT_DOUBLE_EQ(tracks.value("level", 5500), 50);
    EXPECT_DOUBLE_EQ(tracks.value("level", 6500), 6) << "past the take, the keys speak again";

    // A seek, then a second take from 3.2 s to 4.5 s over the first.
    tracks.clear_live();
    tracks.record_key("level", {3200, 32, SYNC_STEP});
    tracks.record_key("level", {4500, 45, SYNC_STEP});
    EXPECT_DOUBLE_EQ(tracks.value("level", 3100), 30);
    EXPECT_DOUBLE_EQ(tracks.value("level", 3600), 32) << "the first take's 3.5 s key lies under the second";
    EXPECT_DOUBLE_EQ(tracks.value("level", 4700), 45);
    EXPECT_DOUBLE_EQ(tracks.value("level", 5200), 50);
    const std::vector<SyncKey> &recorded = tracks.recorded().at("level");
    std::vector<double> times;
    for (const SyncKey &key : recorded)
        times.push_back(key.time_ms);
    EXPECT_EQ(times, (std::vector<double>{3000, 3200, 4500, 5000}));

    // A reload keeps the takes over its own keys; two takes cover 3 s to 5 s, not what lies
    // between takes of other stretches.
    SyncTracks reloaded;
    for (double at : {1000.0, 4000.0, 9000.0})
        ASSERT_TRUE(reloaded.add_key("level", {at, at, SYNC_STEP}));
    tracks.replace(reloaded);
    EXPECT_DOUBLE_EQ(tracks.value("level", 4100), 32);
    EXPECT_DOUBLE_EQ(tracks.value("level", 9500), 9000);
    tracks.clear_live();
    tracks.record_key("level", {7000, 70, SYNC_STEP});
    EXPECT_DOUBLE_EQ(tracks.value("level", 6000), 50) << "nothing lies between 5 s and 7 s to give way";
    EXPECT_DOUBLE_EQ(tracks.value("level", 9500), 9000);
    EXPECT_EQ(tracks.recorded_spans().at("level").size(), 2u);
}

}  // namespace
