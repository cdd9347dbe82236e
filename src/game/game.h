// The game's hooks into the framework (its audio effect, video effect and key listener), its
// clock, the mapping of key events to the seven game inputs, and the flow of screens and scoring.
#pragma once

#include "audio/audio_effect.h"
#include "game/input_queue.h"
#include "game/map_game.h"
#include "host/demo.h"
#include "video/adapters/opengl/opengl_adapter.h"

#include <atomic>

// The single game record, null while no game exists. The audio thread reads it too.
extern std::atomic<MapGame *> the_game;

// Screen states; 2 and 3 are never entered.
enum GameScreen {
    GAME_SCREEN_NONE = -1,
    GAME_SCREEN_TITLE = 0,
    GAME_SCREEN_PRESS_START = 1,
    GAME_SCREEN_GET_READY = 4,
    GAME_SCREEN_PLAYING = 5,
    GAME_SCREEN_GAME_OVER = 6,
    GAME_SCREEN_AFTER_GAME = 7,
};

enum { GAME_LEVEL_COUNT = 4 };

// The audio effect with the replaced operations its hooks chain to.
struct GameAudioEffect : AudioEffect {
    int (*replaced_open)(CoreEffect *effect);
    void (*replaced_set_format)(AudioEffect *effect, int rate, int frames, int channels);
};

// The "opengl_frame" effect with the replaced operations its hooks chain to; the third
// extra word is free.
struct GameVideoEffect : OpenGLVideoEffect {
    int (*replaced_open)(CoreEffect *effect);
    int (*replaced_close)(CoreEffect *effect);
    void *spare;
    void (*replaced_configure)(CoreEffect *effect, void *format);
};

// The three attachments main installs, in this order: the audio effect (set_audio_effect),
// the video effect (set_video_effect), the key filter (a child of the demo's listeners).
GameAudioEffect *GameAudioEffect_new(GameAudioEffect *memory);
GameVideoEffect *GameVideoEffect_new(GameVideoEffect *memory);
// A filter [key ? ? *] whose target hands every key event to game_key_listener. The filter
// and its listener live for the run.
EventFilter *game_key_filter_new();

// Video hooks.
int game_video_open(CoreEffect *effect);
void game_video_configure(CoreEffect *effect, void *format);  // then game_create
int game_video_close(CoreEffect *effect);                     // game_destroy first
// One video frame: the inputs due from the queue (game/input_queue.h) first, then the screen
// state machine. time_ms is the game's clock, except in a live run without sound (the timer).
// While the queue follows a replay, the frames the replay queued run instead, each at its own
// time, and a frame with none due shows the last one's picture. The other arguments are not used.
void game_frame(CoreEffect *effect, void *frame, double time_ms);

// Audio hooks; game_audio_compute runs on the audio thread.
int game_audio_open(CoreEffect *effect);
void game_audio_configure(AudioEffect *effect, int rate, int frames, int channels);
void game_audio_compute(AudioEffect *effect, AudioArea *part, double time_ms);

// The key listener's dispatch: queues the game input the key stands for, as the player's, at
// the game's clock, or steps the volume. An Alt key acts at its release, as a press and a
// release, and only when no other key was pressed while it was held.
void game_key_listener(EventListener *listener, Event *event);

// Whether a key event is the pause key's (P), which the key listener answers by asking the
// live run to pause or resume.
bool game_is_pause_key(const Event *event);

// Acts at once on a press (down) or release of one of the seven inputs; nothing without a
// game. The game's frame calls it for each input it takes from the queue.
void game_input(int index, bool down);

// Makes the record (replacing any earlier one), loads the map and requests the title.
MapGame *game_create();
void game_destroy();

// Whether the game is on its title or "press start." screen, where a gamepad's Start button
// acts as the action key.
bool game_waits_for_start();

// The time the latest frame was drawn for (in a live run with sound, the audio driver's
// playback clock); the timer in a live run without sound.
double game_clock_ms();
// Taps a second read from the times (ms, oldest first) of the last n taps at now_ms: the
// slope of a least-squares fit, capped by the rate a tap just now would give, so that it
// falls while no tap comes. 0 for fewer than three taps.
double tap_rate(const double *times, int n, double now_ms);
// The rate the audio configure hook announced (44100 until then).
double game_sample_rate();

// One frame of the playing state: t is the time since the state began, events the sound
// event buffer this frame fills.
void game_update(MapGame *game, double t, Buffer<double> *events);

// Lays out level (0..3; anything above lays out nothing) into an emptied object table.
void game_layout_level(MapGame *game, int level);

// The score for a held tap rate: 16 taps per second score 100 (as do readings within 3 % of
// 16, which a steady 16 gives); above that the score passes 100 and reads "cheater!".
double game_score(double rate);

// The outcome of the last game that reached the game-over screen.
struct GameResult {
    bool ended;           // no game has ended yet when false
    double score;         // as the game-over screen shows it
    double play_time_ms;
};
GameResult game_last_result();

// Asks the run to stop, as finished, once a game-over screen has been shown for ms; a negative
// value (the default) never does.
void game_end_run_after_game_over(double ms);

// Makes the game's clock the frame's time in every run, the live run without sound
// included, so that a run is repeatable from its frame times alone.
void game_set_clock_follows_frames(bool follows);

// The game's sound volume in percent (0..100; 100 leaves the sound as it is). game_set_volume
// sets it at once, for a run that has not started its sound; game_step_volume moves it by
// steps of 10 (negative: down), ramps the sound to it within a few milliseconds and shows the
// new value for a second in a corner of the picture.
void game_set_volume(int percent);
int game_volume();
void game_step_volume(int steps);

// What a key event stands for by the key binding table (game/key_bindings.h): a game input
// (0..6) or a volume step (KeyRole), with *down and the key's name in *key_name (null when the
// event names no key); -1 for a key bound to nothing and for any other event.
int game_input_of_key_event(const Event *event, bool *down, const char **key_name = nullptr);

// Told of every frame the game draws, after it, with its time and the inputs the game took
// from the queue before it, in order: where a recorder journals them and a replay checks them.
typedef void (*GameFrameObserver)(double time_ms, const GameInputEvent *taken, int count);
enum { GAME_FRAME_OBSERVERS = 4 };
// Adding an observer twice changes nothing; false when all slots are taken.
bool game_add_frame_observer(GameFrameObserver observer);
void game_remove_frame_observer(GameFrameObserver observer);
// A checksum of the game's state and of the main thread's random numbers: equal in two runs
// that will play on alike from the same keys and times.
uint64_t game_state_checksum();

// Keeps the scores: asked for the best earlier score when a game reaches its game-over
// screen, which shows it under the time, then told of the game.
class GameScoreKeeper {
public:
    virtual ~GameScoreKeeper() = default;
    // False when there is no earlier game that counts.
    virtual bool best_earlier(double *score) = 0;
    // Whether this run's games count towards the best (a replayed or autoplayed one does not):
    // only such a game beating the best earlier is "new best!".
    virtual bool counts_towards_best() { return true; }
    virtual void game_over(const GameResult &result) = 0;
};
// Null (the default) for none; the keeper must outlive the run.
void game_set_score_keeper(GameScoreKeeper *keeper);
