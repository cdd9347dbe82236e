// The recorder and the player: both sit in the compute slot of the game's video effect, the
// way the autoplayer does, so that adapters put around the effect later keep them.
#include "replay/replay_session.h"

#include "core/log.h"
#include "game/game.h"
#include "host/effect.h"
#include "input/event.h"
#include "input/event_listener.h"
#include "scripting/dictionary.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

LOG_DEFINE_CATEGORY(MOBR_QX_REPLAY);
LOG_DEFAULT_CATEGORY(MOBR_QX_REPLAY);

namespace {

// Takes over the slot that holds the effect's real compute (the saved one while muted) and
// returns what was in it.
EffectCompute wrap_compute(CoreEffect *effect, EffectCompute wrapper)
{
    AtomicSlot<EffectCompute> &slot = effect->muted && effect->saved_compute ? effect->saved_compute : effect->compute;
    const EffectCompute inner = slot;
    slot = wrapper;
    return inner;
}

// ---------------------------------------------------------------------------------------
// Recording

struct Recorder {
    // Made once and never destroyed: the program finishes it at the end of the run, and no
    // destructor at exit may touch the file after that.
    ReplayWriter *writer = nullptr;
    EffectCompute inner = nullptr;
    std::vector<ReplayKey> pending;  // seen since the last frame
    double previous_time_ms = 0;
};

Recorder recorder;

void observe_input(int index, bool down)
{
    if (recorder.writer && recorder.writer->is_open() && index >= 0 && index < REPLAY_KEY_COUNT)
        recorder.pending.push_back({uint8_t(index), down});
}

void record_frame(CoreEffect *effect, void *frame, double time_ms)
{
    if (recorder.inner)
        recorder.inner(effect, frame, time_ms);
    ReplayWriter *writer = recorder.writer;
    if (!writer || !writer->is_open())
        return;
    const bool first = writer->frames_written() == 0;
    writer->frame(time_ms, recorder.pending);
    recorder.pending.clear();
    if (replay_checkpoint_due(recorder.previous_time_ms, time_ms, first))
        writer->check(game_state_checksum());
    recorder.previous_time_ms = time_ms;
}

// ---------------------------------------------------------------------------------------
// Playback

// The picture of the last frame played, shown again by render frames that fall between two
// recorded ones (a live run at 30 Hz rendered at 50).
class HeldPicture {
public:
    void keep()
    {
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        if (viewport[2] <= 0 || viewport[3] <= 0)
            return;
        x_ = viewport[0];
        y_ = viewport[1];
        width_ = viewport[2];
        height_ = viewport[3];
        pixels_.resize(size_t(width_) * size_t(height_));
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x_, y_, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    }

    void show() const
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (pixels_.empty())
            return;
        glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glDisable(GL_ALPHA_TEST);
        glViewport(x_, y_, width_, height_);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glRasterPos2f(-1, -1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDrawPixels(width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopAttrib();
    }

private:
    std::vector<uint32_t> pixels_;
    GLint x_ = 0, y_ = 0, width_ = 0, height_ = 0;
};

struct Player {
    Demo *demo = nullptr;
    ReplayReader *reader = nullptr;
    EffectCompute inner = nullptr;
    // The frame to play next, read from the file once the one before it has been played: the
    // player holds one frame, however long the replay.
    ReplayStep upcoming;
    bool have_upcoming = false;
    bool all_read = false;
    bool read_failed = false;
    bool dispatching = false;  // the keys going through the listeners are the file's
    std::string divergence;
    HeldPicture picture;
};

Player player;

// The next frame to play; null after the last one, or when the file no longer reads as it
// did when it was checked (changed since): the playback then stops with that reason.
const ReplayStep *upcoming_frame()
{
    if (!player.have_upcoming && !player.all_read) {
        std::string error;
        if (player.reader->next(&player.upcoming, &error)) {
            player.have_upcoming = true;
        } else {
            player.all_read = true;
            if (!error.empty()) {
                player.read_failed = true;
                if (player.divergence.empty())
                    player.divergence = error;
                LOG_ERROR("%s", error.c_str());
            }
        }
    }
    return player.have_upcoming ? &player.upcoming : nullptr;
}

void send_key(const ReplayKey &key)
{
    Dictionary *d = dictionary_instance();
    Event event = {};
    KeyEvent_new(&event);
    if (!event.elements || event.count < 4) {
        LOG_ERROR("replay: couldn't make a key event.");
        object_retire(&event);
        return;
    }
    event.elements[1] = event_element_atom(d->new_atom(d, key.down ? "down" : "up"));
    event.elements[2] = event_element_atom(d->new_atom(d, REPLAY_KEY_NAMES[key.input]));
    event.elements[3] = event_element_integer(0);
    EventListener *target = player.demo->aux_input ? player.demo->aux_input : &player.demo->listeners;
    player.dispatching = true;
    target->dispatch(target, &event);
    player.dispatching = false;
    event_release(&event);
    object_retire(&event);
}

// The demo's root listener while playing back: the game's own keys reach it only from the
// file; everything else (screenshots, the window's other events) passes as before.
void gated_dispatch(EventListener *listener, Event *event)
{
    bool down = false;
    if (!player.dispatching && game_input_of_key_event(event, &down) >= 0)
        return;
    event_listener_dispatch(listener, event);
}

std::string time_text(double ms)
{
    char text[48];
    snprintf(text, sizeof text, "%.3f s", ms * 0.001);
    return text;
}

void play_frame(CoreEffect *effect, void *frame, double time_ms)
{
    bool played = false;
    while (player.divergence.empty()) {
        const ReplayStep *f = upcoming_frame();
        if (!f || f->time_ms > time_ms)
            break;
        for (const ReplayKey &key : f->keys)
            send_key(key);
        if (player.inner)
            player.inner(effect, frame, f->time_ms);
        played = true;
        if (f->has_check) {
            const uint64_t now = game_state_checksum();
            if (now != f->check) {
                char sums[80];
                snprintf(sums, sizeof sums, "%016llx, the recording %016llx", static_cast<unsigned long long>(now),
                         static_cast<unsigned long long>(f->check));
                player.divergence = player.reader->name() + ": out of step at frame " + std::to_string(f->index) +
                                    " (game time " + time_text(f->time_ms) + "): the game's state checksum is " +
                                    sums;
                // Said once, by the program at the end of the run (replay_play_divergence).
            }
        }
        player.have_upcoming = false;
    }
    if (played) {
        // Reading the picture back costs a millisecond a frame; a render knows its next frame's
        // time and keeps the picture only when no recorded frame will be due by then. A live
        // window's next frame comes when it comes, so it always keeps it.
        const ReplayStep *next = player.demo->disk_mode && player.divergence.empty() ? upcoming_frame() : nullptr;
        const bool next_has_a_frame = next && next->time_ms <= time_ms + player.demo->frame_period;
        if (!next_has_a_frame)
            player.picture.keep();
    } else {
        player.picture.show();
    }
    if ((player.all_read && !player.have_upcoming) || !player.divergence.empty())
        player.demo->running = 0;
}

}  // namespace

bool replay_record_start(Demo *demo, const std::string &path, const ReplayLog &header, std::string *error)
{
    if (!demo || !demo->video_effect) {
        *error = "no video effect to record";
        return false;
    }
    if (!recorder.writer)
        recorder.writer = new ReplayWriter;
    if (!recorder.writer->open(path, header, error))
        return false;
    recorder.pending.clear();
    recorder.previous_time_ms = 0;
    recorder.inner = wrap_compute(demo->video_effect, record_frame);
    game_set_clock_follows_frames(true);
    game_set_input_observer(observe_input);
    return true;
}

bool replay_record_finish(std::string *error)
{
    if (!recorder.writer || !recorder.writer->is_open())
        return true;
    game_set_input_observer(nullptr);
    // A run that failed before its first frame leaves nothing to replay, and no file.
    if (recorder.writer->frames_written() == 0) {
        recorder.writer->discard();
        return true;
    }
    return recorder.writer->finish(error);
}

void replay_play_install(Demo *demo, ReplayReader *reader)
{
    if (!demo || !demo->video_effect || !reader || !reader->is_open()) {
        LOG_ERROR("replay: no video effect to play through.");
        return;
    }
    player.demo = demo;
    player.reader = reader;
    player.have_upcoming = false;
    player.all_read = false;
    player.read_failed = false;
    player.divergence.clear();
    std::string error;
    if (!reader->rewind(&error)) {
        player.all_read = true;
        player.read_failed = true;
        player.divergence = error;
        LOG_ERROR("%s", error.c_str());
    }
    player.inner = wrap_compute(demo->video_effect, play_frame);
    demo->listeners.dispatch = gated_dispatch;
    game_set_clock_follows_frames(true);
}

const std::string &replay_play_divergence()
{
    return player.divergence;
}

bool replay_play_finished()
{
    return player.reader && player.all_read && !player.have_upcoming && !player.read_failed;
}
