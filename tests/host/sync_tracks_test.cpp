// Sync tracks: the value of a track between, before and after its keys for each way of
// travelling, keys given out of order, a second key at one time refused, and track names.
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

}  // namespace
