// The render run of the qx5151 program: its folder made ready (an earlier render refused or
// replaced), the disk run itself, the files it left checked, and the end-of-render report.
#include "app/render_program.h"

#include "app/own_games.h"
#include "audio/disk/wav_driver.h"
#include "core/log.h"
#include "game/game.h"
#include "host/render_result.h"
#include "host/run/main_loop.h"
#include "host/stop_request.h"
#include "platform/files.h"
#include "video/disk/disk_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_INTROS_SYSTEM);

namespace {

// A render that plays itself ends this long after its game-over screen appears.
constexpr double AUTOPLAY_END_AFTER_GAME_OVER_MS = 2000;
// ...or, should the game never end, after this long.
constexpr double AUTOPLAY_LONGEST_RENDER_MS = 10 * 60 * 1000;
constexpr double RENDER_DEFAULT_MS = 60 * 1000;

DiskFormat disk_format(const std::string &name)
{
    if (name == "tga")
        return DISK_FORMAT_TGA;
    if (name == "mp4")
        return DISK_FORMAT_MP4;
    return DISK_FORMAT_PNG;
}

// What the render left behind, besides the run's own result.
struct RenderOutcome {
    bool completed = false;  // the run went to its end
    bool stopped = false;    // a stop request ended it early
    int lost_frames = 0;     // shown but not stored
    bool movie_missing = false;
    bool sound_whole = true;
    bool write_failed = false;  // a frame or sound buffer could not be stored; the run ended there

    bool clean() const { return completed && !write_failed && lost_frames == 0 && !movie_missing && sound_whole; }
};

// Checks the files the render wrote; the drivers have logged their own failures already.
RenderOutcome check_render(const CommandLine &options, const RenderResult &result)
{
    RenderOutcome outcome;
    outcome.completed = result.completed;
    outcome.stopped = result.stopped;
    outcome.write_failed = result.write_failed || run_write_failed();
    if (!outcome.completed && !outcome.stopped && !outcome.write_failed)
        return outcome;  // it failed before writing; nothing to check
    outcome.lost_frames = result.video_frames_shown - result.frames_written;
    // A failed write has been said, with its file; frames lost without one have not.
    if (outcome.lost_frames > 0 && !outcome.write_failed)
        LOG_ERROR("%d of %d frames could not be written.", outcome.lost_frames, result.video_frames_shown);
    outcome.movie_missing = result.movie_output && result.video_frames_shown > 0 && result.movie_file.empty();
    if (!options.no_sound) {
        // The driver has logged what went wrong with the file.
        outcome.sound_whole = result.sound_whole;
    }
    return outcome;
}

bool file_exists(const char *path)
{
    struct stat info;
    return path && *path && stat(path, &info) == 0;
}

// The report lists only files that are there: a sound file that could not be made is not.
// `whole` covers the run's other files too (the recording, the replay's checkpoints).
void report_render(const CommandLine &options, const RenderResult &render, const RenderOutcome &outcome, bool whole)
{
    if (whole)
        printf("rendered: %s\n", options.render_folder.c_str());
    else if (outcome.stopped)
        printf("render stopped by %s: %s\n", program_stop_signal_name(), options.render_folder.c_str());
    else
        printf("render failed: %s\n", options.render_folder.c_str());
    if (render.movie_output) {
        if (!render.movie_file.empty())
            printf("  movie: %s\n", render.movie_file.c_str());
    } else if (render.frames_written > 0) {
        printf("  %d frames: %s .. %s\n", render.frames_written, render.first_file.c_str(), render.last_file.c_str());
    } else {
        printf("  no frames written\n");
    }
    if (outcome.lost_frames > 0 && !outcome.write_failed)
        printf("  %d %s could not be written\n", outcome.lost_frames, outcome.lost_frames == 1 ? "frame" : "frames");
    if (!options.no_sound && file_exists(render.sound_file.c_str()))
        printf("  sound: %s%s\n", render.sound_file.c_str(), outcome.sound_whole ? "" : " (not whole)");
    const GameResult result = game_last_result();
    if (result.ended)
        printf("  game over: score %.2f, time %.2f s\n", result.score, result.play_time_ms * 0.001);
}

// "out" and "out/" name the same folder; "." adds no folder to a path.
std::string path_in(const std::string &folder, const std::string &name)
{
    if (folder == ".")
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The files of an earlier render in folder (frames, sound, movie), as paths; none when the
// folder does not exist.
std::vector<std::string> earlier_render(const std::string &folder, const char *demo_name)
{
    std::vector<std::string> names, found;
    int error = 0;
    if (!platform_folder_entries(folder.c_str(), &names, &error))
        return found;
    for (const std::string &name : names)
        if (disk_kgo_is_output_name(name.c_str(), demo_name) || disk_pan_is_output_name(name.c_str(), demo_name))
            found.push_back(path_in(folder, name));
    std::sort(found.begin(), found.end());
    return found;
}

// --overwrite: the earlier render's files go, and nothing else in the folder.
bool remove_earlier_render(const CommandLine &options, const char *name)
{
    for (const std::string &path : earlier_render(options.render_folder, name)) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            fprintf(stderr, "qx5151: cannot remove '%s' of the earlier render: %s\n", path.c_str(), strerror(errno));
            return false;
        }
    }
    return true;
}

// The folders this run made for its render, innermost last.
std::vector<std::string> made_folders;

// What a failed run made and left empty goes: its sound file when no sound reached it (the
// path given), then the folders it made, innermost first, as long as they are empty. Frames
// stay: they are the user's.
void remove_what_failed_runs_left(const std::string &empty_sound_file)
{
    if (!empty_sound_file.empty())
        unlink(empty_sound_file.c_str());
    for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder)
        if (rmdir(folder->c_str()) != 0)
            break;
    made_folders.clear();
}

}  // namespace

bool render_outputs_are_free(const CommandLine &options, const char *name)
{
    if (options.overwrite)
        return true;
    const std::vector<std::string> earlier = earlier_render(options.render_folder, name);
    if (earlier.empty())
        return true;
    fprintf(stderr, "qx5151: the render folder '%s' holds an earlier render (%s%s); --overwrite replaces it\n",
            options.render_folder.c_str(), earlier.front().c_str(),
            earlier.size() > 1 ? (" and " + std::to_string(earlier.size() - 1) + " more").c_str() : "");
    return false;
}

bool render_prepare_folder(const CommandLine &options, const char *name)
{
    std::string failed_part;
    int folder_error = 0;
    if (!platform_make_directories(options.render_folder.c_str(), &failed_part, &folder_error, &made_folders)) {
        fprintf(stderr, "qx5151: cannot create the render folder '%s': '%s': %s\n",
                options.render_folder.c_str(), failed_part.c_str(), strerror(folder_error));
        remove_what_failed_runs_left(std::string());
        return false;
    }
    // A folder nothing can be written into (read-only, or not ours) fails here, once,
    // rather than at every file of the run.
    if (access(options.render_folder.c_str(), W_OK | X_OK) != 0) {
        fprintf(stderr, "qx5151: cannot write into the render folder '%s': %s\n", options.render_folder.c_str(),
                strerror(errno));
        remove_what_failed_runs_left(std::string());
        return false;
    }
    if (!remove_earlier_render(options, name))
        return false;
    return true;
}

void render_forget_failed_run()
{
    remove_what_failed_runs_left(std::string());
}

int render_run(Demo *demo, const CommandLine &options)
{
    RunDesc desc;
    demo->disk_mode = 1;
    demo->output_width = options.width;
    demo->output_height = options.height;
    RenderResult render;
    desc.render_folder = options.render_folder.c_str();
    desc.image_format = disk_format(options.format);
    desc.result = &render;
    if (options.length_s <= 0) {
        if (!options.replay_file.empty()) {
            demo->length = own_games_replay_length_ms(demo->frame_period);
        } else if (options.autoplay) {
            demo->length = AUTOPLAY_LONGEST_RENDER_MS;
            game_end_run_after_game_over(AUTOPLAY_END_AFTER_GAME_OVER_MS);
        } else {
            demo->length = RENDER_DEFAULT_MS;
        }
    }
    demo_main_loop(demo, &desc);  // a disk run's own result is always 1
    // A stopped render is not a finished one, however whole its files are: status 1. The
    // recording and the replay's checkpoints are part of it: "rendered:" only when they
    // are whole too, and their trouble is said (once) before the report.
    const RenderOutcome outcome = check_render(options, render);
    const bool own_games_whole = own_games_finish();
    const bool whole = outcome.clean() && own_games_whole;
    if (!whole)
        remove_what_failed_runs_left(render.frames_written == 0 && render.audio_buffers_written == 0 ? render.sound_file
                                                                                                    : std::string());
    report_render(options, render, outcome, whole);
    return whole ? 0 : 1;
}
