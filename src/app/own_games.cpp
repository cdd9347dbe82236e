// Recordings, replays and the score table as the program uses them: what is read before the
// run, what is hooked into it, and what is reported after it.
#include "app/own_games.h"

#include "core/log.h"
#include "core/random.h"
#include "game/game.h"
#include "host/run/shutdown.h"
#include "replay/replay_session.h"
#include "scores/score_table.h"

#include <cstdio>
#include <string>

LOG_DEFINE_CATEGORY(MOBR_QX_SCORES);
LOG_DEFAULT_CATEGORY(MOBR_QX_SCORES);

namespace {

// Checked whole when loaded, then read a frame at a time while it plays.
ReplayReader loaded_replay;
bool replaying = false;

// The recording's end: done once, by the run's shutdown (or after a run that never started).
bool recording_finished = true;
bool recording_whole = true;

void finish_recording(void *)
{
    if (recording_finished)
        return;
    recording_finished = true;
    std::string error;
    recording_whole = replay_record_finish(&error);
    if (!recording_whole)
        fprintf(stderr, "qx5151: %s\n", error.c_str());
}

// Appends each finished game to the table; reads the best earlier live game for the
// game-over screen. Trouble with the table is a warning: the game plays on.
class TableScoreKeeper : public GameScoreKeeper {
public:
    TableScoreKeeper(std::string path, ScorePlay play, uint32_t seed) : path_(std::move(path)), play_(play), seed_(seed)
    {
    }

    bool best_earlier(double *score) override
    {
        ScoreTable table;
        score_table_read(path_, &table);
        for (const std::string &warning : table.warnings)
            LOG_WARNING("%s", warning.c_str());
        return score_table_best(table, score);
    }

    bool counts_towards_best() override { return play_ == SCORE_PLAY_LIVE; }

    void game_over(const GameResult &result) override
    {
        // A replay plays again a game the table already holds.
        if (play_ == SCORE_PLAY_REPLAY)
            return;
        ScoreEntry entry;
        entry.date = score_date_now();
        entry.score = result.score;
        entry.time_s = result.play_time_ms * 0.001;
        entry.seed = seed_;
        entry.play = play_;
        std::string error;
        if (score_table_append(path_, entry, &error))
            LOG_INFO("scores: %s", score_entry_line(entry).c_str());
        else
            LOG_WARNING("%s", error.c_str());
    }

private:
    std::string path_;
    ScorePlay play_;
    uint32_t seed_;
};

TableScoreKeeper *score_keeper = nullptr;

}  // namespace

int own_games_print_scores()
{
    const std::string path = score_table_path();
    if (path.empty()) {
        fprintf(stderr, "qx5151: no home folder and no XDG_DATA_HOME: there is no score table\n");
        return 1;
    }
    ScoreTable table;
    const bool readable = score_table_read(path, &table);
    for (const std::string &warning : table.warnings)
        fprintf(stderr, "qx5151: warning: %s\n", warning.c_str());
    if (!readable)
        return 1;
    printf("%s\n", path.c_str());
    score_table_print(stdout, table);
    return 0;
}

bool own_games_load(const CommandLine &options)
{
    replaying = !options.replay_file.empty();
    if (!replaying)
        return true;
    std::string error;
    if (!loaded_replay.open(options.replay_file, &error)) {
        fprintf(stderr, "qx5151: %s\n", error.c_str());
        return false;
    }
    const ReplayHeader &header = loaded_replay.header();
    if (header.program_version != QX_VERSION)
        fprintf(stderr,
                "qx5151: %s was recorded by qx5151 %s, this is %s: the checkpoints will tell whether it still "
                "plays the same\n",
                options.replay_file.c_str(), header.program_version.c_str(), QX_VERSION);
    random_seed(header.seed);
    return true;
}

double own_games_replay_length_ms(double frame_period_ms)
{
    if (!replaying || loaded_replay.frame_count() == 0)
        return -1;
    // The player stops the run after the last recorded frame; this only keeps the render
    // from ending before it.
    return loaded_replay.last_time_ms() + 2 * frame_period_ms + 1000;
}

bool own_games_install(Demo *demo, const CommandLine &options)
{
    const uint32_t seed = random_seed_in_effect();
    const std::string table = score_table_path();
    if (table.empty()) {
        LOG_WARNING("no home folder and no XDG_DATA_HOME: finished games are not kept.");
    } else {
        const ScorePlay play = replaying ? SCORE_PLAY_REPLAY : options.autoplay ? SCORE_PLAY_AUTOPLAY : SCORE_PLAY_LIVE;
        score_keeper = new TableScoreKeeper(table, play, seed);
        game_set_score_keeper(score_keeper);
    }

    if (!options.record_file.empty()) {
        ReplayLog header;
        header.program_version = QX_VERSION;
        header.seed = seed;
        header.autoplay = options.autoplay || (replaying && loaded_replay.header().autoplay);
        header.no_sound = options.no_sound;
        std::string error;
        if (!replay_record_start(demo, options.record_file, header, &error)) {
            fprintf(stderr, "qx5151: %s\n", error.c_str());
            return false;
        }
        recording_finished = false;
        recording_whole = true;
        // However the run ends (its length, game over, Escape, the window closed, a signal),
        // the file is finished after the drivers have closed.
        if (!run_at_end(finish_recording, nullptr)) {
            replay_record_finish(&error);
            fprintf(stderr, "qx5151: the recording could not be tied to the end of the run\n");
            return false;
        }
    }
    if (replaying)
        return replay_play_install(demo, &loaded_replay);
    return true;
}

bool own_games_finish()
{
    finish_recording(nullptr);  // nothing left to do when the run's shutdown has done it
    bool whole = recording_whole;
    if (replaying && !replay_play_divergence().empty()) {
        fprintf(stderr, "qx5151: %s\n", replay_play_divergence().c_str());
        whole = false;
    }
    return whole;
}
