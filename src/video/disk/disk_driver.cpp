// The "disk" video driver: every frame shown while writing becomes the next numbered TGA or
// PNG file named after the demo ("intro-0000000000.tga", "intro-0000000001.tga", ...) or the
// next frame of an mp4 movie that ffmpeg encodes; OpenGL effects draw through an offscreen
// adapter. A writer thread stores the frames while the next ones are drawn.
//
// Index (each section opens with a rule of dashes and its name):
//   Output settings   the folder and format asked for, and the report of the latest driver opened
//   Buffers           frame sizes, the names and buffers open makes and close frees
//   ffmpeg runs       ffmpeg started without a shell
//   The mp4 movie     the encoder fed through a pipe, its errors, and the sound muxed in at the end
//   Image files       numbered TGA and PNG files, encoded in memory and written in one step
//   Slots             the driver's operations, then the settings and queries the program and the
//                     disk run use, and the configure step that puts OpenGL effects offscreen
#include "video/disk/disk_driver.h"

#include "host/effect.h"
#include "host/stop_request.h"
#include "image/image_save.h"
#include "platform/files.h"
#include "platform/process.h"
#include "video/disk/frame_writer.h"
#include "video/adapters/offscreen/offscreen_adapter.h"
#include "video/adapters/opengl/opengl_adapter.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);

namespace {

DiskKgoDriver *disk(KgoDriver *drv)
{
    return static_cast<DiskKgoDriver *>(drv);
}

// ---------------------------------------------------------------------------------------
// Output settings and the report of the latest driver opened (main thread only)

struct OutputSettings {
    std::string folder = ".";
    DiskFormat format = DISK_FORMAT_TGA;
};

OutputSettings &output_settings()
{
    static OutputSettings settings;
    return settings;
}

struct OutputReport {
    std::string folder = ".";
    DiskFormat format = DISK_FORMAT_TGA;
    int frames_written = 0;
    std::string first_file, last_file, movie_file;
    // A whole movie encoded without sound, waiting for disk_kgo_finish_movie: the encoded
    // video, the movie's final name, and the ffmpeg that encoded it. Empty when none waits.
    std::string encoded_video, encoded_movie, encoder_program;
};

OutputReport &output_report()
{
    static OutputReport report;
    return report;
}

// Set by the writer thread when a frame of the latest driver opened could not be stored;
// cleared by open.
std::atomic<bool> latest_write_failed{false};

// The first frame that cannot be stored ends the output: the frames queued behind it are
// dropped, and the disk run, told through run_note_failed_write, ends at its next pass. True
// when the caller is the one to report it (its file and the reason), once for the whole run:
// a full disk is one line, not one a frame.
bool note_failed_write()
{
    latest_write_failed.store(true, std::memory_order_relaxed);
    return run_note_failed_write();
}

const char *extension_of(DiskFormat format)
{
    return format == DISK_FORMAT_PNG ? "png" : format == DISK_FORMAT_MP4 ? "mp4" : "tga";
}

// "out/" and "out" are the same folder; "/" stays itself.
std::string without_trailing_slashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// ---------------------------------------------------------------------------------------
// Buffers

// Bytes of a width x height frame of 32-bit pixels; false when the size is negative or
// does not fit in memory's address range.
bool frame_bytes(int width, int height, size_t *bytes)
{
    if (width < 0 || height < 0)
        return false;
    return !__builtin_mul_overflow(size_t(width), size_t(height), bytes) &&
           !__builtin_mul_overflow(*bytes, sizeof(uint32_t), bytes);
}

void free_text(char **text)
{
    free(*text);
    *text = nullptr;
}

// Frees what open made; the frame number and the writing flag stay.
void release_buffers(DiskKgoDriver *drv)
{
    pixel_image_free(&drv->image);
    free_text(&drv->file_name);
    free_text(&drv->name_pattern);
    free_text(&drv->base_name);
    drv->name_size = 0;
    free_text(&drv->folder);
    free_text(&drv->path_base);
    free_text(&drv->ffmpeg);
    free_text(&drv->video_path);
    free_text(&drv->movie_path);
}

char *copy_text(const std::string &text)
{
    return strdup(text.c_str());
}

int digits_of_largest_file_number()
{
    int digits = 0;
    for (uint32_t n = UINT32_MAX; n != 0; n /= 10)
        digits++;
    return digits;
}

// ---------------------------------------------------------------------------------------
// ffmpeg runs: started without a shell (platform/process.h)

// Runs ffmpeg with args to its end, collecting its standard output into *out when given; a
// start that failed is logged.
ProcessStatus run_ffmpeg(const char *program, const std::vector<std::string> &args, std::string *out)
{
    const ProcessStatus status = platform_run_program(program, args, out);
    if (status.start_error)
        LOG_ERROR("couldn't start %s: %s", program, strerror(status.start_error));
    return status;
}

// ---------------------------------------------------------------------------------------
// The mp4 movie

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

void close_encoder_errors(DiskKgoDriver *drv)
{
    if (drv->encoder_errors)
        fclose(drv->encoder_errors);
    drv->encoder_errors = nullptr;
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

bool start_encoder(DiskKgoDriver *drv)
{
    const int width = drv->image.width, height = drv->image.height;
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
    if (ffmpeg_has_x264(drv->ffmpeg))
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"});
    else
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "2"});
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+faststart", ffmpeg_file(drv->video_path)});

    drv->encoder = new (std::nothrow) ChildProcess;
    drv->encoder_errors = tmpfile();
    drv->encoder_send_error = 0;
    drv->encoder_report_owed = 0;
    int error = ENOMEM;
    if (!drv->encoder ||
        !drv->encoder->start(drv->ffmpeg, args, true, &error, drv->encoder_errors ? fileno(drv->encoder_errors) : -1)) {
        delete drv->encoder;
        drv->encoder = nullptr;
        close_encoder_errors(drv);
        LOG_ERROR("couldn't start '%s' to encode '%s': %s", drv->ffmpeg, drv->video_path, strerror(error));
        return false;
    }
    // A larger pipe lets a whole frame go in one step where the system allows it.
    drv->encoder->grow_input(1 << 20);
    return true;
}

// On the writer thread: one frame into the encoder's pipe.
void send_frame(DiskKgoDriver *drv, const QueuedFrame &frame)
{
    if (drv->encoder_failed || !drv->encoder)
        return;
    size_t bytes = 0;
    frame_bytes(frame.width, frame.height, &bytes);
    int error = 0;
    if (!drv->encoder->write_all(frame.pixels, bytes, &error)) {
        // Said when ffmpeg has ended, with its reason (end_encoder).
        drv->encoder_report_owed = note_failed_write();
        drv->encoder_send_error = error;
        // The encoder gets its end of input, and no later frame is sent.
        drv->encoder_failed = 1;
        drv->encoder->close_input();
        return;
    }
    output_report().frames_written++;
}

// Puts the encoded video and the sound into the movie; the video is copied as it is.
bool mux_sound(const OutputReport &report, const char *sound_path)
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

void remove_file(const char *path)
{
    if (remove(path) != 0 && errno != ENOENT)
        LOG_ERROR("couldn't remove '%s': %s", path, strerror(errno));
}

// Ends the encoder. A movie whose frames did not all reach the encoder, or that the encoder
// failed, is removed rather than kept half made; a whole one waits, as video alone, for the
// disk run to give it its sound (disk_kgo_finish_movie).
void end_encoder(DiskKgoDriver *drv)
{
    drv->encoder_tried = 0;
    if (!drv->encoder)
        return;
    const ProcessStatus status = drv->encoder->wait();
    delete drv->encoder;
    drv->encoder = nullptr;
    const std::string told = last_line_of(drv->encoder_errors);
    close_encoder_errors(drv);
    // ffmpeg may say an error (a trailer it could not write) and still exit with 0.
    if (drv->encoder_failed || !status.succeeded() || !told.empty()) {
        // Once for the run: a frame or the sound that failed first has said why.
        if (drv->encoder_report_owed || note_failed_write()) {
            std::string why = status.succeeded() ? std::string() : "ffmpeg " + status.describe();
            if (!told.empty())
                why += (why.empty() ? "" : ": ") + told;
            if (why.empty())
                why = std::string("couldn't send it a frame: ") + strerror(drv->encoder_send_error);
            LOG_ERROR("couldn't encode '%s' (%s); the movie '%s' was not kept.", drv->video_path, why.c_str(),
                      drv->movie_path);
        } else {
            LOG_INFO("the movie '%s' is incomplete and was not kept.", drv->movie_path);
        }
        drv->encoder_report_owed = 0;
        remove_file(drv->video_path);
        return;
    }
    OutputReport &report = output_report();
    report.encoded_video = drv->video_path;
    report.encoded_movie = drv->movie_path;
    report.encoder_program = drv->ffmpeg;
}

// Gives the waiting movie its final name: with the sound of sound_path when there is one,
// else the video alone.
void finish_encoded_movie(const char *sound_path)
{
    OutputReport &report = output_report();
    if (report.encoded_video.empty())
        return;
    const std::string video = report.encoded_video, movie = report.encoded_movie;
    if (sound_path) {
        if (mux_sound(report, sound_path)) {
            remove_file(video.c_str());
            report.movie_file = movie;
            LOG_INFO("wrote '%s' with the sound of '%s'.", movie.c_str(), sound_path);
            report.encoded_video.clear();
            return;
        }
        remove_file(movie.c_str());
        LOG_ERROR("'%s' is kept without sound.", movie.c_str());
    }
    report.encoded_video.clear();
    if (rename(video.c_str(), movie.c_str()) != 0) {
        LOG_ERROR("couldn't rename '%s' to '%s': %s", video.c_str(), movie.c_str(), strerror(errno));
        return;
    }
    report.movie_file = movie;
}

// ---------------------------------------------------------------------------------------
// Image files

void note_written_file(const char *name)
{
    OutputReport &report = output_report();
    if (report.first_file.empty())
        report.first_file = name;
    report.last_file = name;
    report.frames_written++;
}

// The bytes of a frame file, encoded in memory: the image writers then meet no disk, and the
// one write to the file below is the only place a full or read-only disk shows, with errno.
bool encode_image(DiskKgoDriver *drv, const PixelImage *image, char **bytes, size_t *size)
{
    FILE *memory = open_memstream(bytes, size);
    if (!memory) {
        LOG_ERROR("couldn't encode a %dx%d frame: %s", image->width, image->height, strerror(errno));
        return false;
    }
    const bool encoded = (drv->format == DISK_FORMAT_PNG ? image_save_png(image, memory) : image_save_targa(image, memory)) == 0;
    // Closing sets *bytes and *size; the writers have logged their own failure.
    return fclose(memory) == 0 && encoded;
}

// Writes size bytes into a new file; false with errno's value in *error.
bool write_whole_file(const char *file_name, const char *bytes, size_t size, bool *created, int *error)
{
    FILE *file = fopen(file_name, "wb");
    *created = file != nullptr;
    if (!file) {
        *error = errno;
        return false;
    }
    // One large write: stdio's own buffer would only copy the bytes once more.
    setvbuf(file, nullptr, _IONBF, 0);
    errno = 0;
    bool written = fwrite(bytes, 1, size, file) == size;
    *error = written ? 0 : errno ? errno : EIO;
    if (fclose(file) != 0 && written) {
        written = false;
        *error = errno;
    }
    return written;
}

// On the writer thread: one frame into its numbered file. A file that cannot be made or
// filled is reported and removed, so that every file left behind holds a whole frame.
void write_image_file(DiskKgoDriver *drv, const QueuedFrame &frame)
{
    if (latest_write_failed.load(std::memory_order_relaxed))
        return;
    // A queued frame is laid out as the image is, so it is encoded where it lies.
    PixelImage shown = {};
    pixel_image_init(&shown);
    shown.pixels = frame.pixels;
    shown.width = shown.stride = frame.width;
    shown.height = frame.height;
    char *bytes = nullptr;
    size_t size = 0;
    const bool encoded = encode_image(drv, &shown, &bytes, &size);
    object_retire(&shown);

    const char *file_name = frame.name.c_str();
    bool created = false;
    int error = 0;
    const bool written = encoded && write_whole_file(file_name, bytes, size, &created, &error);
    free(bytes);
    if (!written) {
        if (created)
            remove_file(file_name);
        if (!note_failed_write())
            return;
        if (!encoded)
            LOG_ERROR("couldn't write '%s': the image was not encoded", file_name);
        else
            LOG_ERROR("couldn't %s '%s': %s", created ? "write" : "create", file_name, strerror(error));
        return;
    }
    note_written_file(file_name);
}

class ImageFileSink : public FrameSink {
public:
    explicit ImageFileSink(DiskKgoDriver *drv) : drv_(drv) {}
    void store(const QueuedFrame &frame) override { write_image_file(drv_, frame); }

private:
    DiskKgoDriver *drv_;
};

class EncoderSink : public FrameSink {
public:
    explicit EncoderSink(DiskKgoDriver *drv) : drv_(drv) {}
    void store(const QueuedFrame &frame) override { send_frame(drv_, frame); }

private:
    DiskKgoDriver *drv_;
};

// The writer of the latest driver opened, for disk_kgo_wait_for_writes (main thread only).
FrameWriter *latest_writer;

// A few frames in flight let the writer even out slow and fast frames; more would only hold
// memory. Large pictures get fewer.
constexpr size_t QUEUED_FRAMES = 4;
constexpr size_t QUEUE_BYTES = size_t(64) << 20;

size_t queue_capacity(size_t frame_bytes)
{
    if (frame_bytes == 0)
        return QUEUED_FRAMES;
    const size_t fitting = QUEUE_BYTES / frame_bytes;
    return fitting < 1 ? 1 : fitting > QUEUED_FRAMES ? QUEUED_FRAMES : fitting;
}

bool start_writer(DiskKgoDriver *drv, size_t frame_bytes)
{
    if (drv->format == DISK_FORMAT_MP4)
        drv->sink = new (std::nothrow) EncoderSink(drv);
    else
        drv->sink = new (std::nothrow) ImageFileSink(drv);
    if (drv->sink)
        drv->writer = new (std::nothrow)
            FrameWriter(drv->sink, queue_capacity(frame_bytes), drv->image.width, drv->image.height);
    if (!drv->writer || !drv->writer->ok()) {
        LOG_ERROR("couldn't allocate the queue of %dx%d frames to write.", drv->image.width, drv->image.height);
        delete drv->writer;
        drv->writer = nullptr;
        delete drv->sink;
        drv->sink = nullptr;
        return false;
    }
    latest_writer = drv->writer;
    return true;
}

// Stores what is still queued, then ends the writer thread.
void stop_writer(DiskKgoDriver *drv)
{
    if (latest_writer == drv->writer)
        latest_writer = nullptr;
    delete drv->writer;
    drv->writer = nullptr;
    delete drv->sink;
    drv->sink = nullptr;
}

void wait_for_writer(DiskKgoDriver *drv)
{
    if (drv->writer)
        drv->writer->wait();
}

// ---------------------------------------------------------------------------------------
// Slots

// Lets go of the offscreen adapter: the demo gets its own effect back, then the adapter and
// its context go.
void drop_adapter(DiskKgoDriver *drv)
{
    OffscreenGLAdapter *adapter = drv->adapter;
    if (!adapter)
        return;
    if (drv->adapted_demo && drv->adapted_demo->video_effect == adapter)
        drv->adapted_demo->video_effect = drv->adapted_effect;
    adapter->close(adapter);
    object_retire(adapter);
    drv->adapter = nullptr;
    drv->adapted_demo = nullptr;
    drv->adapted_effect = nullptr;
}

// The names of the output: path_base and the pattern of image files, or the movie's paths.
bool make_output_names(DiskKgoDriver *drv)
{
    const std::string base = drv->base_name;
    const std::string folder = drv->folder;
    const std::string prefix = folder == "." ? "" : folder.back() == '/' ? folder : folder + "/";
    drv->path_base = copy_text(prefix + base);

    drv->digits = digits_of_largest_file_number();
    const char *extension = extension_of(drv->format == DISK_FORMAT_PNG ? DISK_FORMAT_PNG : DISK_FORMAT_TGA);
    const int pattern_size = snprintf(nullptr, 0, "%%s-%%0%dd.%s", drv->digits, extension) + 1;
    drv->name_pattern = static_cast<char *>(malloc(size_t(pattern_size)));
    if (!drv->path_base || !drv->name_pattern)
        return false;
    snprintf(drv->name_pattern, size_t(pattern_size), "%%s-%%0%dd.%s", drv->digits, extension);
    drv->name_size = int(strlen(drv->path_base)) + pattern_size + drv->digits + 2;
    drv->file_name = static_cast<char *>(calloc(size_t(drv->name_size), 1));
    if (!drv->file_name)
        return false;

    if (drv->format == DISK_FORMAT_MP4) {
        // Named as the audio driver names its sound file ("default" for a demo without a name).
        const std::string movie = base.empty() ? "default" : base;
        drv->video_path = copy_text(prefix + movie + ".video.mp4");
        drv->movie_path = copy_text(prefix + movie + ".mp4");
        if (!drv->video_path || !drv->movie_path)
            return false;
    }
    return true;
}

int disk_kgo_driver_open(KgoDriver *base, const char *name, int width, int height)
{
    DiskKgoDriver *drv = disk(base);
    // Opening again finishes what the first open started rather than leaking or losing it.
    drop_adapter(drv);
    stop_writer(drv);
    end_encoder(drv);
    release_buffers(drv);
    // A movie the last run left waiting is kept, without the sound nobody gave it.
    finish_encoded_movie(nullptr);

    const OutputSettings &settings = output_settings();
    OutputReport &report = output_report();
    report = OutputReport{};
    report.folder = settings.folder;
    report.format = settings.format;
    latest_write_failed.store(false, std::memory_order_relaxed);
    run_forget_failed_write();

    size_t bytes = 0;
    if (!frame_bytes(width, height, &bytes)) {
        LOG_ERROR("invalid frame size %dx%d", width, height);
        return 0;
    }

    std::string ffmpeg;
    if (settings.format == DISK_FORMAT_MP4) {
        ffmpeg = platform_find_program("ffmpeg");
        if (ffmpeg.empty()) {
            LOG_ERROR("ffmpeg not found: install ffmpeg or use --format png");
            return 0;
        }
    }
    std::string failed_part;
    int error = 0;
    if (settings.folder != "." && !platform_make_directories(settings.folder.c_str(), &failed_part, &error)) {
        LOG_ERROR("couldn't create the output folder '%s': %s", settings.folder.c_str(), strerror(error));
        return 0;
    }

    // A zero-sized picture still gets a buffer, so that an open driver always has one.
    drv->image.pixels = static_cast<uint32_t *>(malloc(bytes ? bytes : 1));
    if (!drv->image.pixels) {
        LOG_ERROR("couldn't allocate a %dx%d frame", width, height);
        return 0;
    }
    drv->image.width = drv->image.stride = width;
    drv->image.height = height;

    drv->format = settings.format;
    drv->base_name = strdup(name ? name : "");
    drv->folder = copy_text(settings.folder);
    drv->ffmpeg = ffmpeg.empty() ? nullptr : copy_text(ffmpeg);
    if (!drv->base_name || !drv->folder || (!ffmpeg.empty() && !drv->ffmpeg) || !make_output_names(drv)) {
        LOG_ERROR("couldn't allocate the file names for '%s'", name ? name : "");
        release_buffers(drv);
        return 0;
    }
    drv->encoder_failed = 0;
    drv->encoder_tried = 0;
    drv->writing = 0;
    if (!start_writer(drv, bytes)) {
        release_buffers(drv);
        return 0;
    }
    return 1;
}

int disk_kgo_driver_close(KgoDriver *base)
{
    DiskKgoDriver *drv = disk(base);
    drop_adapter(drv);
    stop_writer(drv);
    end_encoder(drv);
    release_buffers(drv);
    return 1;
}

void disk_kgo_driver_begin(KgoDriver *base)
{
    disk(base)->writing = 1;
}

// Every frame shown while writing is stored (or has failed) when end returns.
void disk_kgo_driver_end(KgoDriver *base)
{
    disk(base)->writing = 0;
    wait_for_writer(disk(base));
}

EventListener *disk_kgo_driver_input_listener(KgoDriver *base)
{
    DiskKgoDriver *drv = disk(base);
    if (!drv->listener)
        drv->listener = EventListener_new(nullptr);
    return drv->listener;
}

void disk_kgo_driver_show(KgoDriver *base, void *frame, int)
{
    DiskKgoDriver *drv = disk(base);
    // A driver that failed to open has no image; the run that ignored the failure has
    // already been told, so its frames are dropped quietly.
    if (!drv->writing || !frame || !drv->image.pixels || !drv->file_name || !drv->writer)
        return;
    // Numbers count frames shown while writing, whether or not they reached the output.
    const int number = drv->frame_number++;
    if (drv->format == DISK_FORMAT_MP4) {
        // The encoder starts with the first frame; one that cannot start drops every frame.
        if (!drv->encoder_tried) {
            drv->encoder_tried = 1;
            if (!start_encoder(drv))
                drv->encoder_failed = 1;
        }
        if (!drv->encoder)
            return;
    }
    // Waits here while the queue is full: a writer that falls behind slows the render.
    QueuedFrame *queued = drv->writer->acquire();
    if (!queued)
        return;
    memcpy(queued->pixels, frame, drv->writer->frame_bytes());
    queued->number = number;
    if (drv->format == DISK_FORMAT_MP4) {
        queued->name = drv->video_path;
    } else {
        snprintf(drv->file_name, size_t(drv->name_size), drv->name_pattern, drv->path_base, number);
        queued->name = drv->file_name;
    }
    drv->writer->submit(queued);
}

Atom *disk_kgo_driver_frame_type(KgoDriver *)
{
    return frame_type_argb32();
}

void *disk_kgo_driver_new_frame(KgoDriver *base)
{
    const PixelImage *image = &disk(base)->image;
    size_t bytes = 0;
    if (!frame_bytes(image->width, image->height, &bytes))
        return nullptr;
    return malloc(bytes ? bytes : 1);
}

int disk_kgo_driver_release(void *object)
{
    DiskKgoDriver *drv = static_cast<DiskKgoDriver *>(object);
    drop_adapter(drv);
    stop_writer(drv);
    end_encoder(drv);
    release_buffers(drv);
    finish_encoded_movie(nullptr);
    if (drv->listener) {
        object_retire(drv->listener);
        drv->listener = nullptr;
    }
    return 1;
}

}  // namespace

void disk_kgo_set_output(const char *folder, DiskFormat format)
{
    if (format != DISK_FORMAT_TGA && format != DISK_FORMAT_PNG && format != DISK_FORMAT_MP4) {
        LOG_ERROR("unknown output format %d: the output stays '%s' in '%s'.", int(format),
                  extension_of(output_settings().format), output_settings().folder.c_str());
        return;
    }
    OutputSettings &settings = output_settings();
    settings.folder = folder && *folder ? without_trailing_slashes(folder) : ".";
    settings.format = format;
}

bool disk_kgo_is_output_name(const char *file, const char *name)
{
    const std::string base = name ? name : "";
    const std::string text = file ? file : "";
    if (text == (base.empty() ? "default" : base) + ".mp4")
        return true;
    // base-NNNNNNNNNN.png or .tga, with as many digits as make_output_names writes.
    const size_t digits = size_t(digits_of_largest_file_number());
    const size_t at = base.size() + 1;
    if (text.size() != at + digits + 4 || text.compare(0, base.size(), base) != 0 || text[base.size()] != '-')
        return false;
    for (size_t i = at; i < at + digits; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    const std::string extension = text.substr(at + digits);
    return extension == ".png" || extension == ".tga";
}


void disk_kgo_wait_for_writes()
{
    if (latest_writer)
        latest_writer->wait();
}

const char *disk_kgo_output_folder()
{
    return output_report().folder.c_str();
}

DiskFormat disk_kgo_output_format()
{
    return output_report().format;
}

int disk_kgo_frames_written()
{
    disk_kgo_wait_for_writes();
    return output_report().frames_written;
}

const char *disk_kgo_first_file()
{
    disk_kgo_wait_for_writes();
    return output_report().first_file.c_str();
}

const char *disk_kgo_last_file()
{
    disk_kgo_wait_for_writes();
    return output_report().last_file.c_str();
}

void disk_kgo_finish_movie(const char *sound_path, bool sound_whole)
{
    OutputReport &report = output_report();
    if (report.encoded_video.empty())
        return;
    if (sound_path && !sound_whole) {
        LOG_WARNING("the sound file '%s' is not finished, so '%s' has no sound.", sound_path,
                    report.encoded_movie.c_str());
        sound_path = nullptr;
    }
    finish_encoded_movie(sound_path);
}

const char *disk_kgo_movie_file()
{
    disk_kgo_wait_for_writes();
    return output_report().movie_file.c_str();
}

DiskKgoDriver *DiskKgoDriver_new(DiskKgoDriver *memory)
{
    DiskKgoDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    KgoDriver_new(drv);
    pixel_image_init(&drv->image);
    drv->frame_number = 0;
    drv->writing = 0;
    drv->format = DISK_FORMAT_TGA;
    drv->encoder = nullptr;
    drv->encoder_failed = 0;
    drv->encoder_tried = 0;
    drv->encoder_errors = nullptr;
    drv->encoder_send_error = 0;
    drv->encoder_report_owed = 0;
    drv->sink = nullptr;
    drv->writer = nullptr;

    drv->open = disk_kgo_driver_open;
    drv->close = disk_kgo_driver_close;
    drv->begin = disk_kgo_driver_begin;
    drv->end = disk_kgo_driver_end;
    drv->input_listener = disk_kgo_driver_input_listener;
    drv->show = disk_kgo_driver_show;
    drv->frame_type = disk_kgo_driver_frame_type;
    drv->new_frame = disk_kgo_driver_new_frame;
    drv->configure_demo = disk_kgo_driver_configure_demo;
    drv->release = disk_kgo_driver_release;
    return drv;
}

int disk_kgo_driver_configure_demo(KgoDriver *base, Demo *demo)
{
    CoreEffect *effect = demo->video_effect;
    if (!effect || effect->frame_type(effect) != frame_type_opengl())
        return video_effect_kgo_driver_configure_demo(base, demo);

    DiskKgoDriver *drv = disk(base);
    demo->attach_video_input(demo, base->input_listener(base));
    if (!drv->image.pixels) {
        LOG_ERROR("the driver is not open: there are no frames to draw the OpenGL effect into.");
        LOG_ERROR("couldn't create video effect.");
        return 0;
    }
    OffscreenGLAdapter *adapter = OffscreenGLAdapter_new(nullptr);
    if (!adapter || !adapter->open(adapter)) {
        LOG_ERROR("couldn't create offscreen adapter for video effect.");
        if (adapter)
            object_retire(adapter);
        return 0;
    }
    // Frames of another size than the demo's keep the demo's picture shape.
    adapter->picture_width = demo->width;
    adapter->picture_height = demo->height;
    // The demo record owns its effect: the adapter neither closes nor retires it.
    FrameFormat format = {};
    FrameFormat_new(&format, drv->image.width, drv->image.height, drv->image.width);
    const bool ready = adapter->plug(adapter, effect, 0) && offscreen_gl_adapter_configure(adapter, &format);
    object_retire(&format);
    if (!ready) {
        LOG_ERROR("couldn't create video effect.");
        adapter->close(adapter);
        object_retire(adapter);
        return 0;
    }
    // A second configure step replaces the adapter of the first.
    drop_adapter(drv);
    drv->adapter = adapter;
    drv->adapted_demo = demo;
    drv->adapted_effect = effect;
    demo->video_effect = adapter;
    return 1;
}
