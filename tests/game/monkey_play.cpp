// The monkey's rig, its random hand on the keyboard, the checks it makes after every frame and
// the autoplayer's finish.
#include "monkey_play.h"

#include "core/random.h"
#include "game/autoplay.h"
#include "game/game.h"
#include "game/world.h"
#include "scripting/dictionary.h"
#include "video/kgo.h"

#include "support/log_capture.h"

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

namespace {

// Simulated time moves 20 ms per loop pass whatever the wall clock does, so a 60 000 ms random
// phase is 3000 frames.
const double FRAME_MS = 20;
// Nothing is read back from the picture, so a small one is drawn: the same calls, fewer
// pixels to fill, more seeds in the time.
const int WINDOW_WIDTH = 200;
const int WINDOW_HEIGHT = 150;

// The room each level lays its objects out in; the levels' rooms are sealed by walls.
const int LEVEL_ROOMS[GAME_LEVEL_COUNT][2] = {{0, 14}, {0, 12}, {0, 10}, {4, 1}};

// The keys the monkey plays: the game's seven and one it does not know. Each is held and left
// for random times within its range (ms), so arrows are held long, taps and dashes are short,
// and escape comes seldom.
struct MonkeyKey {
    // The key's name, sent as the key event's name atom.
    const char *name;
    // How long a press lasts, in ms, drawn uniformly from this range by play's between().
    double hold_min, hold_max;
    // How long the key stays up before its next press, in ms. A key's first press also waits for
    // one of these, so escape first comes between 5 and 40 s in.
    double rest_min, rest_max;
};
// The index of each entry is the index into play's held[] and next_change_ms[], so the order here
// sets which random draws each key gets.
const MonkeyKey KEYS[] = {
    {"left", 0, 1500, 0, 2500},          {"right", 0, 1500, 0, 2500},
    {"up", 0, 1500, 0, 2500},            {"down", 0, 1500, 0, 2500},
    {"left-control", 0, 250, 0, 2000},   {"left-alt", 0, 150, 100, 3000},
    {"escape", 0, 200, 5000, 40000},     {"space", 0, 300, 1000, 10000},
};
// The number of entries in KEYS, eight here.
const int KEY_COUNT = int(sizeof KEYS / sizeof KEYS[0]);

// The process's standard output diverted to a file while a seed plays, so that the lines the
// buffers print when they overflow or run out of memory are seen the frame they appear.
class StdoutWatch {
public:
    // Flushing first sends anything still buffered to the real stdout before fd 1 is pointed at
    // the temporary file. If tmpfile or dup fails, nothing is redirected.
    StdoutWatch()
    {
        fflush(stdout);
        // Output written through fd 1 after the dup2 goes to this file's open description, so
        // fresh() can read it back by size and offset.
        file_ = tmpfile();
        saved_ = dup(1);
        if (file_ && saved_ >= 0)
            dup2(fileno(file_), 1);
    }

    // Flushes, puts the saved descriptor back on fd 1, then copies the whole file from its start
    // to the restored stdout.
    ~StdoutWatch()
    {
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, 1);
            close(saved_);
        }
        // What the game printed belongs in the test's log all the same.
        if (file_) {
            rewind(file_);
            char buffer[4096];
            size_t n;
            // Copies in 4096-byte chunks until fread returns nothing.
            while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0)
                fwrite(buffer, 1, n, stdout);
            fclose(file_);
        }
    }

    StdoutWatch(const StdoutWatch &) = delete;
    StdoutWatch &operator=(const StdoutWatch &) = delete;

    // What was printed since the last call.
    std::string fresh()
    {
        // Without a file nothing was diverted, so there is nothing new to report.
        if (!file_)
            return "";
        fflush(stdout);
        struct stat st = {};
        // Nothing new when the file has not grown past what was already returned.
        if (fstat(fileno(file_), &st) != 0 || st.st_size <= seen_)
            return "";
        std::string text(size_t(st.st_size - seen_), '\0');
        // pread reads at an explicit offset, so only the bytes past seen_ come back. For example,
        // with 120 bytes written and seen_ at 100, it returns the last 20 and seen_ becomes 120.
        const ssize_t n = pread(fileno(file_), &text[0], text.size(), seen_);
        // On a failed read the text is empty and seen_ does not move, so the same bytes are tried
        // again next call.
        text.resize(n > 0 ? size_t(n) : 0);
        seen_ += off_t(text.size());
        return text;
    }

private:
    FILE *file_ = nullptr;
    int saved_ = -1;
    off_t seen_ = 0;
};

// An environment variable set (or left as it is, for a null value) for a while; what the
// process had is put back when it goes.
class ScopedVariable {
public:
    // A null value leaves changed_ false, so the destructor leaves the variable alone. name_ keeps
    // only the pointer, so the name must outlive the object.
    ScopedVariable(const char *name, const char *value) : name_(name)
    {
        if (!value)
            return;
        const char *before = getenv(name);
        // had_ tells the destructor to restore before_ rather than unset the variable.
        had_ = before != nullptr;
        before_ = before ? before : "";
        changed_ = true;
        setenv(name, value, 1);
    }
    ~ScopedVariable()
    {
        if (!changed_)
            return;
        if (had_)
            setenv(name_, before_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name_;
    std::string before_;
    bool had_ = false;
    bool changed_ = false;
};

// False when either coordinate is NaN or infinite.
bool finite(WorldVec v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}

std::string where(WorldVec v)
{
    std::ostringstream out;
    out << "(" << v.x << ", " << v.y << ")";
    return out.str();
}

// Rounds each coordinate to the nearest integer to get its room. x = 0.49 gives 0, x = -0.5 gives
// floor(0.0) = 0, and x = -0.51 gives -1.
bool in_room(WorldVec p, const int room[2])
{
    return std::floor(double(p.x) + 0.5) == room[0] && std::floor(double(p.y) + 0.5) == room[1];
}

bool on_floor(const MapGame *game, WorldVec p)
{
    // Neighbour 4 is the room holding the point itself. A point off the map, or one in a wall
    // room, is not on the floor.
    const MapQuery query = map_query(&game->map, p.x, p.y);
    return query.status == MAP_QUERY_VALID && map_room_is_floor(query.neighbours[4]);
}

bool carried_by_an_agent(const MapGame *game, int index)
{
    // Checks every active slot of every agent record; agent_carried_slot gives the object index
    // the slot carries, compared with index.
    for (const agent_record &record : game->agents)
        for (int i = 0; i < AGENT_SLOTS; ++i)
            if (record.active[i] && agent_carried_slot(game, &record, i) == index)
                return true;
    return false;
}

// The object table as a level laid it out; afterwards objects may only go, and only the
// carried ones may move.
struct Layout {
    // Stays -1 until take() first runs.
    int32_t level = -1;
    // These arrays use the flat object index, group * OBJECT_SLOTS_PER_GROUP + slot, the same
    // index check_frame and standing use.
    bool used[OBJECT_SLOT_COUNT] = {};
    int32_t kind[OBJECT_SLOT_COUNT] = {};
    WorldVec position[OBJECT_SLOT_COUNT] = {};

    void take(const MapGame *game)
    {
        level = game->level;
        for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
            const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
            const int k = index % OBJECT_SLOTS_PER_GROUP;
            used[index] = group.used[k] != 0;
            kind[index] = group.kind[k];
            position[index] = group.position[k];
        }
    }
};

// The first thing wrong with the game after a frame; empty when nothing is.
std::string check_frame(const MapGame *game, const Layout &layout)
{
    // The stream holds an agent's or object's prefix while it is checked, and is emptied after
    // each one passes so prefixes do not pile up.
    std::ostringstream fault;
    const MapGame::avatar_t &a = game->avatar;
    // Avatar motion is checked first; a non-finite value there ends the check before any map query
    // uses the position.
    if (!finite(a.position) || !finite(a.velocity) || !finite(a.acceleration) || !finite(a.previous_acceleration))
        return "the avatar's motion is not a number: at " + where(a.position) + ", velocity " + where(a.velocity);
    if (!finite(game->map_offset))
        return "the camera is at " + where(game->map_offset);
    if (!std::isfinite(game->play_time_ms))
        return "the play time is not a number";

    int active_agents = 0;
    for (int r = 0; r < AGENT_RECORD_COUNT; ++r) {
        const agent_record &record = game->agents[r];
        for (int i = 0; i < AGENT_SLOTS; ++i) {
            if (!record.active[i])
                continue;
            ++active_agents;
            const MapGame::agent_body_t &body = record.body[i];
            fault << "agent " << r << "." << i << " ";
            if (!finite(body.position) || !finite(body.velocity) || !finite(record.force[i]))
                return fault.str() + "has no number in its motion, at " + where(body.position);
            // Every plan of this game is one node that is overwritten in place.
            if (record.plan[i] && record.plan[i]->next != record.plan[i])
                return fault.str() + "has a plan longer than one node";
            // Only the third level, index 2, may have active agents, and they must stay in its
            // room at (0, 10).
            if (game->level != 2)
                return fault.str() + "is active outside level 2";
            if (!in_room(body.position, LEVEL_ROOMS[2]))
                return fault.str() + "has left its room for " + where(body.position);
            fault.str("");
        }
    }
    // Counted across all records, so any sixth active agent anywhere is a fault.
    if (active_agents > 5)
        return std::to_string(active_agents) + " agents are active; level 2 has five";

    for (int k = 0; k < 2; ++k) {
        const Buffer<double> &events = game->sound.sound_events[k];
        // A used count above capacity means a sound event buffer was written past its end.
        if (events.used > events.capacity)
            return "sound event buffer " + std::to_string(k) + " holds " + std::to_string(events.used) + " of " +
                   std::to_string(events.capacity);
    }

    // The avatar and object checks apply only while playing, the only screen for which the layout
    // is taken.
    if (game->state != GAME_SCREEN_PLAYING)
        return "";
    if (!a.present)
        return "the avatar is absent while playing";
    if (!on_floor(game, a.position))
        return "the avatar is in a wall at " + where(a.position);

    for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        if (!group.used[k])
            continue;
        fault << "object " << index << " (kind " << group.kind[k] << ", level " << game->level << ") ";
        if (!finite(group.position[k]))
            return fault.str() + "is at " + where(group.position[k]);
        // A slot that was free at layout time, or now holds another kind, holds an object that was
        // added after the layout.
        if (!layout.used[index] || layout.kind[index] != group.kind[k])
            return fault.str() + "appeared after the level was laid out";
        const bool carried = carried_by_an_agent(game, index);
        // Exact comparison: an object nobody carries must not move by any amount.
        if (!carried && (group.position[k].x != layout.position[index].x || group.position[k].y != layout.position[index].y))
            return fault.str() + "moved from " + where(layout.position[index]) + " to " + where(group.position[k]) +
                   " with nobody carrying it";
        const bool collectable = group.kind[k] == OBJECT_PICKUP || group.kind[k] == OBJECT_DASH_PICKUP ||
                                 group.kind[k] == OBJECT_CHARGER;
        // Only pickups, dash pickups and chargers must stay in the level's room. The level range
        // check keeps the LEVEL_ROOMS index in bounds.
        if (collectable && game->level >= 0 && game->level < GAME_LEVEL_COUNT &&
            !in_room(group.position[k], LEVEL_ROOMS[game->level]))
            return fault.str() + "has left the level's room for " + where(group.position[k]);
        fault.str("");
    }
    return "";
}

// Where the game stands, for a seed the autoplayer could not finish.
std::string standing(const MapGame *game)
{
    const MapGame::avatar_t &a = game->avatar;
    std::ostringstream text;
    text << "the avatar is at " << where(a.position) << ", mode " << a.mode
         << (a.teleported ? ", on the portal it arrived at" : "") << (a.may_charge ? ", may charge" : "")
         << (game->challenge_active ? ", in the challenge" : "") << "; left:";
    int left = 0;
    for (int index = 0; index < OBJECT_SLOT_COUNT; ++index) {
        const MapGame::object_group_t &group = game->objects[index / OBJECT_SLOTS_PER_GROUP];
        const int k = index % OBJECT_SLOTS_PER_GROUP;
        // Portals are left out, since they remain after a level is cleared.
        if (group.used[k] && group.kind[k] != OBJECT_PORTAL) {
            text << " kind " << group.kind[k] << " at " << where(group.position[k]);
            ++left;
        }
    }
    if (left == 0)
        text << " nothing";
    return text.str();
}

Atom *atom(const char *name)
{
    // Gets the dictionary's atom for the name, used for the key event's direction and key
    // elements.
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

}  // namespace

MonkeyRig::MonkeyRig(bool rasterize)
{
    // Set before the window opens, so the video driver is chosen at kgo_open.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    {
        // Mesa reads these when the context is made. Without a rasterizer its no-op driver would
        // still hand every draw to a thread of its own, copying the vertex arrays there first.
        ScopedVariable no_pixels("GALLIUM_NOOP", rasterize ? nullptr : "1");
        ScopedVariable no_thread("GALLIUM_THREAD", rasterize ? nullptr : "0");
        // The inner block ends right after kgo_open, so the Gallium variables are put back once
        // the context is made. With rasterize they are never changed.
        opened_ = kgo_open("sdlgl", "monkey", WINDOW_WIDTH, WINDOW_HEIGHT) == 1;
    }
    if (!opened_) {
        // A non-empty problem_ makes every play() return it as the fault without running.
        problem_ = "no offscreen OpenGL window";
        return;
    }
    const GLubyte *name = glGetString(GL_RENDERER);
    renderer_ = name ? reinterpret_cast<const char *>(name) : "(unnamed)";
    Demo *demo = demo_get();
    // Sound is turned off and disk mode turned on for the whole rig; the destructor turns both off
    // again.
    demo->no_sound = 1;
    demo->disk_mode = 1;
    demo->set_audio_effect(demo, GameAudioEffect_new(nullptr));
    demo->set_video_effect(demo, GameVideoEffect_new(nullptr));
    keys_ = game_key_filter_new();
    aux_ = EventListener_new(nullptr);
    if (!demo->audio_effect || !demo->video_effect || !keys_ || !aux_) {
        problem_ = "couldn't make the game's effects and listeners";
        return;
    }
    // The key filter listens to the demo's events, and keys dispatched through aux_ reach it.
    demo->listeners.add_child(&demo->listeners, keys_);
    // Keys come in where the keyboard's listener puts them.
    demo->attach_aux_input(demo, aux_);
}

// Undoes the constructor in reverse. aux_ is detached only if it is still the demo's aux input,
// each effect is unset before it is retired, and the window is closed only if it opened.
MonkeyRig::~MonkeyRig()
{
    Demo *demo = demo_get();
    if (aux_) {
        if (demo->aux_input == aux_) {
            demo->attach_aux_input(demo, nullptr);
            aux_->remove_child(aux_, &demo->catch_all);
        }
        object_retire(aux_);
    }
    if (keys_) {
        demo->listeners.remove_child(&demo->listeners, keys_);
        object_retire(keys_->target);
        object_retire(keys_);
    }
    if (CoreEffect *video = demo->video_effect) {
        demo->set_video_effect(demo, nullptr);
        object_retire(video);
    }
    if (CoreEffect *audio = demo->audio_effect) {
        demo->set_audio_effect(demo, nullptr);
        object_retire(audio);
    }
    demo->no_sound = 0;
    demo->disk_mode = 0;
    if (opened_)
        kgo_close();
}

// One seed's run: random keys until random_ms, then the autoplayer until game over, a fault, or
// autoplay_limit_ms after the switch. The seed feeds both the game's random_seed and the key
// generator.
MonkeyOutcome MonkeyRig::play(uint32_t seed, double random_ms, double autoplay_limit_ms)
{
    MonkeyOutcome outcome;
    if (!problem_.empty()) {
        outcome.fault = problem_;
        return outcome;
    }
    Demo *demo = demo_get();
    CoreEffect *video = demo->video_effect;
    EventListener *aux = aux_;
    random_seed(seed);
    if (video->open(video) != 1) {
        outcome.fault = "the video effect did not open";
        return outcome;
    }
    video->configure(video, nullptr);
    MapGame *game = the_game.load();
    // A map width below 1 means no map was loaded. The video effect opened above is closed before
    // returning.
    if (!game || game->map.width < 1) {
        video->close(video);
        outcome.fault = "no game, or no map (tests run from the source root, where data/map2.png lives)";
        return outcome;
    }

    std::mt19937 hand(seed);
    // Uniform in [lo, hi) from 32 random bits. With lo 0, hi 1500 and a draw of 0.5, the result is
    // 750.
    auto between = [&hand](double lo, double hi) { return lo + (hi - lo) * std::generate_canonical<double, 32>(hand); };
    bool held[KEY_COUNT] = {};
    double next_change_ms[KEY_COUNT];
    for (int k = 0; k < KEY_COUNT; ++k)
        next_change_ms[k] = between(KEYS[k].rest_min, KEYS[k].rest_max);
    // Builds a key event with the direction in element 1, the key name in element 2 and 0 in
    // element 3, dispatches it through aux, and records the key's new state in held[].
    auto send = [&](int k, bool down) {
        Event event = {};
        KeyEvent_new(&event);
        event.elements[1] = event_element_atom(atom(down ? "down" : "up"));
        event.elements[2] = event_element_atom(atom(KEYS[k].name));
        event.elements[3] = event_element_integer(0);
        aux->dispatch(aux, &event);
        event_release(&event);
        object_retire(&event);
        held[k] = down;
    };

    Layout layout;
    // Starting from NONE means a game-over screen already showing on the first autoplayed frame
    // still ends the run.
    int32_t last_state = GAME_SCREEN_NONE;
    bool autoplaying = false;
    double takeover_ms = 0;
    {
        StdoutWatch printed;
        LogCapture logged;
        size_t log_seen = 0;
        for (double t = 0;; t += FRAME_MS) {
            // Every held key is released before the autoplayer is installed, so it does not start
            // with keys stuck down.
            if (!autoplaying && t >= random_ms) {
                for (int k = 0; k < KEY_COUNT; ++k)
                    if (held[k])
                        send(k, false);
                autoplay_install(demo);
                autoplaying = true;
                takeover_ms = t;
            }
            if (!autoplaying) {
                // Every change due by this frame, each key in turn; a short hold can come and go
                // between two frames.
                for (int k = 0; k < KEY_COUNT; ++k)
                    while (next_change_ms[k] <= t) {
                        send(k, !held[k]);
                        next_change_ms[k] += held[k] ? between(KEYS[k].hold_min, KEYS[k].hold_max)
                                                     : between(KEYS[k].rest_min, KEYS[k].rest_max);
                    }
            }
            // Taken before the frame so that screen and level changes can be detected after it.
            const int32_t level_before = game->level;
            const int32_t state_before = game->state;
            demo_before_frame(demo, t);
            video->compute(video, nullptr, t);
            ++outcome.frames;

            std::ostringstream at;
            at << "at " << t << " ms (" << (autoplaying ? "autoplayer" : "random keys") << ", screen " << game->state
               << ", level " << game->level << "): ";
            // Every check reads through this pointer, so a replaced record ends the run.
            if (the_game.load() != game) {
                outcome.fault = at.str() + "the game record was replaced";
                break;
            }
            // The layout is taken again whenever play begins or the level changes during play,
            // since each level lays out its objects anew.
            if (game->state == GAME_SCREEN_PLAYING && (state_before != GAME_SCREEN_PLAYING || game->level != level_before))
                layout.take(game);
            // Counts press-start to get-ready changes in the random phase only.
            if (!autoplaying && state_before == GAME_SCREEN_PRESS_START && game->state == GAME_SCREEN_GET_READY)
                ++outcome.games_started;
            if (!autoplaying && game->state == GAME_SCREEN_PLAYING && game->level > outcome.furthest_level)
                outcome.furthest_level = game->level;

            // Only the first fault counts: the frame checks come first, then an alarm word in new
            // stdout output, then any new log text.
            std::string fault = check_frame(game, layout);
            const std::string out = printed.fresh();
            for (const char *alarm : {"overflow", "Out of memory", "out of range"})
                if (fault.empty() && out.find(alarm) != std::string::npos)
                    fault = "printed: " + out;
            const std::string log = logged.text();
            if (fault.empty() && log.size() > log_seen)
                fault = "logged: " + log.substr(log_seen);
            // Log text seen this frame is not reported again on a later frame.
            log_seen = log.size();
            if (!fault.empty()) {
                outcome.fault = at.str() + fault;
                break;
            }

            // The first game-over screen after the takeover ends the run, timed from the switch.
            if (autoplaying && game->state == GAME_SCREEN_GAME_OVER && last_state != GAME_SCREEN_GAME_OVER) {
                outcome.game_over_after_ms = t - takeover_ms;
                break;
            }
            last_state = game->state;
            if (autoplaying && t - takeover_ms > autoplay_limit_ms) {
                outcome.fault = at.str() + "the autoplayer did not reach the game-over screen in " +
                                std::to_string(int(autoplay_limit_ms / 1000)) + " s; " + standing(game);
                break;
            }
        }
    }
    // Runs after the StdoutWatch and LogCapture are gone. Keys still held are those of a run that
    // stopped before the switch.
    autoplay_uninstall();
    for (int k = 0; k < KEY_COUNT; ++k)
        if (held[k])
            send(k, false);
    video->close(video);
    return outcome;
}

std::string monkey_summary(uint32_t seed, const MonkeyOutcome &outcome)
{
    std::ostringstream line;
    // The furthest level is printed counting from 1.
    line << "monkey seed " << seed << ": " << outcome.frames << " frames, " << outcome.games_started
         << " games started at random, furthest level " << outcome.furthest_level + 1;
    // Only a non-negative game_over_after_ms is printed, since it is set only when the game-over
    // screen was reached.
    if (outcome.game_over_after_ms >= 0)
        line << ", game over " << outcome.game_over_after_ms / 1000 << " s after the autoplayer took over";
    if (!outcome.fault.empty())
        line << "; FAULT " << outcome.fault;
    return line.str();
}
