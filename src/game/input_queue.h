// The game's seven inputs, the names their keys go by, and the one queue in front of the game:
// every source of input (the keyboard's listener, which gamepads feed too; the autoplayer; a
// replay's player) writes into it, and the game's frame takes what is due from it first.
#pragma once

#include <cstdint>

// The game's inputs, in the order of their names below.
enum GameInput {
    GAME_INPUT_LEFT = 0,
    GAME_INPUT_RIGHT = 1,
    GAME_INPUT_UP = 2,
    GAME_INPUT_DOWN = 3,
    GAME_INPUT_ACTION = 4,  // start, charge, challenge tap
    GAME_INPUT_DASH = 5,
    GAME_INPUT_ESCAPE = 6,
    GAME_INPUT_COUNT = 7,
};

// Each input's name: the name of the key the keyboard's listener gives it, and the name a
// replay file writes for it.
inline constexpr const char *GAME_INPUT_NAMES[GAME_INPUT_COUNT] = {
    "left", "right", "up", "down", "left-control", "left-alt", "escape",
};

// Who writes an input: the player's hands (keyboard and gamepad), the autoplayer, a replay.
enum GameInputSource : uint8_t {
    GAME_SOURCE_PLAYER = 0,
    GAME_SOURCE_AUTOPLAY = 1,
    GAME_SOURCE_REPLAY = 2,
};

// A press or release as the game takes it.
struct GameInputEvent {
    double time_ms;  // the game's clock when it happened
    uint8_t input;   // GameInput
    bool down;
};

// What the queue holds: an input, or (from a replay) a frame of the game at a recorded time.
struct GameQueued {
    enum Kind : uint8_t { INPUT, FRAME } kind;
    GameInputEvent event;    // INPUT; for a FRAME, event.time_ms is the frame's time
    bool keep_picture;       // FRAME: later frames show this one's picture again
};

// The most the queue holds: room for a replayed frame with the most keys a replay file may give
// one frame, several times over. Beyond it the oldest entry is dropped, with a warning once; a
// game takes all that is due every frame, so only a game that draws no frames fills it.
constexpr int GAME_QUEUE_CAPACITY = 1024;

// Queues a press or release of input (0..6) that happened at the game's time time_ms. Inputs
// of a source the queue does not follow (game_queue_follow) are left out.
void game_queue_input(GameInputSource source, int input, bool down, double time_ms);

// Queues a frame of the game at time_ms, for a queue that follows a replay.
void game_queue_frame(double time_ms, bool keep_picture);

// Which source the queue follows: GAME_SOURCE_PLAYER (the default) takes the player's hands
// and the autoplayer, and the game draws a frame whenever the loop asks; GAME_SOURCE_REPLAY
// takes the replay's inputs only, and the game's frames run at the times the replay queues.
void game_queue_follow(GameInputSource source);
GameInputSource game_queue_followed();

// The front of the queue, taken when its time is no later than now_ms; false when the queue
// is empty or its front is not due yet (what follows waits with it: the order is kept).
bool game_queue_take(double now_ms, GameQueued *taken);

// How many more entries fit before the oldest would be dropped.
int game_queue_room();

// Empties the queue; the source followed stays.
void game_queue_clear();
