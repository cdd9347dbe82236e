// The mp4 output of a disk run: ffmpeg encodes the frames it reads from a pipe into a video
// alone (H.264 where it has it), and a second ffmpeg run muxes the finished sound in. What
// ffmpeg says goes to a file of ours, so that a failure is said once, with its reason.
#include "video/disk/movie_writer.h"

#include "core/log.h"
#include "host/demo.h"
#include "host/render_result.h"
#include "host/stop_request.h"
#include "platform/files.h"
#include "platform/process.h"
#include "video/disk/image_sequence.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);

namespace {

void free_text(char **text)
{
    free(*text);
    *text = nullptr;
}

// Runs ffmpeg with args to its end, collecting its standard output into *out when given; a
// start that failed is logged.
ProcessStatus run_ffmpeg(const char *program, const std::vector<std::string> &args, std::string *out)
{
    const ProcessStatus status = platform_run_program(program, args, out);
    if (status.start_error)
        LOG_ERROR("couldn't start %s: %s", program, strerror(status.start_error));
    return status;
}

// The video codec to encode with: H.264 when this ffmpeg has it, else its own "mpeg4", which
// every ffmpeg build has. Asked once per ffmpeg program.
bool ffmpeg_has_x264(const char *ffmpeg)
{
    static std::string asked;
    static bool has = false;
    if (asked != ffmpeg) {
        std::string encoders;
        const ProcessStatus status = run_ffmpeg(ffmpeg, {"ffmpeg", "-hide_banner", "-nostdin", "-encoders"}, &encoders);
        has = status.succeeded() && encoders.find(" libx264 ") != std::string::npos;
        asked = ffmpeg;
    }
    return has;
}

// "file:" keeps ffmpeg from reading a name as an option ("-x.mp4") or a protocol ("a:b.mp4").
std::string ffmpeg_file(const char *path)
{
    return std::string("file:") + path;
}

// The frame rate as an exact fraction of the demo's frame period (20 ms gives 50 per second).
std::string frame_rate()
{
    double period = demo_get()->frame_period;
    long long microseconds = std::isfinite(period) ? llround(period * 1000.0) : 0;
    if (microseconds <= 0) {
        LOG_WARNING("the frame period %f ms gives no frame rate: the movie plays at 50 frames per second.", period);
        microseconds = 20000;
    }
    return "1000000/" + std::to_string(microseconds);
}

void close_encoder_errors(MovieWriter *movie)
{
    if (movie->errors)
        fclose(movie->errors);
    movie->errors = nullptr;
}

// The last line with words in it of what a child wrote to file; "" when it wrote none.
std::string last_line_of(FILE *file)
{
    std::string last;
    if (!file)
        return last;
    rewind(file);
    char line[512];
    while (fgets(line, sizeof line, file)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
            text.pop_back();
        if (!text.empty())
            last = text;
    }
    return last;
}

}  // namespace

bool movie_writer_start(MovieWriter *movie)
{
    if (movie->tried)
        return movie->encoder != nullptr;
    movie->tried = 1;
    const int width = movie->width, height = movie->height;
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", "bgra",
                                     "-s", std::to_string(width) + "x" + std::to_string(height),
                                     "-r", frame_rate(), "-i", "-", "-an",
                                     // 4:2:0 colour needs even sides: an odd one gets a black edge.
                                     "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2"};
    // At CRF 18 the game's frames measured (800 x 600, one core's time per frame): "fast" 9.3 ms
    // at 48.7 dB PSNR, "veryfast" 5.6 ms at 46.6 dB, "superfast" 4.5 ms at 51.7 dB, "ultrafast"
    // 3.3 ms at 55.7 dB. The fastest leaves the render most of the machine and keeps the
    // quality; its files are about three times larger.
    if (ffmpeg_has_x264(movie->ffmpeg))
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"});
    else
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "2"});
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", ffmpeg_file(movie->video_path)});

    movie->encoder = new (std::nothrow) ChildProcess;
    movie->errors = tmpfile();
    movie->send_error = 0;
    movie->report_owed = 0;
    int error = ENOMEM;
    if (!movie->encoder ||
        !movie->encoder->start(movie->ffmpeg, args, true, &error, movie->errors ? fileno(movie->errors) : -1)) {
        delete movie->encoder;
        movie->encoder = nullptr;
        close_encoder_errors(movie);
        LOG_ERROR("couldn't start '%s' to encode '%s': %s", movie->ffmpeg, movie->video_path, strerror(error));
        movie->failed = 1;
        return false;
    }
    // A larger pipe lets a whole frame go in one step where the system allows it.
    movie->encoder->grow_input(1 << 20);
    return true;
}

bool movie_writer_running(const MovieWriter *movie)
{
    return movie->encoder != nullptr;
}

bool movie_writer_send(MovieWriter *movie, const void *pixels, size_t bytes)
{
    if (movie->failed || !movie->encoder)
        return false;
    int error = 0;
    if (!movie->encoder->write_all(pixels, bytes, &error)) {
        // Said when ffmpeg has ended, with its reason (movie_writer_end).
        movie->report_owed = run_note_failed_write();
        movie->send_error = error;
        // The encoder gets its end of input, and no later frame is sent.
        movie->failed = 1;
        movie->encoder->close_input();
        return false;
    }
    return true;
}

namespace {

// A whole movie encoded without sound, waiting for movie_writer_finish: the encoded video,
// the movie's final name, and the ffmpeg that encoded it. Empty when none waits. Main thread
// only.
struct WaitingMovie {
    std::string encoded_video, encoded_movie, encoder_program;
};

WaitingMovie &waiting_movie()
{
    static WaitingMovie waiting;
    return waiting;
}

// Puts the encoded video and the sound into the movie; the video is copied as it is.
bool mux_sound(const WaitingMovie &report, const char *sound_path)
{
    const ProcessStatus status = run_ffmpeg(report.encoder_program.c_str(),
                                            {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                             "-i", ffmpeg_file(report.encoded_video.c_str()), "-i",
                                             ffmpeg_file(sound_path), "-map", "0:v:0", "-map", "1:a:0", "-c:v",
                                             "copy", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                                             ffmpeg_file(report.encoded_movie.c_str())},
                                            nullptr);
    if (status.succeeded())
        return true;
    if (!status.start_error)
        LOG_ERROR("ffmpeg %s adding the sound of '%s' to '%s'.", status.describe().c_str(), sound_path,
                  report.encoded_movie.c_str());
    return false;
}

}  // namespace

void movie_writer_end(MovieWriter *movie)
{
    movie->tried = 0;
    if (!movie->encoder)
        return;
    const ProcessStatus status = movie->encoder->wait();
    delete movie->encoder;
    movie->encoder = nullptr;
    const std::string told = last_line_of(movie->errors);
    close_encoder_errors(movie);
    // ffmpeg may say an error (a trailer it could not write) and still exit with 0.
    if (movie->failed || !status.succeeded() || !told.empty()) {
        // Once for the run: a frame or the sound that failed first has said why.
        if (movie->report_owed || run_note_failed_write()) {
            std::string why = status.succeeded() ? std::string() : "ffmpeg " + status.describe();
            if (!told.empty())
                why += (why.empty() ? "" : ": ") + told;
            if (why.empty())
                why = std::string("couldn't send it a frame: ") + strerror(movie->send_error);
            LOG_ERROR("couldn't encode '%s' (%s); the movie '%s' was not kept.", movie->video_path, why.c_str(),
                      movie->movie_path);
        } else {
            LOG_INFO("the movie '%s' is incomplete and was not kept.", movie->movie_path);
        }
        movie->report_owed = 0;
        remove_output_file(movie->video_path);
        return;
    }
    WaitingMovie &report = waiting_movie();
    report.encoded_video = movie->video_path;
    report.encoded_movie = movie->movie_path;
    report.encoder_program = movie->ffmpeg;
}

const char *movie_writer_waiting()
{
    const WaitingMovie &waiting = waiting_movie();
    return waiting.encoded_video.empty() ? nullptr : waiting.encoded_movie.c_str();
}

void movie_writer_finish(const char *sound_path, RenderResult *result)
{
    WaitingMovie &report = waiting_movie();
    if (report.encoded_video.empty())
        return;
    const std::string video = report.encoded_video, movie = report.encoded_movie;
    if (sound_path) {
        if (mux_sound(report, sound_path)) {
            remove_output_file(video.c_str());
            if (result)
                result->movie_file = movie;
            LOG_INFO("wrote '%s' with the sound of '%s'.", movie.c_str(), sound_path);
            report.encoded_video.clear();
            return;
        }
        remove_output_file(movie.c_str());
        LOG_ERROR("'%s' is kept without sound.", movie.c_str());
    }
    report.encoded_video.clear();
    if (rename(video.c_str(), movie.c_str()) != 0) {
        LOG_ERROR("couldn't rename '%s' to '%s': %s", video.c_str(), movie.c_str(), strerror(errno));
        return;
    }
    if (result)
        result->movie_file = movie;
}

std::string movie_find_ffmpeg()
{
    const std::string ffmpeg = platform_find_program("ffmpeg");
    if (ffmpeg.empty())
        LOG_ERROR("ffmpeg not found: install ffmpeg or use --format png");
    return ffmpeg;
}

bool movie_writer_make_names(MovieWriter *movie, const std::string &ffmpeg, const char *folder_text,
                             const char *base_name, int width, int height)
{
    const std::string folder = folder_text && *folder_text ? folder_text : ".";
    const std::string prefix = folder == "." ? "" : folder.back() == '/' ? folder : folder + "/";
    const std::string name = base_name && *base_name ? base_name : "default";
    movie->width = width;
    movie->height = height;
    movie->failed = 0;
    movie->tried = 0;
    movie->ffmpeg = strdup(ffmpeg.c_str());
    movie->video_path = strdup((prefix + name + ".video.mp4").c_str());
    movie->movie_path = strdup((prefix + name + ".mp4").c_str());
    return movie->ffmpeg && movie->video_path && movie->movie_path;
}

void movie_writer_release(MovieWriter *movie)
{
    free_text(&movie->ffmpeg);
    free_text(&movie->video_path);
    free_text(&movie->movie_path);
}
