// Video drivers: the registry and its built-ins, kgo_open and the front end's forwarding,
// and the default configure step with its failure lines.
#include "video/kgo.h"

#include "host/effect.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <string>

// The category whose threshold the open test raises to INFO and then puts back to WARNING, so that
// later tests see no INFO lines from kgo_open.
LOG_DEFAULT_CATEGORY(MOBR_DEMOS_SYSTEM_KGO);

namespace {

// Counts matches that may overlap, because each search resumes one character past the previous
// hit: "aaa" holds "aa" twice, at 0 and at 1.
size_t occurrences(const std::string &text, const std::string &needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return count;
}

// A driver that records what the front end hands it.
struct RecordingDriver : KgoDriver {
    int open_result;
    const char *opened_name;
    int opened_width, opened_height;
    int closes, begins, ends;
    int key_waiting;
    int key_reads;
    void *shown_frame;
    int shown_flag;
    int shows;
    int configured;
    EventListener listener;
    // Its address is what new_frame returns, so a test can check that kgo_new_frame hands back
    // exactly the driver's pointer.
    int frame;  // what new_frame hands out
};

// The cast holds because these callbacks are installed only on recording_driver, which is a
// RecordingDriver.
RecordingDriver *recording(KgoDriver *drv)
{
    return static_cast<RecordingDriver *>(drv);
}

// Returns open_result, so a test chooses success (1, set in SetUp) or failure (0) and sees
// kgo_open pass that value through.
int recording_open(KgoDriver *drv, const char *name, int width, int height)
{
    RecordingDriver *r = recording(drv);
    r->opened_name = name;
    r->opened_width = width;
    r->opened_height = height;
    return r->open_result;
}
// Returns the count after incrementing it, so the first close of a test gives 1, which is what
// kgo_close is expected to forward.
int recording_close(KgoDriver *drv) { return ++recording(drv)->closes; }
void recording_begin(KgoDriver *drv) { recording(drv)->begins++; }
void recording_end(KgoDriver *drv) { recording(drv)->ends++; }
// key_waiting decides whether kgo_get_key goes on to call read_key at all.
int recording_has_key(KgoDriver *drv) { return recording(drv)->key_waiting; }
// Always answers 'q' and counts each call, so a test can prove that no read happens when no key is
// waiting.
int recording_read_key(KgoDriver *drv)
{
    recording(drv)->key_reads++;
    return 'q';
}
EventListener *recording_input_listener(KgoDriver *drv) { return &recording(drv)->listener; }
// Keeps only the last frame and flag, while shows counts every call, so a skipped call shows up as
// a count that did not change.
void recording_show(KgoDriver *drv, void *frame, int flag)
{
    RecordingDriver *r = recording(drv);
    r->shown_frame = frame;
    r->shown_flag = flag;
    r->shows++;
}
void *recording_new_frame(KgoDriver *drv) { return &recording(drv)->frame; }
// Returns 7, a value that neither the default step's 0 nor its 1 can produce, so the result proves
// the call was forwarded.
int recording_configure_demo(KgoDriver *drv, Demo *)
{
    recording(drv)->configured++;
    return 7;
}

// Registered once: the registry keeps the pointer, and each test starts it afresh.
RecordingDriver recording_driver;

// Every test shares the one global driver; SetUp rebuilds it from zero with KgoDriver_new and then
// overrides most callbacks, leaving begin, end, frame_type and configure_demo at their defaults.
struct RecordingFixture : ::testing::Test {
    void SetUp() override
    {
        driver = RecordingDriver{};
        KgoDriver_new(&driver);
        EventListener_new(&driver.listener);
        driver.open = recording_open;
        driver.close = recording_close;
        driver.has_key = recording_has_key;
        driver.read_key = recording_read_key;
        driver.input_listener = recording_input_listener;
        driver.show = recording_show;
        driver.new_frame = recording_new_frame;
        driver.open_result = 1;
        // Registers only when the name is not already bound to this driver, which avoids the
        // redefinition warning that put_kgo_driver logs on a second registration.
        if (kgo_driver_find("test-recording") != &driver)
            put_kgo_driver("test-recording", &driver);
    }
    // Switches to the null driver before retiring, so the front end is not left holding a retired
    // driver, and detaches the listener if the configure step attached it to the demo.
    void TearDown() override
    {
        kgo_open("null", "", 0, 0);
        Demo *demo = demo_get();
        if (demo->video_input == &driver.listener)
            demo->video_input = nullptr;
        object_retire(&driver.listener);
        object_retire(&driver);
    }

    // A reference to the global rather than a copy, so the pointer the registry keeps stays valid
    // from one test to the next.
    RecordingDriver &driver = recording_driver;
};

}  // namespace

// Kept first: the current driver can only be absent before any test has opened one.
TEST(KgoFrontEnd, CallsWithoutAnOpenDriverAreRefused)
{
    // Once any earlier test has opened a driver, one stays current for the rest of the process, so
    // this check can only run when it comes first.
    if (kgo_current())
        GTEST_SKIP() << "a driver is already current in this process";
    LogCapture capture;
    EXPECT_EQ(kgo_close(), 0);
    EXPECT_EQ(kgo_get_key(), -1);
    EXPECT_EQ(kgo_new_frame(), nullptr);
    EXPECT_EQ(kgo_frame_type(), nullptr);
    EXPECT_EQ(kgo_input_listener(), nullptr);
    EXPECT_EQ(kgo_configure_demo(demo_get()), 0);
    kgo_begin();
    kgo_end();
    kgo_show(nullptr, 0);
    EXPECT_TRUE(capture.contains("(kgo_close) no kgo driver is open\n")) << capture.text();
    EXPECT_TRUE(capture.contains("(kgo_show) no kgo driver is open\n"));
    // Each of the nine front-end calls above logs the refusal exactly once.
    EXPECT_EQ(occurrences(capture.text(), "no kgo driver is open"), 9u);
}

TEST(KgoRegistry, BuiltInDriversAreThereFromTheFirstLookup)
{
    // Both are found without any registration in this file, so the registry must provide them on
    // its own.
    KgoDriver *null_driver = kgo_driver_find("null");
    KgoDriver *disk_driver = kgo_driver_find("disk");
    ASSERT_NE(null_driver, nullptr);
    ASSERT_NE(disk_driver, nullptr);
    EXPECT_NE(null_driver, disk_driver);

    // The bare driver's defaults.
    EXPECT_EQ(null_driver->open(null_driver, "x", 1, 1), 0);
    EXPECT_EQ(null_driver->close(null_driver), 1);
    // A null begin and end is what makes kgo_begin and kgo_end skip the call, as
    // BeginAndEndOnlyWhenTheDriverHasThem shows.
    EXPECT_EQ(null_driver->begin, nullptr);
    EXPECT_EQ(null_driver->end, nullptr);
    EXPECT_EQ(null_driver->has_key(null_driver), 0);
    EXPECT_EQ(null_driver->read_key(null_driver), -1);
    EXPECT_EQ(null_driver->input_listener(null_driver), nullptr);
    EXPECT_EQ(null_driver->new_frame(null_driver), nullptr);
    EXPECT_STREQ(atom_name(null_driver->frame_type(null_driver)), "argb32[]");
    // This default is the configure step exercised by the ConfigureFixture tests further down.
    EXPECT_EQ(null_driver->configure_demo, video_effect_kgo_driver_configure_demo);
}

TEST(KgoRegistry, UnknownNamesAreNotFoundAndMakeNoAtom)
{
    // A null name gives "not found" rather than a crash.
    EXPECT_EQ(kgo_driver_find("never-registered-driver"), nullptr);
    EXPECT_EQ(kgo_driver_find(nullptr), nullptr);
    Dictionary *d = dictionary_instance();
    // The failed lookup must not have added the name to the dictionary as an atom.
    EXPECT_EQ(d->get_atom(d, "never-registered-driver"), nullptr);
}

TEST(KgoRegistry, RedefiningWarnsOnceAndTheSecondDriverWins)
{
    // A name of its own at each run, so that a repeated run starts unregistered; the
    // registry copies the text, so a temporary will do.
    static int run = 0;
    // The static counter gives each repetition of the test in the same process a name that has
    // never been registered.
    const std::string name = "test-redefined-" + std::to_string(run++);
    KgoDriver first = {}, second = {};
    KgoDriver_new(&first);
    KgoDriver_new(&second);
    LogCapture capture;
    put_kgo_driver(name.c_str(), &first);
    EXPECT_EQ(capture.text(), "");
    put_kgo_driver(name.c_str(), &second);
    EXPECT_EQ(kgo_driver_find(name.c_str()), &second);
    const std::string text = capture.text();
    EXPECT_EQ(occurrences(text, "Redefining kgo driver"), 1u) << text;
    EXPECT_NE(text.find("WARNING"), std::string::npos);
    // The warning line is followed by an empty line, hence the two newlines at the end.
    EXPECT_NE(text.find("(put_kgo_driver) Redefining kgo driver '" + name + "'\n\n"), std::string::npos)
        << text;
    // Leave a driver there that outlives the test.
    put_kgo_driver(name.c_str(), kgo_driver_find("null"));
}

TEST(KgoRegistry, NullNameOrDriverIsRefused)
{
    // Initialised with KgoDriver_new so that the only thing refused is the null name, not a
    // half-built driver.
    KgoDriver spare = {};
    KgoDriver_new(&spare);
    LogCapture capture;
    put_kgo_driver(nullptr, &spare);
    put_kgo_driver("test-null-driver", nullptr);
    // The one refusal of every driver family (core/driver_registry.h), at ERROR.
    EXPECT_EQ(occurrences(capture.text(), "(put_kgo_driver) cannot register kgo driver "), 2u) << capture.text();
    // Two ERROR lines, exactly one for each of the two refused calls.
    EXPECT_EQ(occurrences(capture.text(), "ERROR   "), 2u) << capture.text();
    // The refused call with the null driver must not have left anything registered under that
    // name.
    EXPECT_EQ(kgo_driver_find("test-null-driver"), nullptr);
}

TEST(KgoOpen, NullDriverBecomesCurrentThoughItsOpenFails)
{
    // Cleared first, so the final check proves that kgo_open itself installed kgo_show as the
    // presenter.
    demo_frame_presenter = nullptr;
    // The null driver's open returns 0, as checked in the registry test, and kgo_open passes that
    // value on.
    EXPECT_EQ(kgo_open("null", "intro", 800, 600), 0);
    EXPECT_EQ(kgo_current(), kgo_driver_find("null"));
    EXPECT_EQ(demo_frame_presenter, kgo_show);
}

TEST(KgoOpen, UnknownDriverLeavesTheCurrentOne)
{
    // Makes null current first, so the check after the failed open shows that the current driver
    // was left unchanged.
    kgo_open("null", "intro", 800, 600);
    LogCapture capture;
    EXPECT_EQ(kgo_open("no-such-driver", "intro", 800, 600), 0);
    EXPECT_EQ(kgo_current(), kgo_driver_find("null"));
    EXPECT_TRUE(capture.contains("ERROR   ")) << capture.text();
    EXPECT_TRUE(capture.contains("(kgo_open) couldn't find driver no-such-driver\n")) << capture.text();
}

// The driver that opened is named in one INFO line; one that failed to open is not.
TEST_F(RecordingFixture, OpenHandsOverNameAndSizeAndReturnsItsResult)
{
    // The "video:" line is logged at INFO, below the WARNING level that the last line of this test
    // restores.
    log_setThreshold(&MOBR_DEMOS_SYSTEM_KGO, LOG_PRIORITY_INFO);
    {
        LogCapture capture;
        EXPECT_EQ(kgo_open("test-recording", "intro", 800, 600), 1);
        EXPECT_EQ(kgo_current(), &driver);
        EXPECT_STREQ(driver.opened_name, "intro");
        EXPECT_EQ(driver.opened_width, 800);
        EXPECT_EQ(driver.opened_height, 600);
        EXPECT_EQ(occurrences(capture.text(), "INFO    "), 1u) << capture.text();
        EXPECT_TRUE(capture.contains("(kgo_open) video: test-recording\n")) << capture.text();
    }
    {
        driver.open_result = 0;
        LogCapture capture;
        EXPECT_EQ(kgo_open("test-recording", "again", 1, 2), 0);
        EXPECT_EQ(kgo_current(), &driver);  // current even though open failed
        EXPECT_FALSE(capture.contains("video: ")) << capture.text();
    }
    log_setThreshold(&MOBR_DEMOS_SYSTEM_KGO, LOG_PRIORITY_WARNING);
}

TEST_F(RecordingFixture, FrontEndForwardsToTheCurrentDriver)
{
    kgo_open("test-recording", "intro", 4, 4);
    EXPECT_EQ(kgo_close(), 1);
    EXPECT_EQ(kgo_input_listener(), &driver.listener);
    EXPECT_EQ(kgo_new_frame(), &driver.frame);
    // frame_type was never overridden in SetUp, so this is KgoDriver_new's default, argb32.
    EXPECT_EQ(kgo_frame_type(), frame_type_argb32());

    int frame = 0;
    kgo_show(&frame, 0);
    EXPECT_EQ(driver.shown_frame, &frame);
    EXPECT_EQ(driver.shown_flag, 0);

    // Installed only here; until now the driver had the default configure step from KgoDriver_new.
    driver.configure_demo = recording_configure_demo;
    EXPECT_EQ(kgo_configure_demo(demo_get()), 7);
    EXPECT_EQ(driver.configured, 1);
}

TEST_F(RecordingFixture, BeginAndEndOnlyWhenTheDriverHasThem)
{
    kgo_open("test-recording", "intro", 4, 4);
    // begin and end are still the null defaults at this point, so these two calls must not reach
    // the counters.
    kgo_begin();
    kgo_end();
    EXPECT_EQ(driver.begins + driver.ends, 0);
    driver.begin = recording_begin;
    driver.end = recording_end;
    kgo_begin();
    kgo_end();
    EXPECT_EQ(driver.begins, 1);
    EXPECT_EQ(driver.ends, 1);
}

TEST_F(RecordingFixture, GetKeyReadsOnlyWhenAKeyIsWaiting)
{
    kgo_open("test-recording", "intro", 4, 4);
    driver.key_waiting = 0;
    EXPECT_EQ(kgo_get_key(), -1);
    EXPECT_EQ(driver.key_reads, 0);
    driver.key_waiting = 1;
    EXPECT_EQ(kgo_get_key(), 'q');
    EXPECT_EQ(driver.key_reads, 1);
}

TEST_F(RecordingFixture, DemoShowFrameReachesTheDriverWithFlagOne)
{
    kgo_open("test-recording", "intro", 4, 4);
    Demo *demo = demo_get();
    int frame = 0;
    // The demo's show_frame forwards with flag 1, whereas the direct kgo_show call above passed 0.
    demo->show_frame(demo, &frame);
    EXPECT_EQ(driver.shown_frame, &frame);
    EXPECT_EQ(driver.shown_flag, 1);
    // A null frame is not passed on to the driver, so the count of shows stays at one.
    demo->show_frame(demo, nullptr);
    EXPECT_EQ(driver.shows, 1);
}

// ---------------------------------------------------------------------------------------
// The default configure step

namespace {

// An open that reports failure, so the configure step has to stop before it configures the effect.
int refused_open(CoreEffect *)
{
    return 0;
}

// Reset in each SetUp; the failing cases expect it to stay at zero, which proves configure was
// never reached.
int configure_calls;
void counting_configure(CoreEffect *, void *)
{
    configure_calls++;
}

// Returns an atom of a different name, so the frame type check fails and the log line names
// "opengl_frame".
Atom *opengl_frame_type(CoreEffect *)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, "opengl_frame");
}

// Saves the demo's effect and size, then starts each test with no effect and a 320x200 demo;
// TearDown restores them and retires any pixel effect that was installed.
struct ConfigureFixture : RecordingFixture {
    void SetUp() override
    {
        RecordingFixture::SetUp();
        Demo *demo = demo_get();
        saved_effect = demo->video_effect;
        saved_width = demo->width;
        saved_height = demo->height;
        demo->video_effect = nullptr;
        demo->width = 320;
        demo->height = 200;
        configure_calls = 0;
    }
    void TearDown() override
    {
        Demo *demo = demo_get();
        demo->video_effect = saved_effect;
        demo->width = saved_width;
        demo->height = saved_height;
        if (effect)
            object_retire(effect);
        RecordingFixture::TearDown();
    }

    // Calls the default configure step directly, with the recording driver, and returns its result
    // along with everything it logged.
    int configure(std::string *log)
    {
        LogCapture capture;
        int result = video_effect_kgo_driver_configure_demo(&driver, demo_get());
        *log = capture.text();
        return result;
    }

    // The fixture owns the new effect and retires it in TearDown.
    PixelVideoEffect *install_pixel_effect()
    {
        effect = PixelVideoEffect_new(nullptr);
        demo_get()->set_video_effect(demo_get(), effect);
        return effect;
    }

    PixelVideoEffect *effect = nullptr;
    CoreEffect *saved_effect = nullptr;
    int saved_width = 0, saved_height = 0;
};

// Every failing case ends with this line, and it is the only line when no further check fails
// first.
const char create_line[] = "(video_effect_kgo_driver_configure_demo) couldn't create video effect.\n";

}  // namespace

TEST_F(ConfigureFixture, WithoutAnEffectOnlyTheCreateLine)
{
    std::string log;
    EXPECT_EQ(configure(&log), 0);
    EXPECT_NE(log.find(create_line), std::string::npos) << log;
    // A single newline means the create line is the whole log.
    EXPECT_EQ(occurrences(log, "\n"), 1u) << log;
}

TEST_F(ConfigureFixture, WrongFrameTypeGivesBothLinesInOrder)
{
    struct Case {
        Atom *(*frame_type)(CoreEffect *);
        const char *type_line;
    } cases[] = {
        {opengl_frame_type,
         "video effect has invalid frame type: opengl_frame. (expected argb32[])\n"},
        // The base effect names no frame type at all.
        {nullptr, "video effect has invalid frame type: #undefined. (expected argb32[])\n"},
    };
    // counting_configure is set so the test can prove configure is never called when the frame
    // type is rejected.
    install_pixel_effect()->configure = counting_configure;
    // A plain CoreEffect that names no frame type, which is what produces "#undefined".
    CoreEffect base = {};
    CoreEffect_new(&base);
    for (const Case &c : cases) {
        CoreEffect *subject = effect;
        // Each case either gives the pixel effect a wrong frame type or swaps in the bare base
        // effect.
        if (c.frame_type)
            effect->frame_type = c.frame_type;
        else
            subject = &base;
        demo_get()->video_effect = subject;
        std::string log;
        EXPECT_EQ(configure(&log), 0) << c.type_line;
        const size_t type_at = log.find(c.type_line);
        const size_t create_at = log.find(create_line);
        ASSERT_NE(type_at, std::string::npos) << log;
        ASSERT_NE(create_at, std::string::npos) << log;
        // The frame type line comes before the create line, and the newline count just below shows
        // there is nothing else.
        EXPECT_LT(type_at, create_at);
        EXPECT_EQ(occurrences(log, "\n"), 2u) << log;
    }
    EXPECT_EQ(configure_calls, 0);
    // The base effect was built for this test only, so it is retired here and not by the fixture.
    object_retire(&base);
}

TEST_F(ConfigureFixture, EffectThatWillNotOpenIsNotConfigured)
{
    PixelVideoEffect *e = install_pixel_effect();
    // Opening is refused, so configuration must be skipped and only the create line logged.
    e->open = refused_open;
    e->configure = counting_configure;
    std::string log;
    EXPECT_EQ(configure(&log), 0);
    EXPECT_NE(log.find(create_line), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "\n"), 1u) << log;
    EXPECT_EQ(configure_calls, 0);
}

TEST_F(ConfigureFixture, OpenedEffectGetsTheDemoSizeWithStrideEqualToWidth)
{
    PixelVideoEffect *e = install_pixel_effect();
    std::string log;
    // Success returns 1 and logs nothing; the effect takes the demo's 320x200 size, with a stride
    // of 320, the same as the width.
    EXPECT_EQ(configure(&log), 1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(e->width, 320);
    EXPECT_EQ(e->height, 200);
    EXPECT_EQ(e->stride, 320);
}

TEST_F(ConfigureFixture, DriverListenerIsAttachedOnceEvenWhenConfigurationFails)
{
    Demo *demo = demo_get();
    std::string log;
    // The first call fails, yet the later check finds the driver's listener already attached to
    // the demo.
    configure(&log);  // no effect: fails, but the listener is attached first
    EXPECT_EQ(demo->video_input, &driver.listener);
    install_pixel_effect();
    EXPECT_EQ(configure(&log), 1);
    // After two configure calls the listener has a single child, so attaching it again did not add
    // a duplicate; that child is the demo's catch_all.
    ASSERT_EQ(driver.listener.children.count(&driver.listener.children), 1);
    MapLookup child = driver.listener.children.nth(&driver.listener.children, 0);
    EXPECT_EQ(child.value, &demo->catch_all);
}
