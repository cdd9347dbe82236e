// Audio front end and registry: built-in drivers, lookups and their warnings, forwarding to
// the current driver, the "null" driver's clock and the default configuration step.
#include "audio/pan.h"

#include "audio/audio_effect.h"
#include "audio/dummy/null_driver.h"
#include "host/demo.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// Pan front-end lines log under this category; tests lower it to INFO to see pan_open's line and
// set it back to WARNING afterwards.
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_PAN);
// The demo system's category, declared here so one test can raise and restore its threshold.
extern LogCategory MOBR_DEMOS_SYSTEM;

namespace {

// Checked in a process of its own (the threadsafe death-test style starts the binary again),
// so the front end is seen before any pan_open whatever ran here before.
TEST(PanFrontEnd, WorksBeforeAnyOpenWithAnUnregisteredNullDriver)
{
    // The threadsafe style runs the binary again for the child, so the front end's global state
    // there is fresh, whatever earlier tests opened in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child gathers failed checks as text on stderr and exits 1 if there are any. The empty
    // pattern matches any output, so the exit code alone decides.
    EXPECT_EXIT(
        {
            std::string failures;
            auto check = [&failures](bool ok, const char *what) {
                if (!ok)
                    failures += std::string(what) + "\n";
            };
            check(pan_time() == 0.0, "fresh clock at 0");
            check(pan_frames_per_buffer() == 32, "32 frames per buffer");
            check(pan_rate() == 0, "no rate before open");
            pan_write(nullptr);
            // Starting the front end's own driver leaves the registered "null" driver alone.
            pan_start();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pan_stop();
            check(pan_time() > 0.0, "clock ran between start and stop");
            PanDriver *registered = pan_find_driver("null");
            check(registered && registered->time(registered) == 0.0, "registered null driver untouched");
            check(pan_close() == 1, "close");
            fputs(failures.c_str(), stderr);
            std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The first lookup fills the registry with the built-ins. Each built-in has its own buffer size
// and shares the default demo-configuration step.
TEST(PanRegistry, BuiltInDriversAreRegisteredOnFirstUse)
{
    struct Case {
        const char *name;
        int frames_per_buffer;
    };
    const Case cases[] = {{"null", 32}, {"disk", 4096}};
    for (const Case &c : cases) {
        PanDriver *drv = pan_find_driver(c.name);
        ASSERT_NE(drv, nullptr) << c.name;
        EXPECT_EQ(drv->frames_per_buffer(drv), c.frames_per_buffer) << c.name;
        EXPECT_EQ(drv->configure_demo, pan_driver_configure_demo) << c.name;
    }
    // An unknown name and a null name both give nullptr.
    EXPECT_EQ(pan_find_driver("portaudio-never-registered"), nullptr);
    EXPECT_EQ(pan_find_driver(nullptr), nullptr);
}

TEST(PanRegistry, RedefiningWarnsOnceAndTheNewDriverWins)
{
    // Registered drivers outlive the test: the registry and the front end keep them.
    static NullPanDriver first, second;
    // The drivers are static because the registry keeps their addresses after the test returns.
    NullPanDriver_new(&first);
    NullPanDriver_new(&second);
    // A name of its own on every run, so that repeating the test starts unregistered.
    static int run;
    const std::string name = "test-redefined-" + std::to_string(run++);
    LogCapture capture;
    put_pan_driver(name.c_str(), &first);
    EXPECT_EQ(capture.text(), "");
    // The second put under the same name warns once, and the lookup then returns the second
    // driver.
    put_pan_driver(name.c_str(), &second);
    EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
    EXPECT_TRUE(capture.contains("(put_pan_driver) Redefining pan driver '" + name + "'\n\n")) << capture.text();
    EXPECT_EQ(pan_find_driver(name.c_str()), &second);

    // The built-ins are in the registry before the first put, so redefining one warns too.
    PanDriver *builtin = pan_find_driver("null");
    LogCapture builtin_capture;
    // Replacing the built-in "null" driver warns too. It is put back right after, so later tests
    // find the original driver.
    put_pan_driver("null", &first);
    EXPECT_TRUE(builtin_capture.contains("Redefining pan driver 'null'")) << builtin_capture.text();
    put_pan_driver("null", builtin);
    EXPECT_EQ(pan_find_driver("null"), builtin);
}

TEST(PanRegistry, TheNameIsCopiedOutOfTheCallersBuffer)
{
    static NullPanDriver drv;
    NullPanDriver_new(&drv);
    static int run;
    const std::string name = "test-from-buffer-" + std::to_string(run++);
    {
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        // The buffer is then overwritten with 'x' and freed. The lookups below show the registry
        // kept its own copy of the name, not the caller's pointer.
        put_pan_driver(buffer.data(), &drv);
        // The caller reuses its buffer, then lets it go.
        std::fill(buffer.begin(), buffer.end() - 1, 'x');
    }
    EXPECT_EQ(pan_find_driver(name.c_str()), &drv);
    EXPECT_EQ(pan_find_driver(std::string(name.size(), 'x').c_str()), nullptr);
    LogCapture capture;
    put_pan_driver(name.c_str(), &drv);
    EXPECT_TRUE(capture.contains("Redefining pan driver '" + name + "'")) << capture.text();
}

// The registry's category hangs under the demo system's, so one control entry for the demo
// system reaches the registry's lines too.
TEST(PanRegistry, LogsUnderTheDemoSystemCategory)
{
    static NullPanDriver drv;
    NullPanDriver_new(&drv);
    put_pan_driver("test-under-demo-system", &drv);
    const char *const redefining = "Redefining pan driver 'test-under-demo-system'";

    // With the parent category at ERROR, the redefinition WARNING from the registry's child
    // category is not written.
    log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_ERROR);
    {
        LogCapture silenced;
        put_pan_driver("test-under-demo-system", &drv);
        EXPECT_FALSE(silenced.contains(redefining)) << silenced.text();
    }
    // The threshold goes back to WARNING, so this test and later ones see redefinition warnings
    // again.
    log_setThreshold(&MOBR_DEMOS_SYSTEM, LOG_PRIORITY_WARNING);
    LogCapture shown;
    put_pan_driver("test-under-demo-system", &drv);
    EXPECT_TRUE(shown.contains(redefining)) << shown.text();
}

TEST(PanRegistry, RegisteringWithoutNameOrDriverIsRefused)
{
    // Not static: a refused registration keeps no pointer to it.
    NullPanDriver drv = {};
    NullPanDriver_new(&drv);
    LogCapture capture;
    put_pan_driver(nullptr, &drv);
    put_pan_driver("test-without-driver", nullptr);
    // The one refusal of every driver family (core/driver_registry.h), at ERROR.
    EXPECT_TRUE(capture.contains("(put_pan_driver) cannot register pan driver '(null)': no name.")) << capture.text();
    EXPECT_TRUE(capture.contains("(put_pan_driver) cannot register pan driver 'test-without-driver': no driver."))
        << capture.text();
    // Both refusals are logged at ERROR only, and neither name nor driver is registered.
    EXPECT_EQ(capture.text().find("WARNING"), std::string::npos) << capture.text();
    EXPECT_EQ(pan_find_driver("test-without-driver"), nullptr);
}

TEST(PanFrontEnd, UnknownDriverWarnsAndLeavesTheCurrentDriver)
{
    static NullPanDriver drv;
    NullPanDriver_new(&drv);
    put_pan_driver("test-current", &drv);
    // The driver that opened is named with its device in one INFO line.
    log_setThreshold(&MOBR_DEMOS_SYSTEM_PAN, LOG_PRIORITY_INFO);
    {
        LogCapture opened;
        // pan_open returns the driver's open result, which is 1 for the null driver, and logs one
        // INFO line naming driver and device.
        ASSERT_EQ(pan_open("test-current", "default", 22050), 1);
        EXPECT_TRUE(opened.contains("INFO    ")) << opened.text();
        EXPECT_TRUE(opened.contains("(pan_open) audio: test-current on default\n")) << opened.text();
    }
    log_setThreshold(&MOBR_DEMOS_SYSTEM_PAN, LOG_PRIORITY_WARNING);
    EXPECT_EQ(pan_rate(), 22050);

    // "audio_area" is an atom but names no driver; the other name is not even an atom.
    for (const char *name : {"no-such-pan-driver", "audio_area"}) {
        LogCapture capture;
        EXPECT_EQ(pan_open(name, "default", 8000), 0) << name;
        EXPECT_TRUE(capture.contains("WARNING ")) << capture.text();
        EXPECT_TRUE(capture.contains("(pan_open) driver '" + std::string(name) + "' not found.\n")) << capture.text();
        EXPECT_EQ(pan_rate(), 22050) << name;
    }
}

// What a recording driver was handed. Kept outside the driver record, which its constructor
// clears.
struct Recorded {
    std::vector<std::string> calls;
    std::string device;
    int rate = 0;
    float *written = nullptr;
    Demo *configured = nullptr;
} recorded;

TEST(PanFrontEnd, ForwardsEveryOperationToTheOpenedDriver)
{
    // Reset, so values left by an earlier run of this test cannot satisfy the checks.
    recorded = Recorded();
    static PanDriver drv;
    PanDriver_new(&drv);
    // Captureless lambdas convert to the driver's function-pointer slots. Each one records its
    // call in the global record.
    drv.open = [](PanDriver *, const char *device, int rate) {
        recorded.calls.push_back("open");
        recorded.device = device;
        recorded.rate = rate;
        return 7;
    };
    // The comma operator records the call and then returns 5.
    drv.close = [](PanDriver *) { return recorded.calls.push_back("close"), 5; };
    drv.start = [](PanDriver *) { recorded.calls.push_back("start"); };
    drv.stop = [](PanDriver *) { recorded.calls.push_back("stop"); };
    drv.frames_per_buffer = [](PanDriver *) { return 1764; };
    drv.rate = [](PanDriver *) { return 48000; };
    drv.write = [](PanDriver *, float *buffer) { recorded.written = buffer; };
    drv.time = [](PanDriver *) { return 12.5; };
    drv.configure_demo = [](PanDriver *, Demo *demo) { return recorded.configured = demo, 3; };
    put_pan_driver("test-recording", &drv);

    EXPECT_EQ(pan_open("test-recording", "some-device", 44100), 7);
    EXPECT_EQ(recorded.device, "some-device");
    EXPECT_EQ(recorded.rate, 44100);
    pan_start();
    pan_stop();
    EXPECT_EQ(pan_close(), 5);
    const std::vector<std::string> expected = {"open", "start", "stop", "close"};
    EXPECT_EQ(recorded.calls, expected);
    // These queries come after pan_close and still reach this driver, so the front end keeps the
    // last opened driver as current.
    EXPECT_EQ(pan_frames_per_buffer(), 1764);
    EXPECT_EQ(pan_rate(), 48000);
    EXPECT_EQ(pan_time(), 12.5);
    float buffer[2] = {};
    pan_write(buffer);
    EXPECT_EQ(recorded.written, buffer);
    // demo_get's record is passed through unchanged and must reach the driver as the same pointer.
    Demo *demo = demo_get();
    EXPECT_EQ(pan_configure_demo(demo), 3);
    EXPECT_EQ(recorded.configured, demo);
}

// PanDriver_new's slots answer 0, 0.0 or nothing. Opening such a driver therefore reports 0, and
// every query returns those values.
TEST(PanFrontEnd, ABareDriverAnswersWithNeutralValues)
{
    static PanDriver bare;
    PanDriver_new(&bare);
    put_pan_driver("test-bare", &bare);
    EXPECT_EQ(pan_open("test-bare", "default", 44100), 0);
    pan_start();
    pan_write(nullptr);
    pan_stop();
    EXPECT_EQ(pan_time(), 0.0);
    EXPECT_EQ(pan_rate(), 0);
    EXPECT_EQ(pan_frames_per_buffer(), 0);
    EXPECT_EQ(pan_close(), 0);
}

// The null driver's clock starts at 0, advances only while started, and holds its last value after
// stop.
TEST(NullPanDriver, ClockRunsBetweenStartAndStop)
{
    static NullPanDriver drv;
    NullPanDriver_new(&drv);
    put_pan_driver("test-clock", &drv);
    ASSERT_EQ(pan_open("test-clock", "ignored", 44100), 1);
    EXPECT_EQ(pan_rate(), 44100);
    EXPECT_EQ(pan_frames_per_buffer(), 32);
    EXPECT_EQ(pan_time(), 0.0);
    // Stopping a driver that never started leaves the clock at 0.
    pan_stop();  // not running: the clock stays at 0
    EXPECT_EQ(pan_time(), 0.0);

    pan_start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double first = pan_time();
    const double second = pan_time();
    EXPECT_GT(first, 0.0);
    EXPECT_GE(second, first);

    pan_stop();
    const double stopped = pan_time();
    EXPECT_GE(stopped, second);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(pan_time(), stopped);
    // A second stop leaves the frozen time unchanged.
    pan_stop();
    EXPECT_EQ(pan_time(), stopped);

    PanDriver *base = &drv;
    // The three query slots of the base record answer 0 for the null driver.
    EXPECT_EQ(base->query_first(base), 0);
    EXPECT_EQ(base->query_second(base), 0);
    EXPECT_EQ(base->query_third(base), 0);
    EXPECT_EQ(pan_close(), 1);
}

// The default configuration step against a demo record whose audio effect varies.
class ConfigureDemo : public ::testing::Test {
protected:
    // demo_get returns one record shared by every test, so the audio fields are saved here and
    // restored in TearDown.
    void SetUp() override
    {
        demo = demo_get();
        saved_effect = demo->audio_effect;
        saved_rate = demo->audio_rate;
        saved_frames = demo->audio_frames;
        NullPanDriver_new(&drv);
        // drv is opened directly at 44100 without being registered, so its configure step has a
        // rate and buffer size to hand on.
        drv.open(&drv, "default", 44100);
        ASSERT_NE(AudioEffect_new(&effect), nullptr);
        opened = 0;
    }
    void TearDown() override
    {
        demo->audio_effect = saved_effect;
        demo->audio_rate = saved_rate;
        demo->audio_frames = saved_frames;
        object_retire(&effect);
    }

    // Static because the open hooks are captureless function pointers that count calls through it.
    static int opened;
    Demo *demo = nullptr;
    AudioEffect *saved_effect = nullptr;
    int saved_rate = 0;
    int saved_frames = 0;
    NullPanDriver drv = {};
    AudioEffect effect = {};
};

int ConfigureDemo::opened;

TEST_F(ConfigureDemo, AMissingEffectFailsSilently)
{
    // With no effect, configuration returns 0 without a log line.
    demo->audio_effect = nullptr;
    LogCapture capture;
    EXPECT_EQ(drv.configure_demo(&drv, demo), 0);
    EXPECT_EQ(capture.text(), "");
}

// A frame type other than audio_area fails before open is called, so opens is 0. A null frame type
// prints as "#undefined". An open that returns 0 is called once and logs its own line.
TEST_F(ConfigureDemo, FailuresLogTheirLineAndConfigureNothing)
{
    struct Case {
        const char *what;
        Atom *(*frame_type)(CoreEffect *);
        int (*open)(CoreEffect *);
        int opens;
        const char *line;
    };
    const Case cases[] = {
        {"pixel frame type", [](CoreEffect *) { return frame_type_argb32(); }, [](CoreEffect *) { return ++opened; }, 0,
         "(pan_driver_configure_demo) Invalid frame type for audio effect. (argb32[]) Expected audio_area.\n"},
        {"no frame type", [](CoreEffect *) -> Atom * { return nullptr; }, [](CoreEffect *) { return ++opened; }, 0,
         "(pan_driver_configure_demo) Invalid frame type for audio effect. (#undefined) Expected audio_area.\n"},
        {"open fails", [](CoreEffect *) { return frame_type_audio_area(); }, [](CoreEffect *) { return ++opened, 0; },
         1, "(pan_driver_configure_demo) couldn't create audio effect.\n"},
    };
    for (const Case &c : cases) {
        opened = 0;
        effect.frame_type = c.frame_type;
        effect.open = c.open;
        demo->audio_effect = &effect;
        // -1 marks that nothing was stored: after each failure, both audio_frames and the effect's
        // rate must be unchanged.
        demo->audio_frames = -1;
        LogCapture capture;
        EXPECT_EQ(drv.configure_demo(&drv, demo), 0) << c.what;
        EXPECT_TRUE(capture.contains("ERROR   ")) << c.what << ": " << capture.text();
        EXPECT_TRUE(capture.contains(c.line)) << c.what << ": " << capture.text();
        EXPECT_EQ(opened, c.opens) << c.what;
        EXPECT_EQ(demo->audio_frames, -1) << c.what;
        EXPECT_EQ(effect.rate, 0) << c.what;
    }
}

TEST_F(ConfigureDemo, SuccessStoresTheDriverFormatInDemoAndEffect)
{
    effect.open = [](CoreEffect *) { return ++opened; };
    demo->audio_effect = &effect;
    // The 8000 must be replaced by the opened driver's rate of 44100.
    demo->audio_rate = 8000;
    static NullPanDriver registered;
    NullPanDriver_new(&registered);
    put_pan_driver("test-configure", &registered);
    ASSERT_EQ(pan_open("test-configure", "default", 44100), 1);
    LogCapture capture;
    // pan_configure_demo goes through the driver that pan_open made current. On success it logs
    // nothing and opens the effect once.
    EXPECT_EQ(pan_configure_demo(demo), 1);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(demo->audio_rate, 44100);
    // 32 is the null driver's buffer size. The effect is configured with the same rate and size
    // and two channels.
    EXPECT_EQ(demo->audio_frames, 32);
    EXPECT_EQ(effect.rate, 44100);
    EXPECT_EQ(effect.frames, 32);
    EXPECT_EQ(effect.channels, 2);
}

}  // namespace
