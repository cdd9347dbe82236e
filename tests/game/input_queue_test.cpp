// The game's input queue: what is due is taken in the order it came, a replay's queue takes
// only the replay's inputs, and a full queue drops its oldest entries with one warning.
#include "game/input_queue.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class InputQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        game_queue_follow(GAME_SOURCE_PLAYER);
        game_queue_clear();
    }
    void TearDown() override
    {
        game_queue_follow(GAME_SOURCE_PLAYER);
        game_queue_clear();
    }

    // The times of the inputs taken at now_ms.
    static std::vector<double> take(double now_ms)
    {
        std::vector<double> times;
        GameQueued queued;
        while (game_queue_take(now_ms, &queued))
            times.push_back(queued.event.time_ms);
        return times;
    }
};

TEST_F(InputQueue, WhatIsDueIsTakenInTheOrderItCame)
{
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_LEFT, true, 10);
    game_queue_input(GAME_SOURCE_AUTOPLAY, GAME_INPUT_ACTION, true, 20);
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_LEFT, false, 30);
    EXPECT_EQ(take(5), std::vector<double>{});
    EXPECT_EQ(take(20), (std::vector<double>{10, 20}));
    // An entry that is not due holds back what came after it, due or not.
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_UP, true, 25);
    EXPECT_EQ(take(28), std::vector<double>{});
    EXPECT_EQ(take(30), (std::vector<double>{30, 25}));

    GameQueued queued;
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_DASH, false, 40);
    ASSERT_TRUE(game_queue_take(40, &queued));
    EXPECT_EQ(queued.kind, GameQueued::INPUT);
    EXPECT_EQ(queued.event.input, GAME_INPUT_DASH);
    EXPECT_FALSE(queued.event.down);
    // Inputs that are none of the seven are not queued.
    game_queue_input(GAME_SOURCE_PLAYER, -1, true, 50);
    game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_COUNT, true, 50);
    EXPECT_EQ(game_queue_room(), GAME_QUEUE_CAPACITY);
}

TEST_F(InputQueue, AReplaysQueueTakesOnlyTheReplaysInputs)
{
    struct Case {
        GameInputSource followed;
        bool player, autoplay, replay;  // taken
    };
    const Case cases[] = {
        {GAME_SOURCE_PLAYER, true, true, false},
        {GAME_SOURCE_REPLAY, false, false, true},
    };
    for (const Case &c : cases) {
        game_queue_follow(c.followed);
        game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_UP, true, 1);
        game_queue_input(GAME_SOURCE_AUTOPLAY, GAME_INPUT_UP, true, 2);
        game_queue_input(GAME_SOURCE_REPLAY, GAME_INPUT_UP, true, 3);
        std::vector<double> expected;
        if (c.player)
            expected.push_back(1);
        if (c.autoplay)
            expected.push_back(2);
        if (c.replay)
            expected.push_back(3);
        EXPECT_EQ(take(10), expected) << "following source " << int(c.followed);
    }
    // A replay's frames come in order with its inputs.
    game_queue_follow(GAME_SOURCE_REPLAY);
    game_queue_input(GAME_SOURCE_REPLAY, GAME_INPUT_UP, true, 20);
    game_queue_frame(20, true);
    GameQueued queued;
    ASSERT_TRUE(game_queue_take(20, &queued));
    EXPECT_EQ(queued.kind, GameQueued::INPUT);
    ASSERT_TRUE(game_queue_take(20, &queued));
    EXPECT_EQ(queued.kind, GameQueued::FRAME);
    EXPECT_EQ(queued.event.time_ms, 20);
    EXPECT_TRUE(queued.keep_picture);
}

TEST_F(InputQueue, AFullQueueDropsItsOldestWithOneWarning)
{
    LogCapture capture;
    const int pushed = GAME_QUEUE_CAPACITY + 3;
    for (int i = 0; i < pushed; ++i)
        game_queue_input(GAME_SOURCE_PLAYER, GAME_INPUT_RIGHT, i % 2 == 0, i);
    EXPECT_EQ(game_queue_room(), 0);
    EXPECT_EQ(capture.count("the game's input queue is full"), 1) << capture.text();
    const std::vector<double> times = take(1e9);
    ASSERT_EQ(times.size(), size_t(GAME_QUEUE_CAPACITY));
    EXPECT_EQ(times.front(), 3);
    EXPECT_EQ(times.back(), pushed - 1);
}

}  // namespace
