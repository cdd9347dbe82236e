// Screenshots: the F12 filter, the read-back of the OpenGL picture and the numbered PNG
// files that never replace an existing one.
#include "video/screenshot.h"

#include "host/demo.h"
#include "image/image_save.h"
#include "video/kgo.h"
#include "video/adapters/opengl/opengl_adapter.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif
#include <GL/gl.h>
#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

extern LogCategory MOBR_INTROS_SYSTEM;

// A child of the entry module's category: a program that shows its own messages also
// shows where its screenshots went.
LOG_DEFINE_SUBCATEGORY(MOBR_DEMOS_SYSTEM_SCREENSHOT, MOBR_INTROS_SYSTEM);
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_SCREENSHOT);

namespace {

const char DEFAULT_BASE[] = "qx5151";
// Numbers tried before giving up; far more files than anyone keeps in one folder.
const int LAST_NUMBER = 99999;

// What a complete PNG file ends with: the empty IEND chunk and its CRC.
const unsigned char PNG_END[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The driver armed by a request and its own show, put back by the first frame shown.
KgoDriver *armed_driver;
void (*armed_driver_show)(KgoDriver *drv, void *frame, int flag);

void disarm()
{
    if (armed_driver)
        armed_driver->show = armed_driver_show;
    armed_driver = nullptr;
    armed_driver_show = nullptr;
}

void show_after_screenshot(KgoDriver *drv, void *frame, int flag)
{
    void (*show)(KgoDriver *, void *, int) = armed_driver_show;
    disarm();
    screenshot_take();
    if (show)
        show(drv, frame, flag);
}

void request_on_key(EventListener *, Event *)
{
    screenshot_request();
}

EventListener *screenshot_listener()
{
    static EventListener *const listener = [] {
        EventListener *l = EventListener_new(nullptr);
        if (l)
            l->dispatch = request_on_key;
        return l;
    }();
    return listener;
}

// The demo's name makes a file name only when it is one name, not a path.
const char *base_name()
{
    const char *name = demo_get()->name;
    if (!name || !*name || strchr(name, '/'))
        return DEFAULT_BASE;
    return name;
}

void discard_gl_errors()
{
    // Bounded: without a context some drivers report an error forever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// Bytes read as R, G, B, A in place made the image's 0xAARRGGBB pixels.
void argb_from_rgba(PixelImage *image)
{
    for (int y = 0; y < image->height; y++) {
        uint32_t *row = image->pixels + size_t(y) * size_t(image->stride);
        for (int x = 0; x < image->width; x++) {
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(row + x);
            row[x] = uint32_t(bytes[3]) << 24 | uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
        }
    }
}

void flip_rows(PixelImage *image)
{
    const size_t row = size_t(image->stride);
    for (int top = 0, bottom = image->height - 1; top < bottom; top++, bottom--) {
        uint32_t *a = image->pixels + top * row;
        uint32_t *b = image->pixels + bottom * row;
        for (int x = 0; x < image->width; x++) {
            const uint32_t t = a[x];
            a[x] = b[x];
            b[x] = t;
        }
    }
}

// libpng reports its failures only in the log; a file without its closing chunk (or one
// whose bytes never reached the disk) tells the caller. Empty string when all is well.
const char *check_written(FILE *file)
{
    if (fflush(file) != 0 || ferror(file))
        return strerror(errno ? errno : EIO);
    unsigned char end[sizeof PNG_END] = {};
    if (fseek(file, -long(sizeof end), SEEK_END) != 0 || fread(end, 1, sizeof end, file) != sizeof end ||
        memcmp(end, PNG_END, sizeof end) != 0)
        return "the PNG encoder failed (see the lines above)";
    return "";
}

}  // namespace

int screenshot_read_gl(PixelImage *image)
{
    if (!image)
        return 0;
    pixel_image_free(image);
    if (!SDL_GL_GetCurrentContext()) {
        LOG_ERROR("screenshot: no OpenGL picture to read (screenshots work in the OpenGL window only)");
        return 0;
    }
    discard_gl_errors();
    // The whole window at its real resolution, bars and all: what the player sees. Without
    // a window to ask, the viewport is the picture.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (SDL_Window *window = SDL_GL_GetCurrentWindow()) {
        viewport[0] = viewport[1] = 0;
        SDL_GL_GetDrawableSize(window, &viewport[2], &viewport[3]);
    }
    const int width = viewport[2], height = viewport[3];
    if (width <= 0 || height <= 0 || !pixel_image_alloc(image, width, height, width)) {
        LOG_ERROR("screenshot: couldn't hold a picture of %d x %d pixels", width, height);
        return 0;
    }

    // R, G, B, A bytes: what every GL reads, a browser's too (it refuses BGRA and the 8-8-8-8
    // types). The pack settings are set for this read and back afterwards by hand, as a
    // browser's GL has no glPushClientAttrib.
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
#ifndef __EMSCRIPTEN__
    // The frame being drawn; a single-buffered context has only the one buffer. A browser's
    // GL always reads the frame being drawn, has no glReadBuffer (it throws) and refuses the
    // row length and skips, which are never other than 0 there.
    GLint read_buffer = 0;
    glGetIntegerv(GL_READ_BUFFER, &read_buffer);
    GLboolean double_buffered = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &double_buffered);
    if (double_buffered)
        glReadBuffer(GL_BACK);
    const GLenum pack_names[] = {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES};
    GLint pack_values[4] = {};
    for (int i = 0; i < 4; i++) {
        glGetIntegerv(pack_names[i], &pack_values[i]);
        glPixelStorei(pack_names[i], 0);
    }
#endif
    glReadPixels(viewport[0], viewport[1], width, height, GL_RGBA, GL_UNSIGNED_BYTE, image->pixels);
    const GLenum failure = glGetError();
#ifndef __EMSCRIPTEN__
    for (int i = 0; i < 4; i++)
        glPixelStorei(pack_names[i], pack_values[i]);
    glReadBuffer(GLenum(read_buffer));
#endif
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    if (failure != GL_NO_ERROR) {
        LOG_ERROR("screenshot: couldn't read the picture: OpenGL error 0x%x", unsigned(failure));
        pixel_image_free(image);
        return 0;
    }
    // OpenGL's rows run from the bottom up.
    flip_rows(image);
    argb_from_rgba(image);
    return 1;
}

int screenshot_save_png(const PixelImage *image, const char *base, char *name, size_t name_size)
{
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0) {
        LOG_ERROR("screenshot: no picture to save");
        return 0;
    }
    if (!base || !*base)
        base = DEFAULT_BASE;

    char file_name[PATH_MAX];
    int fd = -1;
    for (int number = 1; number <= LAST_NUMBER; number++) {
        const int length = snprintf(file_name, sizeof file_name, "%s-%04d.png", base, number);
        if (length < 0 || size_t(length) >= sizeof file_name) {
            LOG_ERROR("screenshot: the file name for '%s' is too long", base);
            return 0;
        }
        fd = open(file_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (errno == EEXIST)
            LOG_ERROR("screenshot: couldn't create %s: every number up to %d is taken", file_name, LAST_NUMBER);
        else
            LOG_ERROR("screenshot: couldn't create %s: %s", file_name, strerror(errno));
        return 0;
    }
    FILE *file = fdopen(fd, "w+b");
    if (!file) {
        LOG_ERROR("screenshot: couldn't write %s: %s", file_name, strerror(errno));
        close(fd);
        unlink(file_name);
        return 0;
    }

    errno = 0;
    image_save_png(image, file);
    const char *failure = check_written(file);
    if (fclose(file) != 0 && !*failure)
        failure = strerror(errno);
    if (*failure) {
        LOG_ERROR("screenshot: couldn't write %s: %s", file_name, failure);
        unlink(file_name);  // ours, and not a picture
        return 0;
    }
    if (name && name_size > 0)
        snprintf(name, name_size, "%s", file_name);
    return 1;
}

int screenshot_request()
{
    KgoDriver *drv = kgo_current();
    if (!drv || !drv->frame_type || drv->frame_type(drv) != frame_type_opengl()) {
        LOG_ERROR("screenshot: no OpenGL window to take the picture from (screenshots work in the OpenGL window only)");
        return 0;
    }
    if (armed_driver == drv)
        return 1;
    disarm();  // a driver armed but never shown again is no longer current
    armed_driver = drv;
    armed_driver_show = drv->show;
    drv->show = show_after_screenshot;
    return 1;
}

#ifdef __EMSCRIPTEN__
// A browser's files live in the page's memory: the picture is handed to the player as a
// download of the same name.
// clang-format off
EM_JS(void, offer_as_download, (const char *path), {
    const name = UTF8ToString(path);
    const url = URL.createObjectURL(new Blob([FS.readFile(name)], {type: 'image/png'}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name.split('/').pop();
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
});
// clang-format on
#endif

int screenshot_take()
{
    PixelImage image = {};
    pixel_image_init(&image);
    char name[PATH_MAX] = "";
    const int saved = screenshot_read_gl(&image) && screenshot_save_png(&image, base_name(), name, sizeof name);
    pixel_image_free(&image);
    object_retire(&image);
    if (saved) {
        LOG_INFO("screenshot: %s", name);
#ifdef __EMSCRIPTEN__
        offer_as_download(name);
#endif
    }
    return saved;
}

EventFilter *screenshot_filter_new()
{
    EventListener *target = screenshot_listener();
    EventFilter *filter = target ? EventFilter_new(nullptr) : nullptr;
    if (!filter) {
        LOG_ERROR("couldn't make the screenshot filter");
        return nullptr;
    }
    if (!filter->set_signature(filter, "key down f12 *")) {
        LOG_ERROR("couldn't set the screenshot filter's signature");
        object_retire(filter);
        return nullptr;
    }
    filter->target = target;
    return filter;
}
