// The "disk" video driver: every frame shown while writing becomes the next numbered TGA
// file named after the demo ("intro-0000000000.tga", "intro-0000000001.tga", ...).
#include "video/disk/disk_driver.h"

#include "host/effect.h"
#include "image/image_save.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO_DRIVER);

namespace {

DiskKgoDriver *disk(KgoDriver *drv)
{
    return static_cast<DiskKgoDriver *>(drv);
}

// Bytes of a width x height frame of 32-bit pixels; false when the size is negative or
// does not fit in memory's address range.
bool frame_bytes(int width, int height, size_t *bytes)
{
    if (width < 0 || height < 0)
        return false;
    return !__builtin_mul_overflow(size_t(width), size_t(height), bytes) &&
           !__builtin_mul_overflow(*bytes, sizeof(uint32_t), bytes);
}

// Large enough that a frame file takes a handful of write calls, small enough to stay in
// the processor's cache between them.
constexpr size_t FILE_BUFFER_BYTES = size_t(256) * 1024;

// Frees what open made; the frame number and the writing flag stay.
void release_buffers(DiskKgoDriver *drv)
{
    pixel_image_free(&drv->image);
    free(drv->file_name);
    drv->file_name = nullptr;
    free(drv->name_pattern);
    drv->name_pattern = nullptr;
    free(drv->base_name);
    drv->base_name = nullptr;
    drv->name_size = 0;
    free(drv->file_buffer);
    drv->file_buffer = nullptr;
}

int digits_of_largest_file_number()
{
    int digits = 0;
    for (uint32_t n = UINT32_MAX; n != 0; n /= 10)
        digits++;
    return digits;
}

int disk_kgo_driver_open(KgoDriver *base, const char *name, int width, int height)
{
    DiskKgoDriver *drv = disk(base);
    // Opening again starts from new buffers rather than leaking the old ones.
    release_buffers(drv);

    size_t bytes = 0;
    if (!frame_bytes(width, height, &bytes)) {
        LOG_ERROR("invalid frame size %dx%d", width, height);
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

    drv->base_name = strdup(name ? name : "");
    drv->digits = digits_of_largest_file_number();
    const int pattern_size = snprintf(nullptr, 0, "%%s-%%0%dd.tga", drv->digits) + 1;
    drv->name_pattern = static_cast<char *>(malloc(size_t(pattern_size)));
    if (drv->base_name && drv->name_pattern) {
        snprintf(drv->name_pattern, size_t(pattern_size), "%%s-%%0%dd.tga", drv->digits);
        drv->name_size = int(strlen(drv->base_name)) + pattern_size + drv->digits + 2;
        drv->file_name = static_cast<char *>(calloc(size_t(drv->name_size), 1));
    }
    if (!drv->file_name) {
        LOG_ERROR("couldn't allocate the file names for '%s'", name ? name : "");
        release_buffers(drv);
        return 0;
    }
    // Without it the files fall back on stdio's own small buffer: slower, but the same bytes.
    drv->file_buffer = static_cast<char *>(malloc(FILE_BUFFER_BYTES));
    drv->writing = 0;
    return 1;
}

int disk_kgo_driver_close(KgoDriver *base)
{
    release_buffers(disk(base));
    return 1;
}

void disk_kgo_driver_begin(KgoDriver *base)
{
    disk(base)->writing = 1;
}

void disk_kgo_driver_end(KgoDriver *base)
{
    disk(base)->writing = 0;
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
    if (!drv->writing || !frame || !drv->image.pixels || !drv->file_name)
        return;

    // A frame is laid out as the image is (new_frame's stride is the width), so it is
    // written where it lies rather than copied into the image first.
    PixelImage shown = {};
    pixel_image_init(&shown);
    shown.pixels = static_cast<uint32_t *>(frame);
    shown.width = shown.stride = drv->image.width;
    shown.height = drv->image.height;

    snprintf(drv->file_name, size_t(drv->name_size), drv->name_pattern, drv->base_name,
             drv->frame_number);
    if (FILE *file = fopen(drv->file_name, "wb")) {
        if (drv->file_buffer)
            setvbuf(file, drv->file_buffer, _IOFBF, FILE_BUFFER_BYTES);
        image_save_targa(&shown, file);
        // The last buffered bytes reach the disk only here, so a full disk shows up now.
        if (fclose(file) != 0)
            LOG_ERROR("couldn't write '%s': %s", drv->file_name, strerror(errno));
    } else {
        LOG_ERROR("couldn't create '%s': %s", drv->file_name, strerror(errno));
    }
    object_retire(&shown);
    // Numbers count frames shown while writing, whether or not their file made it.
    drv->frame_number++;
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
    release_buffers(drv);
    if (drv->listener) {
        object_retire(drv->listener);
        drv->listener = nullptr;
    }
    return 1;
}

}  // namespace

DiskKgoDriver *DiskKgoDriver_new(DiskKgoDriver *memory)
{
    DiskKgoDriver *drv = object_new(memory);
    if (!drv)
        return nullptr;
    KgoDriver_new(drv);
    pixel_image_init(&drv->image);
    drv->frame_number = 0;
    drv->writing = 0;
    drv->file_buffer = nullptr;

    drv->open = disk_kgo_driver_open;
    drv->close = disk_kgo_driver_close;
    drv->begin = disk_kgo_driver_begin;
    drv->end = disk_kgo_driver_end;
    drv->input_listener = disk_kgo_driver_input_listener;
    drv->show = disk_kgo_driver_show;
    drv->frame_type = disk_kgo_driver_frame_type;
    drv->new_frame = disk_kgo_driver_new_frame;
    drv->release = disk_kgo_driver_release;
    return drv;
}
