// The monkey: whole games played with random keys through the game's key listener, checked on
// every frame, then handed to the autoplayer, which must bring each one to the game-over screen.
#pragma once

#include <cstdint>
#include <string>

struct EventFilter;
struct EventListener;

// How one seed went. fault is empty when every frame passed its checks and the autoplayer
// reached the game-over screen.
struct MonkeyOutcome {
    std::string fault;
    int frames = 0;
    int games_started = 0;          // press-start screens left by the action key, in the random phase
    int furthest_level = -1;        // the highest level played in the random phase
    double game_over_after_ms = -1;  // game time from the autoplayer's takeover to the game-over screen
};

// Game time a soak seed plays at random before the autoplayer takes over.
constexpr double MONKEY_RANDOM_MS = 120000;
// How long the autoplayer may take from wherever the monkey left the game.
constexpr double MONKEY_AUTOPLAY_LIMIT_MS = 300000;

// The game's effects and key filter installed in the demo record as the program installs them,
// on SDL's offscreen OpenGL driver, for a disk run without sound (the game clock is the frame
// time). One per process; the run is undone when it goes.
class MonkeyRig {
public:
    // With rasterize false the game makes every OpenGL call as ever, but the driver is asked
    // to fill no pixels (Mesa's no-op wrapper): the monkey reads nothing from the picture, and
    // a software rasterizer costs most of a frame. A driver that does not know the request
    // draws as ever.
    explicit MonkeyRig(bool rasterize = true);
    ~MonkeyRig();
    MonkeyRig(const MonkeyRig &) = delete;
    MonkeyRig &operator=(const MonkeyRig &) = delete;

    // Empty when the rig is ready, else why not.
    const std::string &problem() const { return problem_; }
    // The OpenGL renderer the game draws through, as the driver names it.
    const std::string &renderer() const { return renderer_; }

    // One seed: a fresh game record, random_ms of random keys at 20 ms frames, then the
    // autoplayer for at most autoplay_limit_ms; the record is destroyed at the end.
    MonkeyOutcome play(uint32_t seed, double random_ms, double autoplay_limit_ms);

private:
    std::string problem_;
    std::string renderer_;
    bool opened_ = false;
    EventFilter *keys_ = nullptr;
    EventListener *aux_ = nullptr;
};

// The outcome in one line, for the test log.
std::string monkey_summary(uint32_t seed, const MonkeyOutcome &outcome);
