// F12 screenshots on an offscreen OpenGL context: the picture right way up in the PNG, which
// keys take one, file names and numbering around files that already exist, and the errors
// when there is no context, the working directory takes no file or a write fails.
#include "video/screenshot.h"

#include "core/stdio_stream.h"
#include "image/image_load_png.h"

#include "support/gl_calls.h"
#include "support/log_capture.h"
#include "support/offscreen_gl.h"

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern LogCategory MOBR_DEMOS_SYSTEM_SCREENSHOT;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t MARK = 0xFFFF0000;        // the top-left quadrant
constexpr uint32_t BACKGROUND = 0xFF0000FF;  // everything else

Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

// Works in a fresh temporary directory for its lifetime, then goes back and removes it.
class TempCwd {
public:
    TempCwd()
    {
        char here[PATH_MAX];
        previous_ = getcwd(here, sizeof here) ? here : "/";
        char pattern[] = "/tmp/qx-screenshot-XXXXXX";
        path_ = mkdtemp(pattern) ? pattern : "";
        if (!path_.empty() && chdir(path_.c_str()) != 0)
            path_.clear();
    }
    ~TempCwd()
    {
        if (chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "couldn't return to " << previous_;
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    TempCwd(const TempCwd &) = delete;
    TempCwd &operator=(const TempCwd &) = delete;

    bool ready() const { return !path_.empty(); }
    const std::string &path() const { return path_; }

private:
    std::string previous_, path_;
};

// The PNG files of the working directory, sorted.
std::vector<std::string> png_files()
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator("."))
        if (entry.path().extension() == ".png" && entry.is_regular_file())
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A key event as the SDL listener makes it, dispatched through the demo's listeners.
void press(const char *state, const char *key)
{
    Event event = {};
    KeyEvent_new(&event);
    ASSERT_NE(event.elements, nullptr);
    event.elements[1] = event_element_atom(atom(state));
    event.elements[2] = event_element_atom(atom(key));
    event.elements[3] = event_element_integer(0);
    Demo *demo = demo_get();
    demo->listeners.dispatch(&demo->listeners, &event);
    event_release(&event);
    object_retire(&event);
}

// Decodes a PNG file; the image has no pixels when it could not be read.
void load_png(const char *name, PixelImage *image)
{
    pixel_image_init(image);
    FileStream stream = {};
    if (!stdio_open(&stream, name, "rb"))
        return;
    image_load_png(image, &stream);
    stream.close(&stream);
    object_retire(&stream);
}

class ScreenshotLogging : public ::testing::Test {
protected:
    void SetUp() override { log_setThreshold(&MOBR_DEMOS_SYSTEM_SCREENSHOT, LOG_PRIORITY_INFO); }
    void TearDown() override { log_setThreshold(&MOBR_DEMOS_SYSTEM_SCREENSHOT, LOG_PRIORITY_WARNING); }
};

// These run before the OpenGL suite opens its window, so no context exists yet.
TEST_F(ScreenshotLogging, WithoutAnOpenGLWindowNothingIsWritten)
{
    TempCwd cwd;
    ASSERT_TRUE(cwd.ready());
    LogCapture capture;
    EXPECT_EQ(screenshot_take(), 0);
    EXPECT_EQ(screenshot_request(), 0);  // no video driver at all
    kgo_open("null", "test", 16, 16);    // a driver without OpenGL
    EXPECT_EQ(screenshot_request(), 0);
    const std::string text = capture.text();
    EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
    EXPECT_NE(text.find("screenshot: no OpenGL picture to read (screenshots work in the OpenGL window only)"),
              std::string::npos) << text;
    EXPECT_NE(text.find("screenshot: no OpenGL window to take the picture from"), std::string::npos) << text;
    EXPECT_TRUE(png_files().empty());
}

TEST_F(ScreenshotLogging, SavingRefusesAnImageWithoutPixels)
{
    TempCwd cwd;
    ASSERT_TRUE(cwd.ready());
    PixelImage empty = {};
    pixel_image_init(&empty);
    LogCapture capture;
    EXPECT_EQ(screenshot_save_png(&empty, "x", nullptr, 0), 0);
    EXPECT_EQ(screenshot_save_png(nullptr, "x", nullptr, 0), 0);
    EXPECT_TRUE(capture.contains("screenshot: no picture to save")) << capture.text();
    EXPECT_TRUE(png_files().empty());
    object_retire(&empty);
}

// The OpenGL window, with a frame drawn (the background with the marked top-left quadrant)
// and not yet presented; the filter sits in the demo's listeners.
class Screenshot : public OffscreenGL {
protected:
    void SetUp() override
    {
        OffscreenGL::SetUp();
        log_setThreshold(&MOBR_DEMOS_SYSTEM_SCREENSHOT, LOG_PRIORITY_INFO);
        demo_get()->name = "";
        filter = screenshot_filter_new();
        ASSERT_NE(filter, nullptr);
        Demo *demo = demo_get();
        demo->listeners.add_child(&demo->listeners, filter);
        draw();
    }
    void TearDown() override
    {
        if (filter) {
            Demo *demo = demo_get();
            demo->listeners.remove_child(&demo->listeners, filter);
            object_retire(filter);
        }
        demo_get()->name = "";
        log_setThreshold(&MOBR_DEMOS_SYSTEM_SCREENSHOT, LOG_PRIORITY_WARNING);
    }

    static void draw()
    {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, HEIGHT / 2, WIDTH / 2, HEIGHT / 2);  // rows count from the bottom
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }

    // F12 arrives while a frame is presented; the next frame is drawn and then shown.
    static void f12_then_next_frame()
    {
        press("down", "f12");
        draw();
        kgo_show(nullptr, 1);
    }

    EventFilter *filter = nullptr;
};

TEST_F(Screenshot, F12SavesThePictureRightWayUp)
{
    TempCwd cwd;
    ASSERT_TRUE(cwd.ready());
    LogCapture capture;
    press("down", "f12");
    EXPECT_TRUE(png_files().empty()) << "taken before the frame was drawn";
    kgo_show(nullptr, 1);

    ASSERT_EQ(png_files(), std::vector<std::string>{"qx5151-0001.png"}) << capture.text();
    EXPECT_TRUE(capture.contains("INFO")) << capture.text();
    EXPECT_TRUE(capture.contains("screenshot: qx5151-0001.png\n")) << capture.text();

    PixelImage image;
    load_png("qx5151-0001.png", &image);
    ASSERT_NE(image.pixels, nullptr);
    ASSERT_EQ(image.width, WIDTH);
    ASSERT_EQ(image.height, HEIGHT);
    struct Probe {
        int x, y;  // y from the top
        uint32_t colour;
    };
    const Probe probes[] = {
        {0, 0, MARK},
        {WIDTH / 2 - 1, HEIGHT / 2 - 1, MARK},
        {WIDTH / 2, 0, BACKGROUND},
        {0, HEIGHT / 2, BACKGROUND},
        {WIDTH - 1, HEIGHT - 1, BACKGROUND},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(image.pixels[p.y * image.stride + p.x], p.colour) << "at " << p.x << "," << p.y;
    pixel_image_free(&image);
    object_retire(&image);
}

TEST_F(Screenshot, OnlyAPressOfF12TakesOne)
{
    TempCwd cwd;
    ASSERT_TRUE(cwd.ready());
    press("up", "f12");
    press("down", "f11");
    press("down", "char");
    kgo_show(nullptr, 1);
    EXPECT_TRUE(png_files().empty());
    f12_then_next_frame();
    f12_then_next_frame();
    EXPECT_EQ(png_files(), (std::vector<std::string>{"qx5151-0001.png", "qx5151-0002.png"}));
}

// The driver's show is borrowed for one frame only, however often F12 came before it.
TEST_F(Screenshot, OneFrameIsTakenAndTheDriverGetsItsShowBack)
{
    TempCwd cwd;
    ASSERT_TRUE(cwd.ready());
    KgoDriver *drv = kgo_current();
    ASSERT_NE(drv, nullptr);
    void (*show)(KgoDriver *, void *, int) = drv->show;
    press("down", "f12");
    press("down", "f12");
    EXPECT_NE(drv->show, show);
    kgo_show(nullptr, 1);
    EXPECT_EQ(drv->show, show);
    kgo_show(nullptr, 1);
    EXPECT_EQ(png_files(), std::vector<std::string>{"qx5151-0001.png"});
}

TEST_F(Screenshot, FilesAreNamedAfterTheDemo)
{
    struct Case {
        const char *demo_name;
        const char *file;
    };
    const Case cases[] = {
        {"plasma", "plasma-0001.png"},
        {"", "qx5151-0001.png"},
        {nullptr, "qx5151-0001.png"},
        {"sub/dir", "qx5151-0001.png"},  // a path is not a name
    };
    for (const Case &c : cases) {
        TempCwd cwd;
        ASSERT_TRUE(cwd.ready());
        demo_get()->name = c.demo_name;
        f12_then_next_frame();
        EXPECT_EQ(png_files(), std::vector<std::string>{c.file}) << (c.demo_name ? c.demo_name : "(null)");
    }
}

// Names already taken (a file, a directory, a link to nowhere) are skipped and left as
// they were; the first free number is used, gaps included.
TEST_F(Screenshot, NumberingSkipsWhatExists)
{
    enum Kind { FILE_, DIRECTORY, DANGLING_LINK };
    struct Taken {
        int number;
        Kind kind;
    };
    struct Case {
        std::vector<Taken> taken;
        const char *expected;
    };
    const Case cases[] = {
        {{{1, FILE_}, {2, FILE_}}, "qx5151-0003.png"},
        {{{1, FILE_}, {3, FILE_}}, "qx5151-0002.png"},
        {{{1, DIRECTORY}}, "qx5151-0002.png"},
        {{{1, DANGLING_LINK}}, "qx5151-0002.png"},
        {{{2, FILE_}}, "qx5151-0001.png"},
    };
    for (const Case &c : cases) {
        TempCwd cwd;
        ASSERT_TRUE(cwd.ready());
        for (const Taken &t : c.taken) {
            char name[32];
            snprintf(name, sizeof name, "qx5151-%04d.png", t.number);
            if (t.kind == FILE_)
                std::ofstream(name) << "keep me";
            else if (t.kind == DIRECTORY)
                ASSERT_EQ(mkdir(name, 0755), 0);
            else
                ASSERT_EQ(symlink("elsewhere.png", name), 0);
        }
        LogCapture capture;
        f12_then_next_frame();
        EXPECT_TRUE(capture.contains(std::string("screenshot: ") + c.expected + "\n")) << capture.text();
        PixelImage image;
        load_png(c.expected, &image);
        EXPECT_EQ(image.width, WIDTH) << c.expected;
        pixel_image_free(&image);
        object_retire(&image);
        for (const Taken &t : c.taken) {
            char name[32];
            snprintf(name, sizeof name, "qx5151-%04d.png", t.number);
            if (t.kind == FILE_) {
                std::ifstream in(name);
                std::string text;
                std::getline(in, text);
                EXPECT_EQ(text, "keep me") << name;
            }
        }
        EXPECT_FALSE(fs::exists("elsewhere.png"));
    }
}

// A working directory that takes no file: one deleted while in use (which stops root
// too), and one without write permission (which root ignores).
TEST_F(Screenshot, AnUnwritableDirectoryGivesAnError)
{
    struct Case {
        const char *what;
        bool remove_directory;
        const char *reason;
    };
    const Case cases[] = {
        {"deleted", true, "No such file or directory"},
        {"read-only", false, "Permission denied"},
    };
    for (const Case &c : cases) {
        if (!c.remove_directory && geteuid() == 0) {
            // Root writes into a read-only directory all the same; the deleted one covers it.
            std::cout << "read-only row left out: running as root, which permissions do not stop\n";
            continue;
        }
        TempCwd cwd;
        ASSERT_TRUE(cwd.ready());
        if (c.remove_directory)
            ASSERT_EQ(rmdir(cwd.path().c_str()), 0);
        else
            ASSERT_EQ(chmod(cwd.path().c_str(), 0555), 0);
        LogCapture capture;
        f12_then_next_frame();
        EXPECT_TRUE(capture.contains("ERROR")) << c.what << ": " << capture.text();
        EXPECT_TRUE(capture.contains(std::string("screenshot: couldn't create qx5151-0001.png: ") + c.reason))
            << c.what << ": " << capture.text();
        EXPECT_FALSE(capture.contains("INFO")) << c.what << ": " << capture.text();
        if (!c.remove_directory)
            chmod(cwd.path().c_str(), 0755);
    }
}

// A file that cannot be written to its end (here: past the process's file size limit) is
// reported and removed, not left behind half written.
TEST_F(Screenshot, AFailedWriteLeavesNoFile)
{
    TempCwd cwd;
    ASSERT_TRUE(cwd.ready());
    rlimit previous = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    void (*previous_handler)(int) = signal(SIGXFSZ, SIG_IGN);  // writes then fail with EFBIG
    rlimit small = previous;
    small.rlim_cur = 4096;  // a few kilobytes: far less than the picture, enough for the log
    LogCapture capture;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    press("down", "f12");
    draw();
    kgo_show(nullptr, 1);
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previous_handler);

    EXPECT_TRUE(capture.contains("screenshot: couldn't write qx5151-0001.png: ")) << capture.text();
    EXPECT_FALSE(capture.contains("INFO")) << capture.text();
    EXPECT_FALSE(fs::exists("qx5151-0001.png"));
}

TEST_F(Screenshot, ReadingKeepsTheContextsPixelState)
{
    GLint buffer_before = 0;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetIntegerv(GL_READ_BUFFER, &buffer_before);
    PixelImage image = {};
    pixel_image_init(&image);
    ASSERT_EQ(screenshot_read_gl(&image), 1);
    GLint alignment = 0, buffer = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_READ_BUFFER, &buffer);
    EXPECT_EQ(alignment, 1);
    EXPECT_EQ(buffer, buffer_before);
    EXPECT_EQ(image.pixels[0], MARK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    pixel_image_free(&image);
    object_retire(&image);
}

// A browser's GL reads RGBA bytes only and has no glPushClientAttrib: the read asks for nothing
// else, and only this GL's choice of the buffer to read (which a browser's GL never needs) is
// left to the native build.
TEST_F(Screenshot, ReadingAsksOnlyForWhatABrowsersGlHas)
{
    PixelImage image = {};
    pixel_image_init(&image);
    gl_calls::forget();
    ASSERT_EQ(screenshot_read_gl(&image), 1);
    for (const std::string &call : gl_calls::lacking)
        EXPECT_EQ(call, "glReadBuffer");
    EXPECT_EQ(image.pixels[0], MARK);
    pixel_image_free(&image);
    object_retire(&image);
}

}  // namespace
