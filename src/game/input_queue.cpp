// The game's input queue: a ring of timestamped inputs and replayed frames, written by every
// source of input and read by the game's frame, all on the main thread.
#include "game/input_queue.h"

#include "core/log.h"

extern LogCategory MOBR_DEMOS_PUMO_GAME;
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_GAME);

namespace {

// A ring of count entries starting at head and wrapping modulo the capacity, so taking from the
// front never moves the others.
GameQueued ring[GAME_QUEUE_CAPACITY];
int head = 0;  // the oldest entry
int count = 0;
bool overflow_said = false;
GameInputSource followed = GAME_SOURCE_PLAYER;

void push(const GameQueued &entry)
{
    // When full, head steps past the oldest entry, which frees exactly the slot the new entry then
    // fills. For example, head 5 and count 1024 give head 6 and count 1023, and the write lands in
    // slot (6 + 1023) % 1024 = 5.
    if (count == GAME_QUEUE_CAPACITY) {
        if (!overflow_said)
            LOG_WARNING("the game's input queue is full: the oldest inputs are dropped.");
        overflow_said = true;
        head = (head + 1) % GAME_QUEUE_CAPACITY;
        --count;
    }
    ring[(head + count) % GAME_QUEUE_CAPACITY] = entry;
    ++count;
}

bool accepted(GameInputSource source)
{
    // While a replay is followed only replay inputs pass; otherwise the player and the autoplayer
    // pass, and a replay does not.
    if (followed == GAME_SOURCE_REPLAY)
        return source == GAME_SOURCE_REPLAY;
    return source != GAME_SOURCE_REPLAY;
}

}  // namespace

void game_queue_input(GameInputSource source, int input, bool down, double time_ms)
{
    if (input < 0 || input >= GAME_INPUT_COUNT || !accepted(source))
        return;
    push({GameQueued::INPUT, {time_ms, uint8_t(input), down}, false});
}

void game_queue_frame(double time_ms, bool keep_picture)
{
    push({GameQueued::FRAME, {time_ms, 0, false}, keep_picture});
}

void game_queue_follow(GameInputSource source)
{
    // Any source other than a replay, autoplay included, makes the queue follow the player.
    followed = source == GAME_SOURCE_REPLAY ? GAME_SOURCE_REPLAY : GAME_SOURCE_PLAYER;
}

GameInputSource game_queue_followed()
{
    return followed;
}

bool game_queue_take(double now_ms, GameQueued *taken)
{
    if (count == 0 || ring[head].event.time_ms > now_ms)
        return false;
    *taken = ring[head];
    head = (head + 1) % GAME_QUEUE_CAPACITY;
    --count;
    return true;
}

int game_queue_room()
{
    return GAME_QUEUE_CAPACITY - count;
}

void game_queue_clear()
{
    head = 0;
    count = 0;
    // Resetting this lets the overflow warning appear again after a clear.
    overflow_said = false;
}
