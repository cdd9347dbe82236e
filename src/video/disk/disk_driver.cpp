// The "disk" video driver: every frame shown while writing becomes the next numbered TGA or
// PNG file named after the demo ("intro-0000000000.tga", "intro-0000000001.tga", ...) or the
// next frame of an mp4 movie that ffmpeg encodes; OpenGL effects draw through an offscreen
// adapter. A writer thread stores the frames while the next ones are drawn.
//
// Index (each section opens with a rule of dashes and its name):
//   What was stored   the result of the setup, and the first failed write that ends the output
//   Buffers           frame sizes, the names and buffers open makes and close frees
//   The writer        the writer thread and the sinks that store its frames
//   Slots             the driver's operations, the functions the disk run uses, and the
//                     configure step that puts OpenGL effects offscreen
#include "video/disk/disk_driver.h"

#include "host/effect.h"
#include "host/render_result.h"
#include "host/stop_request.h"
#include "platform/files.h"
#include "video/disk/frame_writer.h"
#include "video/adapters/offscreen/offscreen_adapter.h"
#include "video/adapters/opengl/opengl_adapter.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);

namespace {

DiskKgoDriver *disk(KgoDriver *drv)
{
    return static_cast<DiskKgoDriver *>(drv);
}

// ---------------------------------------------------------------------------------------
// What was stored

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

// On the writer thread; the result is read only after the writer has been waited for.
void note_stored_frame(DiskKgoDriver *drv, const char *file_name)
{
    RenderResult *result = drv->setup.result;
    if (!result)
        return;
    if (file_name) {
        if (result->first_file.empty())
            result->first_file = file_name;
        result->last_file = file_name;
    }
    result->frames_written++;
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
    free_text(&drv->base_name);
    free_text(&drv->folder);
    image_sequence_release(&drv->images);
    movie_writer_release(&drv->movie);
}

// ---------------------------------------------------------------------------------------
// The writer

// On the writer thread: one frame into its numbered file. A file that cannot be made or
// filled is reported once for the run, with its file and the reason.
void write_image_file(DiskKgoDriver *drv, const QueuedFrame &frame)
{
    if (latest_write_failed.load(std::memory_order_relaxed))
        return;
    const char *file_name = frame.name.c_str();
    int error = 0;
    const ImageFileOutcome outcome =
        image_sequence_write(drv->format, file_name, frame.pixels, frame.width, frame.height, &error);
    if (outcome == IMAGE_FILE_WRITTEN) {
        note_stored_frame(drv, file_name);
        return;
    }
    if (!note_failed_write())
        return;
    if (outcome == IMAGE_FILE_NOT_ENCODED)
        LOG_ERROR("couldn't write '%s': the image was not encoded", file_name);
    else
        LOG_ERROR("couldn't %s '%s': %s", outcome == IMAGE_FILE_NOT_CREATED ? "create" : "write", file_name,
                  strerror(error));
}

// On the writer thread: one frame into the encoder's pipe.
void send_frame(DiskKgoDriver *drv, const QueuedFrame &frame)
{
    size_t bytes = 0;
    frame_bytes(frame.width, frame.height, &bytes);
    if (movie_writer_send(&drv->movie, frame.pixels, bytes))
        note_stored_frame(drv, nullptr);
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

bool known_format(DiskFormat format)
{
    return format == DISK_FORMAT_TGA || format == DISK_FORMAT_PNG || format == DISK_FORMAT_MP4;
}

// Ends what an earlier open started rather than leaking or losing it.
void finish_earlier_open(DiskKgoDriver *drv)
{
    drop_adapter(drv);
    stop_writer(drv);
    movie_writer_end(&drv->movie);
    release_buffers(drv);
}

int disk_kgo_driver_open(KgoDriver *base, const char *name, int width, int height)
{
    DiskKgoDriver *drv = disk(base);
    finish_earlier_open(drv);
    // A movie the last run left waiting is kept, without the sound nobody gave it.
    movie_writer_finish(nullptr, nullptr);

    const KgoSetup &setup = drv->setup;
    if (RenderResult *result = setup.result) {
        result->movie_output = setup.format == DISK_FORMAT_MP4;
        result->frames_written = 0;
        result->first_file.clear();
        result->last_file.clear();
        result->movie_file.clear();
    }
    latest_write_failed.store(false, std::memory_order_relaxed);
    run_forget_failed_write();

    if (!known_format(setup.format)) {
        LOG_ERROR("unknown output format %d", int(setup.format));
        return 0;
    }
    size_t bytes = 0;
    if (!frame_bytes(width, height, &bytes)) {
        LOG_ERROR("invalid frame size %dx%d", width, height);
        return 0;
    }

    std::string ffmpeg;
    if (setup.format == DISK_FORMAT_MP4) {
        ffmpeg = movie_find_ffmpeg();
        if (ffmpeg.empty())
            return 0;
    }
    const std::string folder = setup.folder && *setup.folder ? without_trailing_slashes(setup.folder) : ".";
    std::string failed_part;
    int error = 0;
    if (folder != "." && !platform_make_directories(folder.c_str(), &failed_part, &error)) {
        LOG_ERROR("couldn't create the output folder '%s': %s", folder.c_str(), strerror(error));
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

    drv->format = setup.format;
    drv->base_name = strdup(name ? name : "");
    drv->folder = strdup(folder.c_str());
    bool named = drv->base_name && drv->folder &&
                 image_sequence_make_names(&drv->images, drv->folder, drv->base_name, drv->format);
    if (named && drv->format == DISK_FORMAT_MP4)
        named = movie_writer_make_names(&drv->movie, ffmpeg, drv->folder, drv->base_name, width, height);
    if (!named) {
        LOG_ERROR("couldn't allocate the file names for '%s'", name ? name : "");
        release_buffers(drv);
        return 0;
    }
    drv->writing = 0;
    if (!start_writer(drv, bytes)) {
        release_buffers(drv);
        return 0;
    }
    return 1;
}

int disk_kgo_driver_close(KgoDriver *base)
{
    finish_earlier_open(disk(base));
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
    if (!drv->writing || !frame || !drv->image.pixels || !drv->images.file_name || !drv->writer)
        return;
    // Numbers count frames shown while writing, whether or not they reached the output.
    const int number = drv->frame_number++;
    // The encoder starts with the first frame; one that cannot start drops every frame.
    if (drv->format == DISK_FORMAT_MP4 && !movie_writer_start(&drv->movie))
        return;
    // Waits here while the queue is full: a writer that falls behind slows the render.
    QueuedFrame *queued = drv->writer->acquire();
    if (!queued)
        return;
    memcpy(queued->pixels, frame, drv->writer->frame_bytes());
    queued->number = number;
    if (drv->format == DISK_FORMAT_MP4)
        queued->name = drv->movie.video_path;
    else
        queued->name = image_sequence_file_name(&drv->images, number);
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
    finish_earlier_open(drv);
    movie_writer_finish(nullptr, nullptr);
    if (drv->listener) {
        object_retire(drv->listener);
        drv->listener = nullptr;
    }
    return 1;
}

}  // namespace

bool disk_kgo_is_output_name(const char *file, const char *name)
{
    const std::string base = name ? name : "";
    const std::string text = file ? file : "";
    return text == (base.empty() ? "default" : base) + ".mp4" || image_sequence_is_name(file, name);
}

void disk_kgo_wait_for_writes()
{
    if (latest_writer)
        latest_writer->wait();
}

void disk_kgo_finish_movie(RenderResult *result)
{
    const char *sound_path = result && !result->sound_file.empty() ? result->sound_file.c_str() : nullptr;
    if (sound_path && !result->sound_whole) {
        if (movie_writer_waiting())
            LOG_WARNING("the sound file '%s' is not finished, so '%s' has no sound.", sound_path,
                        movie_writer_waiting());
        sound_path = nullptr;
    }
    movie_writer_finish(sound_path, result);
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
    drv->movie = MovieWriter{};
    drv->images = ImageSequence{};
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
