// The recorder and the player, on either side of the game's input queue: the recorder journals
// each frame the game draws with the inputs it took before it; the player is a source of input
// run before every frame of the loops, which queues the recorded inputs and frames.
#include "replay/replay_session.h"

#include "core/log.h"
#include "game/game.h"
#include "host/stop_request.h"

#include <cstdio>
#include <deque>
#include <vector>

LOG_DEFINE_CATEGORY(MOBR_QX_REPLAY);
LOG_DEFAULT_CATEGORY(MOBR_QX_REPLAY);

namespace {

// ---------------------------------------------------------------------------------------
// Recording

struct Recorder {
    // Made once and never destroyed: the program finishes it at the end of the run, and no
    // destructor at exit may touch the file after that.
    ReplayWriter *writer = nullptr;
    std::vector<ReplayKey> keys;  // of the frame being written
    double previous_time_ms = 0;
};

Recorder recorder;

void record_frame(double time_ms, const GameInputEvent *taken, int count)
{
    ReplayWriter *writer = recorder.writer;
    if (!writer || !writer->is_open())
        return;
    recorder.keys.clear();
    for (int i = 0; i < count; ++i)
        recorder.keys.push_back({taken[i].input, taken[i].down});
    const bool first = writer->frames_written() == 0;
    writer->frame(time_ms, recorder.keys);
    if (replay_checkpoint_due(recorder.previous_time_ms, time_ms, first))
        writer->check(game_state_checksum());
    recorder.previous_time_ms = time_ms;
}

// ---------------------------------------------------------------------------------------
// Playback

// A frame queued for the game, with the checkpoint its state is held to once it has run.
struct QueuedCheck {
    long long index;
    double time_ms;
    bool has_check;
    uint64_t check;
};

struct Player {
    Demo *demo = nullptr;
    ReplayReader *reader = nullptr;
    // The frame to queue next, read from the file once the one before it has been queued: the
    // player holds one frame, however long the replay.
    ReplayStep upcoming;
    bool have_upcoming = false;
    bool all_read = false;
    bool read_failed = false;
    std::deque<QueuedCheck> queued;  // queued, not yet run
    std::string divergence;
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

std::string time_text(double ms)
{
    char text[48];
    snprintf(text, sizeof text, "%.3f s", ms * 0.001);
    return text;
}

// The last recorded frame is queued (it runs in the frame about to be drawn), or the game
// went out of step.
bool played_out()
{
    return (player.all_read && !player.have_upcoming) || !player.divergence.empty();
}

// Before each frame of the loop at time_ms: every recorded frame whose time has come is queued,
// its keys first. A render knows its next frame's time, and has the game keep a picture only
// when no recorded frame will be due by then (reading it back costs a millisecond a frame); a
// live window's next frame comes when it comes, so the last one queued always keeps it.
void play_before_frame(Demo *demo, double time_ms)
{
    while (player.divergence.empty()) {
        const ReplayStep *f = upcoming_frame();
        if (!f || f->time_ms > time_ms || game_queue_room() < int(f->keys.size()) + 1)
            break;
        const double frame_ms = f->time_ms;
        for (const ReplayKey &key : f->keys)
            game_queue_input(GAME_SOURCE_REPLAY, key.input, key.down, frame_ms);
        player.queued.push_back({f->index, frame_ms, f->has_check, f->check});
        // Read ahead (into the step f points at) to know whether this frame's picture is kept.
        player.have_upcoming = false;
        const ReplayStep *next = upcoming_frame();
        const bool next_due_by_next_frame = demo->disk_mode && next && next->time_ms <= time_ms + demo->frame_period;
        const bool last_of_this_frame = !next || next->time_ms > time_ms;
        game_queue_frame(frame_ms, last_of_this_frame && !next_due_by_next_frame);
    }
    if (played_out())
        run_request_stop(RUN_STOP_FINISHED);
}

// After each frame the game ran: its state against the recording's checkpoint. At the first
// that differs the rest of what was queued is dropped and the run stops.
void check_frame(double, const GameInputEvent *, int)
{
    if (player.queued.empty())
        return;
    const QueuedCheck frame = player.queued.front();
    player.queued.pop_front();
    if (!frame.has_check || !player.divergence.empty())
        return;
    const uint64_t now = game_state_checksum();
    if (now == frame.check)
        return;
    char sums[80];
    snprintf(sums, sizeof sums, "%016llx, the recording %016llx", static_cast<unsigned long long>(now),
             static_cast<unsigned long long>(frame.check));
    player.divergence = player.reader->name() + ": out of step at frame " + std::to_string(frame.index) +
                        " (game time " + time_text(frame.time_ms) + "): the game's state checksum is " + sums;
    // Said once, by the program at the end of the run (replay_play_divergence).
    player.queued.clear();
    game_queue_clear();
    run_request_stop(RUN_STOP_FINISHED);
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
    recorder.previous_time_ms = 0;
    if (!game_add_frame_observer(record_frame)) {
        recorder.writer->discard();
        *error = "no room to observe the game's frames";
        return false;
    }
    game_set_clock_follows_frames(true);
    return true;
}

bool replay_record_finish(std::string *error)
{
    if (!recorder.writer || !recorder.writer->is_open())
        return true;
    game_remove_frame_observer(record_frame);
    // A run that failed before its first frame leaves nothing to replay, and no file.
    if (recorder.writer->frames_written() == 0) {
        recorder.writer->discard();
        return true;
    }
    return recorder.writer->finish(error);
}

bool replay_play_install(Demo *demo, ReplayReader *reader)
{
    if (!demo || !reader || !reader->is_open()) {
        LOG_ERROR("replay: no run to play in.");
        return false;
    }
    if (!demo_add_before_frame(demo, play_before_frame) || !game_add_frame_observer(check_frame)) {
        demo_remove_before_frame(demo, play_before_frame);
        LOG_ERROR("replay: no room to play before the game's frames.");
        return false;
    }
    player.demo = demo;
    player.reader = reader;
    player.have_upcoming = false;
    player.all_read = false;
    player.read_failed = false;
    player.divergence.clear();
    player.queued.clear();
    std::string error;
    if (!reader->rewind(&error)) {
        player.all_read = true;
        player.read_failed = true;
        player.divergence = error;
        LOG_ERROR("%s", error.c_str());
    }
    // The player's hands stay off the game while it plays what was recorded.
    game_queue_clear();
    game_queue_follow(GAME_SOURCE_REPLAY);
    game_set_clock_follows_frames(true);
    return true;
}

const std::string &replay_play_divergence()
{
    return player.divergence;
}

bool replay_play_finished()
{
    return player.reader && player.all_read && !player.have_upcoming && !player.read_failed;
}
