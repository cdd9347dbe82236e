// The game's hooks into the framework, its clock and inputs, and the flow of one run: the
// screens, the levels, the tapping challenge and the score.
#include "game/game.h"

#include "core/log.h"
#include "core/timer.h"
#include "game/agents.h"
#include "game/held_picture.h"
#include "game/hud_text.h"
#include "game/key_bindings.h"
#include "game/world.h"
#include "game/world_draw.h"
#include "host/run_pause.h"
#include "host/stop_request.h"
#include "scripting/dictionary.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_PUMO_GAME);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_PUMO_GAME);

std::atomic<MapGame *> the_game{nullptr};

namespace {

// Written by the audio configure hook before the stream starts, read on both threads.
std::atomic<double> sample_rate{44100.0};
// The time the latest video frame was drawn for: the game's clock in a disk run, and in a live
// run with sound, where it is the audio driver's playback clock.
std::atomic<double> frame_time_ms{0.0};

// The last game that reached its game-over screen, and when; for the program's report and
// for runs that end once that screen has been shown long enough.
GameResult last_result = {false, 0.0, 0.0};
double game_over_entered_ms = 0;
double end_run_after_game_over_ms = -1;
bool clock_follows_frames = false;
GameFrameObserver frame_observers[GAME_FRAME_OBSERVERS] = {};
GameScoreKeeper *score_keeper = nullptr;
// The best earlier score the game-over screen shows, read when it appeared.
bool best_shown = false;
double best_shown_score = 0;
bool new_best_shown = false;

// The inputs the game has taken since its last frame, journaled with that frame; and, while a
// replay is followed, the picture its frames leave for the render frames between them.
std::vector<GameInputEvent> taken_inputs;
HeldPicture held_picture;
// The pause has its picture: the frame drawn as it began, kept and shown under "paused".
bool pause_pictured = false;

// The volume: the gain the player asked for, and the one the sound has reached, which the
// audio thread moves to the asked one over VOLUME_RAMP_MS so that a step makes no click.
std::atomic<float> volume_target{1.0f};
std::atomic<float> volume_applied{1.0f};
std::atomic<int> volume_percent{100};
const double VOLUME_RAMP_MS = 5;
// The game's clock when a key last changed the volume, which then shows for VOLUME_SHOWN_MS.
double volume_changed_ms = -1;
const double VOLUME_SHOWN_MS = 1000;

const double TITLE_MS = 1000;
const double GET_READY_MS = 1000;
const double GAME_OVER_MS = 1000;
const double AFTER_GAME_MS = 5000;
const double ANNOUNCEMENT_MS = 2000;
const double TAPPING_MS = 10000;
// After the tapping the frozen world is let go on the next frame: this counts from the
// start of the tapping phase, which lies more than this far back by then.
const double CHALLENGE_RELEASE_MS = 3000;
const double HELD_RATE_REFRESH_MS = 1000;
// The tap rate is read from the taps of the last two seconds, and counts towards the score
// once those span a second and a half: long enough that the rounding of each tap's time to
// its frame (up to 40 ms) moves the reading by less than 3 %.
const double TAP_WINDOW_MS = 2000;
const double TAP_SUSTAINED_MS = 1500;
// A steady sixteen taps a second is read within this of 16; such readings score 100.
const double TOP_RATE = 16;
const double TOP_RATE_TOLERANCE = 0.03;
// A rate counts towards the score once every reading of this long reached it. A person's taps
// wander (a fifth either way from one to the next is usual), and the readings of a two-second
// window with them; the best of many short readings would pick the luckiest stretch, while
// the lowest over two and a half seconds stays within the band above for such tapping.
constexpr double SUSTAIN_MS = 2500;
constexpr double SUSTAIN_SLOT_MS = 50;
static_assert(SUSTAIN_MS / SUSTAIN_SLOT_MS < MapGame::SUSTAIN_SLOTS, "the slots cover the time held");
const float RING_RADIUS = 0.25f;

void request_state(MapGame *game, int32_t state)
{
    game->next_state = state;
    game->state_change = 1;
}

void set_screen_projection()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1, 1, -1, 1, -1, 10);
    glMatrixMode(GL_MODELVIEW);
}

void clear_colour(float r, float g, float b)
{
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

WorldVec on_ring(float x, float y)
{
    const WorldVec u = random_unit_vector();
    return {x + RING_RADIUS * u.x, y + RING_RADIUS * u.y};
}

// The press of the action key that starts a game: everything of the last one is let go.
void game_start(MapGame *game)
{
    game->play_time_ms = 0;
    game->level_start_ms = 0;
    game->level = 0;
    game->next_level = 0;
    game->level_pending = 1;
    avatar_reset(game);
    game->map_offset = {0, 0};
    for (agent_record &record : game->agents)
        agents_reset(&record);
    objects_clear(game);
    game->challenge_active = 0;
    game->initialised = 1;
}

void record_tap(MapGame *game)
{
    const double now = game->challenge_now_ms;
    if (game->tap_count >= 1) {
        const double interval = now - game->last_tap_ms;
        if (game->tap_count >= 2)
            game->two_interval_ms = game->last_interval_ms + interval;
        game->last_interval_ms = interval;
    }
    ++game->tap_count;
    game->last_tap_ms = now;

    if (game->tap_window_count == MapGame::TAP_WINDOW_CAPACITY) {
        std::copy(game->tap_window + 1, game->tap_window + MapGame::TAP_WINDOW_CAPACITY, game->tap_window);
        --game->tap_window_count;
    }
    game->tap_window[game->tap_window_count++] = now;
}

// Lets go of the taps that have left the window.
void trim_tap_window(MapGame *game, double now)
{
    int gone = 0;
    while (gone < game->tap_window_count && game->tap_window[gone] <= now - TAP_WINDOW_MS)
        ++gone;
    std::copy(game->tap_window + gone, game->tap_window + game->tap_window_count, game->tap_window);
    game->tap_window_count -= gone;
}

// The readings stopped counting: what follows is held anew.
void sustain_break(MapGame *game)
{
    game->sustained_since_ms = -1;
    std::fill(std::begin(game->sustain_slot), std::end(game->sustain_slot), -1);
}

// Takes a counting reading at challenge time e; once the readings have been unbroken for
// SUSTAIN_MS, the lowest of that time is a rate the player kept up.
void sustain_reading(MapGame *game, double rate, double e)
{
    if (game->sustained_since_ms < 0)
        game->sustained_since_ms = e;
    const int32_t slot = int32_t(std::floor(e / SUSTAIN_SLOT_MS));
    const int index = slot % MapGame::SUSTAIN_SLOTS;
    if (game->sustain_slot[index] != slot) {
        game->sustain_slot[index] = slot;
        game->sustain_low[index] = rate;
    } else {
        game->sustain_low[index] = std::min(game->sustain_low[index], rate);
    }
    if (e - game->sustained_since_ms < SUSTAIN_MS)
        return;
    const int32_t first = slot - int32_t(SUSTAIN_MS / SUSTAIN_SLOT_MS);
    double lowest = rate;
    for (int i = 0; i < MapGame::SUSTAIN_SLOTS; ++i)
        if (game->sustain_slot[i] >= first && game->sustain_slot[i] <= slot)
            lowest = std::min(lowest, game->sustain_low[i]);
    game->sustained_rate = std::max(game->sustained_rate, lowest);
}

void challenge_start(MapGame *game)
{
    game->challenge_active = 1;
    game->challenge_over = 0;
    game->tap_count = 0;
    game->challenge_now_ms = 0;
    game->last_tap_ms = 0;
    game->last_interval_ms = 0;
    game->two_interval_ms = 0;
    game->best_rate = 0;
    game->score_rate = 0;
    game->held_rate = 0;
    game->held_at_ms = 0;
    game->tap_window_count = 0;
    sustain_break(game);
    game->sustained_rate = 0;
    game->challenge_phase = 1;
    game->challenge_start_ms = game->play_time_ms;
}

void free_chargers(MapGame *game)
{
    for (MapGame::object_group_t &group : game->objects)
        for (int k = 0; k < OBJECT_SLOTS_PER_GROUP; ++k)
            if (group.used[k] && group.kind[k] == OBJECT_CHARGER)
                group.used[k] = 0;
}

void challenge_run(MapGame *game)
{
    const double e = game->play_time_ms - game->challenge_start_ms;
    if (game->challenge_over) {
        if (e > CHALLENGE_RELEASE_MS) {
            game->challenge_active = 0;
            avatar_request_mode(game, AVATAR_WALK);
            free_chargers(game);
        }
        return;
    }
    if (game->challenge_phase == 1) {
        if (e <= ANNOUNCEMENT_MS) {
            draw_text("beat zolbarine!", 0, 0, TEXT_ALIGN_CENTRE);
            draw_text("challenge: 10 seconds", 0, -0.22f, TEXT_ALIGN_CENTRE);
        } else {
            game->challenge_phase = 2;
            game->challenge_start_ms = game->play_time_ms;
        }
        return;
    }

    // The taps that came since the last frame bear its time, as the key pump saw it.
    const double taps_stamped_at = game->challenge_now_ms;
    game->challenge_now_ms = e;
    draw_text("beat zolbarine!", 0, 0, TEXT_ALIGN_CENTRE);
    draw_text("press! press! press!", 0, -0.11f, TEXT_ALIGN_CENTRE);
    draw_text("STARTED !!!", 0, -0.22f, TEXT_ALIGN_CENTRE);
    trim_tap_window(game, e);
    if (game->last_interval_ms > 0 && game->two_interval_ms > 0) {
        const double rate = tap_rate(game->tap_window, game->tap_window_count, e);
        // A reading over a short train of taps is shown but counts for nothing: one frame's
        // rounding of three taps' times would swing it by a third.
        const int n = game->tap_window_count;
        const bool sustained = n >= 3 && game->tap_window[n - 1] - game->tap_window[0] >= TAP_SUSTAINED_MS;
        if (sustained) {
            if (rate >= game->best_rate)
                game->best_rate = rate;
            // Compares a time with a rate: true at the first sample of a challenge (held_at_ms
            // is still 0), later in practice only through the second test.
            if (game->held_at_ms <= rate || game->held_at_ms + HELD_RATE_REFRESH_MS < e) {
                game->held_rate = rate;
                game->held_at_ms = e;
            }
            if (game->held_rate > game->score_rate)
                game->score_rate = game->held_rate;
            // Read as of the taps' own stamps: read at e, the wait since the last tap would
            // count up to one frame too long, and the lowest reading would fall short of a
            // steady rate by that much.
            sustain_reading(game, tap_rate(game->tap_window, n, std::max(taps_stamped_at, game->tap_window[n - 1])), e);
        } else if (n < 3) {
            // The player stopped long enough for the window to empty.
            sustain_break(game);
        }
        draw_number(-1, 0.75f, rate);
        draw_number(-0.59f, 0.75f, game->held_rate);
        draw_number(-0.19f, 0.75f, game->best_rate);
    } else {
        sustain_break(game);
    }
    if (e >= TAPPING_MS)
        game->challenge_over = 1;
}

// Says why an effect could not be made.
template <class Effect>
Effect *effect_or_null(Effect *effect)
{
    if (!effect)
        LOG_ERROR("couldn't allocate the game's effect.");
    return effect;
}

EventListener *key_handler()
{
    EventListener *listener = EventListener_new(nullptr);
    if (listener)
        listener->dispatch = game_key_listener;
    return listener;
}

}  // namespace

double game_sample_rate()
{
    return sample_rate.load(std::memory_order_relaxed);
}

bool game_waits_for_start()
{
    const MapGame *game = the_game.load();
    return game && (game->state == GAME_SCREEN_TITLE || game->state == GAME_SCREEN_PRESS_START);
}

double game_clock_ms()
{
    const Demo *demo = demo_get();
    // The time spent paused is no time of the game's.
    if (demo->no_sound && !demo->disk_mode && !clock_follows_frames)
        return timer_now_ms() - run_paused_ms();
    return frame_time_ms.load(std::memory_order_relaxed);
}

double tap_rate(const double *times, int n, double now_ms)
{
    if (n < 3)
        return 0;
    // The slope of the tap count over the taps' times, by least squares: every tap's time is
    // rounded to a frame, and the fit spreads that rounding over the whole train.
    double mean_t = 0;
    for (int i = 0; i < n; ++i)
        mean_t += times[i];
    mean_t /= n;
    const double mean_i = (n - 1) * 0.5;
    double covariance = 0, variance = 0;
    for (int i = 0; i < n; ++i) {
        covariance += (times[i] - mean_t) * (i - mean_i);
        variance += (times[i] - mean_t) * (times[i] - mean_t);
    }
    if (!(variance > 0))
        return 0;
    double rate = 1000 * covariance / variance;
    // Had a tap come just now, n intervals would span the train; none came, so the rate is
    // at most that, and it falls for as long as the player waits.
    const double span_to_now = now_ms - times[0];
    if (span_to_now > 0)
        rate = std::min(rate, 1000 * n / span_to_now);
    return rate;
}

GameResult game_last_result()
{
    return last_result;
}

void game_end_run_after_game_over(double ms)
{
    end_run_after_game_over_ms = ms;
}

void game_set_clock_follows_frames(bool follows)
{
    clock_follows_frames = follows;
}

bool game_add_frame_observer(GameFrameObserver observer)
{
    GameFrameObserver *free_slot = nullptr;
    for (GameFrameObserver &slot : frame_observers) {
        if (slot == observer)
            return true;
        if (!slot && !free_slot)
            free_slot = &slot;
    }
    if (!free_slot)
        return false;
    *free_slot = observer;
    return true;
}

void game_remove_frame_observer(GameFrameObserver observer)
{
    for (GameFrameObserver &slot : frame_observers)
        if (slot == observer)
            slot = nullptr;
}

void game_set_score_keeper(GameScoreKeeper *keeper)
{
    score_keeper = keeper;
}

double game_score(double rate)
{
    // Readings of a steady sixteen taps a second scatter around 16 by the rounding of tap
    // times to frames; they all score the promised 100. Beyond that band it is cheating.
    if (std::fabs(rate - TOP_RATE) <= TOP_RATE * TOP_RATE_TOLERANCE)
        rate = TOP_RATE;
    return double(float(6.25 * rate));
}

// ---------------------------------------------------------------------------------------
// Hooks

int game_video_open(CoreEffect *base)
{
    GameVideoEffect *effect = static_cast<GameVideoEffect *>(base);
    return effect->replaced_open(effect) == 0 ? 0 : 1;
}

void game_video_configure(CoreEffect *base, void *format)
{
    GameVideoEffect *effect = static_cast<GameVideoEffect *>(base);
    effect->replaced_configure(effect, format);
    game_create();
}

int game_video_close(CoreEffect *base)
{
    GameVideoEffect *effect = static_cast<GameVideoEffect *>(base);
    game_destroy();
    return effect->replaced_close(effect) != 0 ? 1 : 0;
}

namespace {

// Scales count stereo frames by the volume; a change of it is ramped, frame by frame.
void apply_volume(float *samples, int count, int rate)
{
    const float target = volume_target.load(std::memory_order_relaxed);
    float gain = volume_applied.load(std::memory_order_relaxed);
    if (gain == 1.0f && target == 1.0f)
        return;
    const float ramp_frames = float(std::max(1.0, VOLUME_RAMP_MS * 0.001 * (rate > 0 ? rate : 44100)));
    const float step = std::fabs(target - gain) / ramp_frames;
    for (int i = 0; i < count; ++i) {
        if (gain != target)
            gain = gain < target ? std::min(target, gain + step) : std::max(target, gain - step);
        samples[2 * i] *= gain;
        samples[2 * i + 1] *= gain;
    }
    volume_applied.store(gain, std::memory_order_relaxed);
}

float gain_of_percent(int percent)
{
    return float(percent) / 100.0f;
}

}  // namespace

void game_set_volume(int percent)
{
    percent = std::clamp(percent, 0, 100);
    volume_percent.store(percent, std::memory_order_relaxed);
    volume_target.store(gain_of_percent(percent), std::memory_order_relaxed);
    volume_applied.store(gain_of_percent(percent), std::memory_order_relaxed);
}

int game_volume()
{
    return volume_percent.load(std::memory_order_relaxed);
}

void game_step_volume(int steps)
{
    // Kept on the steps of 10, whatever the settings file started from.
    const int now = game_volume();
    const int stepped = steps > 0 ? (now / 10 + steps) * 10 : ((now + 9) / 10 + steps) * 10;
    const int percent = std::clamp(stepped, 0, 100);
    volume_percent.store(percent, std::memory_order_relaxed);
    volume_target.store(gain_of_percent(percent), std::memory_order_relaxed);
    volume_changed_ms = game_clock_ms();
}

int game_audio_open(CoreEffect *base)
{
    GameAudioEffect *effect = static_cast<GameAudioEffect *>(base);
    return effect->replaced_open(effect) == 0 ? 0 : 1;
}

void game_audio_configure(AudioEffect *base, int rate, int frames, int channels)
{
    GameAudioEffect *effect = static_cast<GameAudioEffect *>(base);
    effect->replaced_set_format(effect, rate, frames, channels);
    sample_rate.store(double(rate), std::memory_order_relaxed);
    if (MapGame *game = the_game.load(std::memory_order_acquire))
        game->sound.sample_rate.store(double(rate), std::memory_order_relaxed);
}

void game_audio_compute(AudioEffect *effect, AudioArea *part, double time_ms)
{
    // The clicks are written as interleaved stereo; any other layout would be overrun.
    if (effect->channels != 2) {
        LOG_ERROR("the game's sound needs 2 channels, not %d.", effect->channels);
        audio_effect_compute_silence(effect, part, time_ms);
    } else {
        MapGame *game = the_game.load(std::memory_order_acquire);
        float *samples = part->buffer + part->start * effect->channels;
        game_sound_synthesise(game ? &game->sound : nullptr, samples, part->count, time_ms);
        apply_volume(samples, part->count, effect->rate);
    }
}

GameAudioEffect *GameAudioEffect_new(GameAudioEffect *memory)
{
    GameAudioEffect *effect = effect_or_null(object_new(memory));
    if (!effect)
        return nullptr;
    AudioEffect_new(effect);
    effect->replaced_open = effect->open;
    effect->open = game_audio_open;
    effect->replaced_set_format = effect->set_format;
    effect->set_format = game_audio_configure;
    effect->compute_part = game_audio_compute;
    return effect;
}

GameVideoEffect *GameVideoEffect_new(GameVideoEffect *memory)
{
    GameVideoEffect *effect = effect_or_null(object_new(memory));
    if (!effect)
        return nullptr;
    OpenGLVideoEffect_new(effect);
    effect->replaced_open = effect->open;
    effect->open = game_video_open;
    effect->replaced_close = effect->close;
    effect->close = game_video_close;
    effect->compute = game_frame;
    effect->spare = nullptr;
    effect->replaced_configure = effect->configure;
    effect->configure = game_video_configure;
    return effect;
}

EventFilter *game_key_filter_new()
{
    EventFilter *filter = EventFilter_new(nullptr);
    EventListener *listener = key_handler();
    if (!filter || !listener) {
        LOG_ERROR("couldn't make the game's key filter.");
        if (filter)
            object_retire(filter);
        if (listener)
            object_retire(listener);
        return nullptr;
    }
    KeyEvent_new(&filter->signature);
    if (filter->signature.count < 4) {
        LOG_ERROR("couldn't make the game's key signature.");
        object_retire(listener);
        object_retire(filter);
        return nullptr;
    }
    Dictionary *d = dictionary_instance();
    EventElement *elements = filter->signature.elements;
    elements[1] = event_element_atom(d->new_atom(d, "?"));
    elements[2] = event_element_atom(d->new_atom(d, "?"));
    elements[3] = event_element_atom(d->new_atom(d, "*"));
    filter->target = listener;
    return filter;
}

int game_input_of_key_event(const Event *event, bool *down, const char **key_name)
{
    if (key_name)
        *key_name = nullptr;
    if (!event || event->count < 3 || !event->elements)
        return -1;
    Dictionary *d = dictionary_instance();
    const Atom *kind_atom = bytecode_kinds().atom;
    const EventElement &state = event->elements[1];
    const EventElement &name = event->elements[2];
    *down = state.kind == kind_atom && state.value == bytecode_word_of_atom(d->new_atom(d, "down"));
    if (name.kind != kind_atom || !name.value)
        return -1;
    const char *text = reinterpret_cast<const Atom *>(name.value)->name;
    if (key_name)
        *key_name = text;
    return key_bindings_role_of_key(text);
}

namespace {

// The Alt key held now, waiting for its release to act; null while none is. Any other key
// pressed meanwhile makes it a chord (Alt+Enter, Alt+Tab), which the game leaves alone.
const char *chord_key = nullptr;
bool chord_used = false;

void act_on_role(int role, bool down)
{
    if (role == KEY_ROLE_VOLUME_DOWN || role == KEY_ROLE_VOLUME_UP) {
        if (down)
            game_step_volume(role == KEY_ROLE_VOLUME_UP ? 1 : -1);
        return;
    }
    game_queue_input(GAME_SOURCE_PLAYER, role, down, game_clock_ms());
}

}  // namespace

void game_key_listener(EventListener *, Event *event)
{
    bool down = false;
    const char *key = nullptr;
    const int role = game_input_of_key_event(event, &down, &key);
    if (!key)
        return;
    // The pause is the run's, not the game's: never journaled, never a game input.
    if (game_is_pause_key(event)) {
        if (down)
            run_toggle_pause();
        return;
    }
    const bool is_chord_key = chord_key && !strcmp(key, chord_key);
    if (down && !is_chord_key && chord_key)
        chord_used = true;
    if (key_acts_on_release(key)) {
        if (down) {
            chord_key = key;
            chord_used = false;
            return;
        }
        if (!is_chord_key)
            return;  // its press came before the game listened, or with another Alt's
        const bool alone = !chord_used;
        chord_key = nullptr;
        if (alone && role >= 0) {
            act_on_role(role, true);
            act_on_role(role, false);
        }
        return;
    }
    if (role >= 0)
        act_on_role(role, down);
}

bool game_is_pause_key(const Event *event)
{
    if (!event || event->count < 4 || !event->elements)
        return false;
    Dictionary *d = dictionary_instance();
    const Atom *kind_atom = bytecode_kinds().atom;
    const EventElement &name = event->elements[2];
    const EventElement &character = event->elements[3];
    if (name.kind != kind_atom || name.value != bytecode_word_of_atom(d->new_atom(d, "char")))
        return false;
    return character.kind == bytecode_kinds().integer &&
           (character.value == bytecode_word_of_integer('p') || character.value == bytecode_word_of_integer('P'));
}

// ---------------------------------------------------------------------------------------
// Inputs

void game_input(int index, bool down)
{
    MapGame *game = the_game.load(std::memory_order_acquire);
    if (!game || index < 0 || index >= GAME_INPUT_COUNT)
        return;
    const int32_t state = game->state;

    MapGame::input_latches_t &latches = game->latches;
    if (state == GAME_SCREEN_TITLE || state == GAME_SCREEN_AFTER_GAME) {
        if (down) {
            latches.any_key = 1;
        } else if (latches.any_key) {
            latches.any_key = 0;
            request_state(game, state == GAME_SCREEN_TITLE ? GAME_SCREEN_PRESS_START : GAME_SCREEN_TITLE);
        }
    }

    if (state == GAME_SCREEN_PRESS_START && index == GAME_INPUT_ACTION) {
        if (down) {
            latches.start = 1;
        } else if (latches.start) {
            latches.start = 0;
            request_state(game, GAME_SCREEN_GET_READY);
            game_start(game);
        }
    }

    if (state != GAME_SCREEN_PLAYING)
        return;
    MapGame::avatar_t &avatar = game->avatar;
    if (game->challenge_active) {
        if (index != GAME_INPUT_ACTION)
            return;
        if (!down) {
            latches.tap = 0;
        } else if (!latches.tap) {
            latches.tap = 1;
            // The count starts with "STARTED !!!": a tap during the announcement is early.
            if (game->challenge_phase == 2 && !game->challenge_over)
                record_tap(game);
        }
        return;
    }
    switch (index) {
    case GAME_INPUT_LEFT:
        avatar.keys[MapGame::avatar_t::KEY_LEFT] = down;
        break;
    case GAME_INPUT_RIGHT:
        avatar.keys[MapGame::avatar_t::KEY_RIGHT] = down;
        break;
    case GAME_INPUT_UP:
        avatar.keys[MapGame::avatar_t::KEY_UP] = down;
        break;
    case GAME_INPUT_DOWN:
        avatar.keys[MapGame::avatar_t::KEY_DOWN] = down;
        break;
    case GAME_INPUT_ACTION:
        if (down && avatar.mode != AVATAR_CHARGE && avatar.may_charge)
            avatar_request_mode(game, AVATAR_CHARGE);
        break;
    case GAME_INPUT_DASH:
        if (down && avatar.mode != AVATAR_DASH)
            avatar_request_mode(game, AVATAR_DASH);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------
// The record

MapGame *game_create()
{
    // A second configure must not leak the first game.
    game_destroy();
    MapGame *game = new MapGame;
    game->sound.sample_rate.store(game_sample_rate(), std::memory_order_relaxed);
    world_load_map(game);
    game->state = GAME_SCREEN_NONE;
    request_state(game, GAME_SCREEN_TITLE);
    the_game.store(game, std::memory_order_release);
    return game;
}

void game_destroy()
{
    delete the_game.exchange(nullptr, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------
// Flow

void game_layout_level(MapGame *game, int level)
{
    switch (level) {
    case 0:
        place_pickups(game, 0, 14.25f, 1);
        break;
    case 1:
        place_pickups(game, 0, 12, 8);
        place_portals(game, 2);
        break;
    case 2:
        place_pickups(game, 0, 10, 5);
        for (int i = 0; i < 5; ++i)
            place_dash_pickup(game, on_ring(0, 10));
        agents_activate_level2(game);
        place_portals(game, 4);
        break;
    case 3:
        place_charger(game, on_ring(4, 1));
        place_portals(game, 6);
        break;
    default:
        break;
    }
}

void game_update(MapGame *game, double t, Buffer<double> *events)
{
    if (game->level_pending) {
        game->level_pending = 0;
        game->level = game->next_level;
        game->level_start_ms = game->play_time_ms;
        objects_clear(game);
        for (agent_record &record : game->agents)
            agents_reset(&record);
        game_layout_level(game, game->level);
    }

    if (objects_count(game, OBJECT_PICKUP) + objects_count(game, OBJECT_DASH_PICKUP) +
            objects_count(game, OBJECT_CHARGER) == 0) {
        game->level_pending = 1;
        game->next_level = game->level + 1;
    }

    const MapQuery query = world_query_avatar(game);

    if (!game->challenge_active) {
        avatar_control(game);
        if (game->avatar.mode == AVATAR_CHARGE)
            challenge_start(game);
    }
    avatar_accelerate(game);
    if (!game->challenge_active)
        for (agent_record &record : game->agents)
            agents_act(&record, game);
    world_advance(game, t);
    if (!game->challenge_active)
        world_collide(game, query);
    camera_follow(game);

    if (query.status == MAP_QUERY_VALID) {
        WorldView view;
        view.level = game->level;
        view.level_start_ms = game->level_start_ms;
        world_draw(game, t, events, query, view);
    }

    if (game->challenge_active) {
        set_screen_projection();
        glLoadIdentity();
        challenge_run(game);
    }
}

namespace {

// One frame of the game at time_ms: the screen state machine.
void draw_game_frame(double time_ms)
{
    frame_time_ms.store(time_ms, std::memory_order_relaxed);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    set_screen_projection();

    MapGame *game = the_game.load(std::memory_order_acquire);
    if (!game)
        return;

    const double now = game_clock_ms();
    if (game->state_change) {
        game->state_entered_ms = now;
        game->state = game->next_state;
        if (game->state == GAME_SCREEN_GAME_OVER) {
            last_result = {true, game_score(game->sustained_rate), game->play_time_ms};
            game_over_entered_ms = now;
            best_shown = score_keeper && score_keeper->best_earlier(&best_shown_score);
            // A score above 100 reads "cheater!": never a best.
            new_best_shown = best_shown && score_keeper->counts_towards_best() &&
                             last_result.score > best_shown_score && last_result.score <= 100;
            if (score_keeper)
                score_keeper->game_over(last_result);
        }
        game->sound.state_entered_ms.store(now, std::memory_order_release);
        game->state_change = 0;
    }
    const double t = now - game->state_entered_ms;
    if (end_run_after_game_over_ms >= 0 && last_result.ended &&
        now - game_over_entered_ms >= end_run_after_game_over_ms)
        run_request_stop(RUN_STOP_FINISHED);

    if (game->state == GAME_SCREEN_TITLE) {
        const float g = float(1 - 0.001 * t);
        clear_colour(1, g, g);
        if (t >= TITLE_MS)
            request_state(game, GAME_SCREEN_PRESS_START);
        draw_text("QX.5151", 0, 0, TEXT_ALIGN_CENTRE);
    }
    if (game->state == GAME_SCREEN_GAME_OVER && t > GAME_OVER_MS)
        request_state(game, GAME_SCREEN_AFTER_GAME);
    if (game->state == GAME_SCREEN_AFTER_GAME && t > AFTER_GAME_MS)
        request_state(game, GAME_SCREEN_TITLE);
    if (game->state == GAME_SCREEN_PRESS_START) {
        const float s = std::sin(float(t) * 3.141592f * 0.00101010101010101f);
        const float g = (1 - s * s) * (1 - s * s) * 0.39f;
        clear_colour(1, g, g);
        for (float shift : {0.0f, g * 0.009f}) {
            draw_text("QX.5151", shift, 0, TEXT_ALIGN_CENTRE);
            draw_text("press start.", shift, -0.09f, TEXT_ALIGN_CENTRE);
        }
    }
    if (game->state == GAME_SCREEN_GET_READY) {
        if (t > GET_READY_MS)
            request_state(game, GAME_SCREEN_PLAYING);
        clear_colour(0, 0, 0);
        game_sound_filling(&game->sound)->used = 0;
        game_sound_flip(&game->sound);
    }
    if (game->state == GAME_SCREEN_PLAYING) {
        clear_colour(0, 0, 0);
        // Filled, then handed over at once: the audio computed after this frame hears it.
        Buffer<double> *events = game_sound_filling(&game->sound);
        events->used = 0;
        game_update(game, t, events);
        game_sound_flip(&game->sound);
    }
    if ((game->state == GAME_SCREEN_GET_READY || game->state == GAME_SCREEN_PLAYING) &&
        game->level == GAME_LEVEL_COUNT)
        request_state(game, GAME_SCREEN_GAME_OVER);
    if (game->state == GAME_SCREEN_GAME_OVER || game->state == GAME_SCREEN_AFTER_GAME) {
        clear_colour(0, 1, 0);
        set_screen_projection();
        draw_text("game over!", 0, 0, TEXT_ALIGN_CENTRE);
        draw_text("your score: ", -1, -0.22f, TEXT_ALIGN_LEFT);
        draw_text("time: ", -1, -0.42f, TEXT_ALIGN_LEFT);
        draw_number(0.41f, -0.22f, game_score(game->sustained_rate));
        draw_number(0.41f, -0.42f, game->play_time_ms * 0.001);
        if (best_shown) {
            draw_text("best: ", -1, -0.62f, TEXT_ALIGN_LEFT);
            draw_number(0.41f, -0.62f, best_shown_score);
        }
        if (new_best_shown)
            draw_text("new best!", -1, -0.82f, TEXT_ALIGN_LEFT);
    }
    if (volume_changed_ms >= 0 && now >= volume_changed_ms && now - volume_changed_ms < VOLUME_SHOWN_MS) {
        char text[16];
        snprintf(text, sizeof text, "volume %d%%", game_volume());
        set_screen_projection();
        glLoadIdentity();
        // Beside the challenge's three numbers, its top just inside the picture.
        draw_text(text, 0.3f, 0.75f, TEXT_ALIGN_LEFT);
    }
}

// Acts on an input taken from the queue, which the next frame journals.
void take_input(const GameInputEvent &event)
{
    taken_inputs.push_back(event);
    game_input(event.input, event.down);
}

// Draws the frame at time_ms and tells the observers of it and of the inputs taken before it.
void run_frame(double time_ms)
{
    draw_game_frame(time_ms);
    for (GameFrameObserver observer : frame_observers)
        if (observer)
            observer(time_ms, taken_inputs.data(), int(taken_inputs.size()));
    taken_inputs.clear();
}

// A frame the loop asks for: everything queued since the last frame happened by the game's
// clock at this one, and is taken before it is drawn.
void run_live_frame(double time_ms)
{
    GameQueued queued;
    while (game_queue_take(game_clock_ms(), &queued))
        if (queued.kind == GameQueued::INPUT)
            take_input(queued.event);
    run_frame(time_ms);
}

}  // namespace

void game_frame(CoreEffect *, void *, double time_ms)
{
    GameQueued queued;
    if (run_paused()) {
        // An Alt held as the window lost the focus (Alt+Tab) chorded with a key the game never
        // saw: its release is no dash.
        chord_used = true;
        // The first paused frame is drawn as any other (at the time the pause began) and kept;
        // the later ones only show it again. A replay's last frame is kept already.
        if (!pause_pictured && game_queue_followed() != GAME_SOURCE_REPLAY) {
            run_live_frame(time_ms);
            held_picture.keep();
        } else {
            held_picture.show();
        }
        pause_pictured = true;
        set_screen_projection();
        glLoadIdentity();
        draw_text("paused", 0, 0, TEXT_ALIGN_CENTRE);
        return;
    }
    pause_pictured = false;
    if (game_queue_followed() != GAME_SOURCE_REPLAY) {
        run_live_frame(time_ms);
        return;
    }
    // A replay sets the game's frames: each recorded frame whose time has come runs at its own
    // time, after its inputs; a render frame between two recorded ones shows the last again.
    bool drawn = false, keep = false;
    while (game_queue_take(time_ms, &queued)) {
        if (queued.kind == GameQueued::INPUT) {
            take_input(queued.event);
            continue;
        }
        run_frame(queued.event.time_ms);
        drawn = true;
        keep = queued.keep_picture;
    }
    if (!drawn)
        held_picture.show();
    else if (keep)
        held_picture.keep();
}
