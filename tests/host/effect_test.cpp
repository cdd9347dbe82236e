// Effects: the "set-mode" verb, instance numbering, leaving the class when retired or moved,
// and the pixel effects.
#include "host/effect.h"

#include "host/demo.h"
#include "scripting/compile.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_EFFECT);

namespace {

// compute is replaced with this counter, so each test can see whether the effect's compute call
// reaches it or is swallowed while muted.
int computed;
void counting_compute(CoreEffect *, void *, double) { computed++; }

struct EffectFixture : ::testing::Test {
    void SetUp() override
    {
        // The fixture builds a fresh effect for every test and retires it in TearDown, so state
        // from one test does not leak into the next.
        effect = CoreEffect_new(nullptr);
        ASSERT_NE(effect, nullptr);
        effect->compute = counting_compute;
        computed = 0;
    }
    void TearDown() override { object_retire(effect); }

    void compute() { effect->compute(effect, nullptr, 0.0); }

    CoreEffect *effect = nullptr;
};

TEST_F(EffectFixture, SetModeMessageSwitchesComputingOffAndOn)
{
    effect->send(effect, "integer:1 set-mode");
    compute();
    EXPECT_EQ(computed, 0);
    EXPECT_EQ(effect->muted.load(), 1);
    effect->send(effect, "integer:0 set-mode");
    compute();
    EXPECT_EQ(computed, 1);
}

// An effect whose compute applies its own messages would never see the one that switches it
// on again if muting stopped them too.
TEST_F(EffectFixture, AMutedEffectStillTakesTheMessageThatSwitchesItOn)
{
    // Two set-mode messages are queued with stamps of 100 ms (mute) and 200 ms (unmute). Neither
    // is applied on delivery.
    for (const auto &[mode, time_ms] : {std::pair<int, double>{1, 100.0}, {0, 200.0}}) {
        MessageStamp *stamp = MessageStamp_new(nullptr);
        stamp->time = time_ms;
        effect->deliver(effect, compile(("integer:" + std::to_string(mode) + " set-mode").c_str(), nullptr), stamp);
    }
    // Only the message stamped 100 applies here, so the effect is muted and the unmute message is
    // still queued.
    effect_apply_due(effect, 100.0);
    EXPECT_EQ(effect->muted.load(), 1);
    // At 150 the unmute is not yet due, so the muted compute runs and counting_compute is not
    // called.
    effect->compute(effect, nullptr, 150.0);
    EXPECT_EQ(computed, 0);
    effect->compute(effect, nullptr, 200.0);  // applies the unmute
    EXPECT_EQ(effect->muted.load(), 0);
    compute();
    EXPECT_EQ(computed, 1);
}

TEST_F(EffectFixture, TwiceOffThenOnRestoresTheFirstCompute)
{
    // A second mute must not save the muted compute as the one to restore. Otherwise the unmute
    // would bring back the muted compute, and counting_compute would not be called.
    effect->set_mode(effect, 1);
    effect->set_mode(effect, 1);
    effect->set_mode(effect, 0);
    EXPECT_EQ(static_cast<EffectCompute>(effect->compute), counting_compute);
    compute();
    EXPECT_EQ(computed, 1);
}

TEST_F(EffectFixture, ModeLinesAndUnknownModes)
{
    log_setThreshold(&MOBR_DEMOS_SYSTEM_EFFECT, LOG_PRIORITY_TRACE);
    {
        LogCapture capture;
        effect->set_mode(effect, 0);  // never muted: only the line
        EXPECT_TRUE(capture.contains("(core_effect_set_mode) 'effect' setting mode: ON\n")) << capture.text();
        EXPECT_EQ(static_cast<EffectCompute>(effect->compute), counting_compute);
    }
    {
        LogCapture capture;
        // Modes other than 0 and 1 are ignored: nothing is logged and the muted state stays 0.
        effect->set_mode(effect, 2);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(effect->muted.load(), 0);
        effect->set_mode(effect, 1);
        EXPECT_TRUE(capture.contains("'effect' setting mode: OFF\n"));
    }
    // The threshold is put back to warning so the trace lines do not appear in later tests.
    log_setThreshold(&MOBR_DEMOS_SYSTEM_EFFECT, LOG_PRIORITY_WARNING);
}

TEST(Effect, InstancesAreNumberedInOrderOfConstruction)
{
    CoreEffect *first = CoreEffect_new(nullptr);
    CoreEffect *second = CoreEffect_new(nullptr);
    // Instance names are decimal numbers. With first named n, a class count of n+2 after two
    // constructions means each effect takes the count from before its own construction as its
    // number.
    const int n = atoi(atom_name(first->instance));
    EXPECT_EQ(std::to_string(n + 1), atom_name(second->instance));
    EXPECT_EQ(first->effect_class, class_get("effect"));
    EXPECT_EQ(first->effect_class->instanceCount, n + 2);
    object_retire(first);
    object_retire(second);
}

TEST(Effect, ARetiredEffectIsNoLongerRouted)
{
    Demo *demo = demo_get();
    CoreEffect *kept = CoreEffect_new(nullptr);
    CoreEffect *retired = CoreEffect_new(nullptr);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(retired, nullptr);
    // The name is copied into a std::string before the effect is retired, so the expected log text
    // can still be built afterwards.
    const std::string retired_number = atom_name(retired->instance);
    object_retire(retired);  // AddressSanitizer catches a message that still reaches it

    // The broadcast reaches only the kept effect, since the retired one has left the class.
    demo->send(demo, "integer:1 set-mode * route effect route");
    EXPECT_EQ(kept->muted.load(), 1);
    LogCapture capture;
    const std::string to_retired = "integer:1 set-mode " + retired_number + " route effect route";
    demo->send(demo, to_retired.c_str());
    EXPECT_TRUE(capture.contains("route '" + retired_number + "' not defined.")) << capture.text();
    object_retire(kept);
}

TEST(Effect, AnEffectMovedToAnotherClassLeavesItsFirstOne)
{
    Demo *demo = demo_get();
    CoreEffect *effect = CoreEffect_new(nullptr);
    ASSERT_NE(effect, nullptr);
    const std::string first_number = atom_name(effect->instance);
    // Moving the effect gives it a new instance in "filter" and takes it out of "effect".
    effect_set_class("filter", effect);
    EXPECT_EQ(effect->effect_class, class_get("filter"));

    LogCapture capture;
    const std::string to_first = "integer:1 set-mode " + first_number + " route effect route";
    demo->send(demo, to_first.c_str());
    // The old number is no longer defined under "effect", so the message is rejected and the
    // effect stays unmuted.
    EXPECT_TRUE(capture.contains("route '" + first_number + "' not defined.")) << capture.text();
    EXPECT_EQ(effect->muted.load(), 0);
    const std::string to_moved = std::string("integer:1 set-mode ") + atom_name(effect->instance) + " route filter route";
    demo->send(demo, to_moved.c_str());
    EXPECT_EQ(effect->muted.load(), 1);

    object_retire(effect);
    // The effect is retired, so this broadcast to "filter" must reach nothing; AddressSanitizer
    // would flag a delivery to it.
    demo->send(demo, "integer:0 set-mode * route filter route");  // reaches nothing now
}

TEST(PixelEffect, ComputeClearsRowsAndLeavesTheStridePadding)
{
    PixelVideoEffect *effect = PixelVideoEffect_new(nullptr);
    EXPECT_EQ(effect->frame_type(effect), frame_type_argb32());
    FrameFormat format = {};
    // A 3×2 frame with a stride of 5 covers 10 pixels. compute clears the first 3 of each 5-pixel
    // row and leaves the 2 padding pixels at 0xFFFFFFFF.
    FrameFormat_new(&format, 3, 2, 5);
    effect->configure(effect, &format);
    EXPECT_EQ(effect->stride, 5);
    std::vector<uint32_t> pixels(10, 0xFFFFFFFFu);
    effect->compute(effect, pixels.data(), 0.0);
    const std::vector<uint32_t> expected = {0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(pixels, expected);
    object_retire(effect);
}

TEST(PixelEffect, ChainPassesFormatAndFrameOn)
{
    ChainedPixelVideoEffect *chain = ChainedPixelVideoEffect_new(nullptr);
    PixelVideoEffect *next = PixelVideoEffect_new(nullptr);
    // Format changes pass down the chain: set_next gives next the current width of 4, and a later
    // set_format updates next's height to 2.
    chain->set_format(chain, 4, 1, 4);
    chain->set_next(chain, next);
    EXPECT_EQ(next->width, 4);
    chain->set_format(chain, 2, 2, 2);
    EXPECT_EQ(next->height, 2);
    // The lambda has no captures, so the counter it bumps has to be static.
    static int next_computed;
    next_computed = 0;
    next->compute = [](CoreEffect *, void *, double) { next_computed++; };
    uint32_t pixels[4] = {1, 2, 3, 4};
    chain->compute(chain, pixels, 0.0);
    EXPECT_EQ(next_computed, 1);
    // The 2×2 frame with a stride of 2 has no padding, so the chain clears all four pixels,
    // including the last one, and then hands the frame to next.
    EXPECT_EQ(pixels[3], 0u);
    object_retire(chain);
    object_retire(next);
}

}  // namespace
