// The "disk" audio driver: libsndfile writes 16-bit PCM WAV through its virtual I/O onto a
// file stream of the core library; the clock counts the frames written.
#include "audio/disk/wav_driver.h"

#include "core/log.h"
#include "host/demo.h"
#include "host/render_result.h"
#include "host/stop_request.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

LOG_DEFINE_CATEGORY(MOBR_DEMOS_SYSTEM_PAN_DISK);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_PAN_DISK);

enum { DISK_FRAMES_PER_BUFFER = 4096 };

// Half a video frame's worth (at most 4096): with buffers shorter than the frame period the
// disk run draws each video frame before it computes the sound of that frame's time, so what
// a frame starts is heard where it belongs.
static int disk_buffer_frames(int rate, double frame_period_ms)
{
    const double frames = std::trunc(rate * frame_period_ms / 2000);
    if (!(frames >= 1))
        return DISK_FRAMES_PER_BUFFER;
    return int(std::min(frames, double(DISK_FRAMES_PER_BUFFER)));
}

static DiskPanDriver *disk_driver(PanDriver *drv)
{
    return static_cast<DiskPanDriver *>(drv);
}

// ---------------------------------------------------------------------------------------
// libsndfile's virtual I/O over a Stream (the user data)

static Stream *stream_of(void *user_data)
{
    return static_cast<Stream *>(user_data);
}

static sf_count_t vio_get_filelen(void *user_data)
{
    Stream *s = stream_of(user_data);
    return s->get_length(s);
}

static sf_count_t vio_tell(void *user_data)
{
    Stream *s = stream_of(user_data);
    return s->tell(s);
}

static sf_count_t vio_seek(sf_count_t offset, int whence, void *user_data)
{
    Stream *s = stream_of(user_data);
    if (s->seek(s, offset, whence) != 0)
        return -1;
    return s->tell(s);
}

// Stream counts are unsigned ints; the library's are 64-bit, so large requests go in slices.
static const sf_count_t VIO_SLICE = sf_count_t(1) << 30;

static sf_count_t vio_read(void *ptr, sf_count_t count, void *user_data)
{
    Stream *s = stream_of(user_data);
    sf_count_t done = 0;
    while (done < count) {
        const unsigned slice = unsigned(std::min(count - done, VIO_SLICE));
        const unsigned got = s->read(static_cast<char *>(ptr) + done, 1, slice, s);
        done += got;
        if (got < slice)
            break;
    }
    return done;
}

static sf_count_t vio_write(const void *ptr, sf_count_t count, void *user_data)
{
    Stream *s = stream_of(user_data);
    sf_count_t done = 0;
    while (done < count) {
        const unsigned slice = unsigned(std::min(count - done, VIO_SLICE));
        const unsigned put = s->write(static_cast<const char *>(ptr) + done, 1, slice, s);
        done += put;
        if (put < slice)
            break;
    }
    return done;
}

static SF_VIRTUAL_IO stream_io = {vio_get_filelen, vio_seek, vio_read, vio_write, vio_tell};

// ---------------------------------------------------------------------------------------
// Operations

// Closing the sound file rewrites the header with the final sizes, so it goes first; the
// last of the data and the header reach the disk only when the file is closed.
static void disk_finish(DiskPanDriver *d)
{
    bool closed = true;
    if (d->sound_file) {
        const int error = sf_close(d->sound_file);
        d->sound_file = nullptr;
        closed = error == 0;
        // Said once for the run: a full disk that failed a frame first has been named.
        if (!closed && !d->write_failed && run_note_failed_write())
            LOG_ERROR("audio: couldn't finish '%s'. (%s)", d->file_name, sf_error_number(error));
    }
    if (d->file) {
        errno = 0;
        const bool file_closed = d->file->close(d->file) == 0;
        if (!file_closed && closed && !d->write_failed && run_note_failed_write())
            LOG_ERROR("audio: couldn't finish '%s'. (%s)", d->file_name, strerror(errno ? errno : EIO));
        closed = closed && file_closed;
        object_retire(d->file);
        d->file = nullptr;
        if (RenderResult *result = d->setup.result)
            result->sound_whole = closed && !d->write_failed;
    }
}

// The record's default name is empty, which names no file either.
static std::string sound_file_name(const char *demo_name)
{
    return std::string(demo_name && demo_name[0] ? demo_name : "default") + ".wav";
}

bool disk_pan_is_output_name(const char *file, const char *name)
{
    return file && sound_file_name(name) == file;
}

int pan_disk_new(PanDriver *drv, const char *, int rate)
{
    DiskPanDriver *d = disk_driver(drv);
    // Opened again: the file of the earlier open is finished rather than abandoned half-written.
    disk_finish(d);
    d->writing = 0;
    d->frames_written = 0;
    d->write_failed = 0;

    const Demo *demo = demo_get();
    std::string file_name = sound_file_name(demo->name);
    if (d->setup.folder && *d->setup.folder)
        file_name = std::string(d->setup.folder) + "/" + file_name;
    snprintf(d->file_name, sizeof d->file_name, "%s", file_name.c_str());
    if (RenderResult *result = d->setup.result) {
        result->sound_file = file_name;
        result->sound_whole = false;
    }
    run_forget_failed_write();

    // Opened here rather than by stdio_open, whose warning would name a read-only folder or
    // a full disk "not found": the reason is said once, below, with errno's text.
    FILE *opened = fopen(file_name.c_str(), "wb");
    const int open_error = errno;
    d->file = opened ? stdio_stream_new(nullptr) : nullptr;
    if (d->file) {
        d->file->file = opened;
        d->file->path = strdup(file_name.c_str());
        d->file->mode = strdup("wb");
        d->file->closed = 0;
    }
    if (!d->file) {
        const int error = opened ? ENOMEM : open_error;
        if (opened) {
            fclose(opened);
            remove(file_name.c_str());
        }
        LOG_ERROR("audio: error occured opening '%s' for writing. (%s)", file_name.c_str(), strerror(error));
        return 0;
    }

    d->info = SF_INFO{};
    d->info.samplerate = rate;
    d->info.channels = 2;
    d->info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    d->sound_file = sf_open_virtual(&stream_io, SFM_WRITE, &d->info, d->file);
    if (!d->sound_file) {
        LOG_ERROR("audio: error while opening sndfile '%s'.", file_name.c_str());
        fprintf(stderr, "%s\n", sf_strerror(nullptr));
        disk_finish(d);
        return 0;
    }

    sf_command(d->sound_file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    if (sf_error(d->sound_file) != SF_ERR_NO_ERROR)
        LOG_ERROR("sf_command set float normalization failed.");
    // Samples beyond full scale saturate instead of wrapping around.
    if (sf_command(d->sound_file, SFC_SET_CLIPPING, nullptr, SF_TRUE) != SF_TRUE)
        LOG_ERROR("sf_command set clipping failed.");

    d->buffer_frames = d->setup.buffer_frames > 0 ? d->setup.buffer_frames : disk_buffer_frames(rate, demo->frame_period);
    d->opened = 1;
    return 1;
}

static int disk_close(PanDriver *drv)
{
    DiskPanDriver *d = disk_driver(drv);
    if (d->opened)
        disk_finish(d);
    return 1;
}

static void disk_start(PanDriver *drv)
{
    DiskPanDriver *d = disk_driver(drv);
    if (!d->opened)
        return;
    d->frames_written = 0;
    d->writing = 1;
}

static void disk_stop(PanDriver *drv)
{
    DiskPanDriver *d = disk_driver(drv);
    if (d->opened)
        d->writing = 0;
}

static int disk_frames_per_buffer(PanDriver *drv)
{
    return disk_driver(drv)->buffer_frames;
}

static int disk_rate(PanDriver *drv)
{
    return disk_driver(drv)->info.samplerate;
}

static int disk_query_true(PanDriver *)
{
    return 1;
}

static int disk_query_position(PanDriver *drv)
{
    FileStream *file = disk_driver(drv)->file;
    return file ? file->tell(file) : 0;
}

// After close the sound file is gone; buffers are dropped as outside start and stop.
static void disk_write(PanDriver *drv, float *buffer)
{
    DiskPanDriver *d = disk_driver(drv);
    if (!d->opened || !d->writing || !d->sound_file || !buffer)
        return;
    errno = 0;
    const sf_count_t written = sf_writef_float(d->sound_file, buffer, d->buffer_frames);
    const int error = errno;
    if (written < d->buffer_frames && !d->write_failed) {
        // Once: a full disk would otherwise repeat it for every buffer of the run.
        d->write_failed = 1;
        // The disk run ends at its next pass; a frame that failed first has said why.
        if (run_note_failed_write())
            LOG_ERROR("audio: couldn't write '%s'. (%s)", d->file_name,
                      error ? strerror(error) : sf_strerror(d->sound_file));
    }
    d->frames_written += d->buffer_frames;
}

static double disk_time(PanDriver *drv)
{
    const DiskPanDriver *d = disk_driver(drv);
    const int rate = d->info.samplerate;
    return rate > 0 ? d->frames_written * 1000.0 / rate : 0.0;
}

DiskPanDriver *DiskPanDriver_new(DiskPanDriver *memory)
{
    DiskPanDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    PanDriver_new(drv);
    drv->open = pan_disk_new;
    drv->close = disk_close;
    drv->start = disk_start;
    drv->stop = disk_stop;
    drv->frames_per_buffer = disk_frames_per_buffer;
    drv->rate = disk_rate;
    drv->query_first = disk_query_true;
    drv->query_second = disk_query_position;
    drv->query_third = disk_query_true;
    drv->write = disk_write;
    drv->time = disk_time;
    drv->buffer_frames = DISK_FRAMES_PER_BUFFER;
    return drv;
}
