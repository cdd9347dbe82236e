// The demo record: defaults, time keeping, input attachment, messages and log wrappers.
#include "host/demo.h"
#include "host/effect.h"
#include "host/intro_log.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

LOG_DEFAULT_CATEGORY(MOBR_INTROS_SYSTEM);

namespace {

// Builds an atom for name through the shared dictionary, so that the key event below can carry
// symbolic elements such as "down" and "left".
Atom *atom(const char *name)
{
    Dictionary *d = dictionary_instance();
    return d->new_atom(d, name);
}

TEST(Demo, OneRecordWithItsDefaults)
{
    Demo *demo = demo_get();
    // The demo is one shared record, so each call must return the same pointer; the ASSERT stops
    // the test before it reads fields from a second record.
    ASSERT_EQ(demo, demo_get());
    EXPECT_STREQ(demo->name, "");
    EXPECT_EQ(demo->length, 265071.8801466388);
    EXPECT_EQ(demo->running, 1);
    EXPECT_EQ(demo->width, 640);
    EXPECT_EQ(demo->height, 480);
    EXPECT_EQ(demo->video_setting, 2);
    EXPECT_EQ(demo->frame_period, 20.0);
    EXPECT_STREQ(demo->audio_device, "default");
    EXPECT_EQ(demo->audio_rate, 44100);
    EXPECT_EQ(demo->audio_setting, 8);
    EXPECT_EQ(demo->disk_mode, 0);
    EXPECT_EQ(demo->video_effect, nullptr);
    // The root router that the class system hands out must be the router embedded in the demo, so
    // messages the demo sends reach registered classes such as "effect".
    EXPECT_EQ(class_root_router(), &demo->router);
    // A second call does not apply the defaults again.
    demo->width = 800;
    EXPECT_EQ(demo_get()->width, 800);
    demo->width = 640;
}

TEST(Demo, SetTimeStopsOnlyPastTheLength)
{
    Demo *demo = demo_get();
    const double saved_length = demo->length;
    struct Case {
        double length, time;
        int running;
    };
    // The demo stops only when the time is strictly past a non-negative length. A length of -1
    // keeps it running even at 1e12. With a length of 1000, a time of 1000.0 keeps it running and
    // 1000.5 stops it. A length of 0 at time 0 keeps it running.
    const Case cases[] = {{-1.0, 1e12, 1}, {1000.0, 1000.0, 1}, {1000.0, 1000.5, 0}, {0.0, 0.0, 1}};
    for (const Case &c : cases) {
        // A previous case may have cleared running, so each case starts from a running demo.
        demo->running = 1;
        demo->length = c.length;
        demo->set_time(demo, c.time);
        EXPECT_EQ(demo->time, c.time);
        EXPECT_EQ(demo->running, c.running) << c.length << " " << c.time;
    }
    demo->length = saved_length;
    demo->running = 1;
}

// The presenter is a lambda without captures stored as a function pointer, so it can only report
// through globals.
int presented;
int presented_flag;

TEST(Demo, ShowFrameHandsOnlyRealFramesToThePresenter)
{
    Demo *demo = demo_get();
    demo_frame_presenter = [](void *, int flag) { presented++, presented_flag = flag; };
    presented = 0;
    // A null frame must not reach the presenter at all.
    demo->show_frame(demo, nullptr);
    EXPECT_EQ(presented, 0);
    int frame;
    demo->show_frame(demo, &frame);
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(presented_flag, 1);
    demo_frame_presenter = nullptr;
}

int received_keys;

TEST(Demo, InputSourcesForwardEverythingThroughTheCatchAll)
{
    Demo *demo = demo_get();
    EventListener source = {};
    EventListener_new(&source);
    demo->attach_video_input(demo, &source);
    // Attaching the same source a second time must not add a second catch-all child, so the count
    // stays 1.
    demo->attach_video_input(demo, &source);  // no second catch-all
    EXPECT_EQ(source.children.count(&source.children), 1);
    // Attaching a null aux input leaves the field null.
    demo->attach_aux_input(demo, nullptr);
    EXPECT_EQ(demo->aux_input, nullptr);

    // A key filter under the root listener, as the game installs it.
    EventListener handler = {};
    EventListener_new(&handler);
    handler.dispatch = [](EventListener *, Event *) { received_keys++; };
    EventFilter filter = {};
    EventFilter_new(&filter);
    ASSERT_TRUE(filter.set_signature(&filter, "key ? ? *"));
    filter.target = &handler;
    // The filter goes under demo->listeners, the root that the source's catch-all forwards every
    // event to.
    demo->listeners.add_child(&demo->listeners, &filter);

    received_keys = 0;
    Event key = {};
    KeyEvent_new(&key);
    key.elements[1] = event_element_atom(atom("down"));
    key.elements[2] = event_element_atom(atom("left"));
    key.elements[3] = event_element_integer(0);
    source.dispatch(&source, &key);
    Event move = {};
    MouseMoveEvent_new(&move);
    // The mouse move is forwarded too, but the key filter drops it, so received_keys stays at 1.
    source.dispatch(&source, &move);
    EXPECT_EQ(received_keys, 1);

    // The filter is removed and the source detached before the objects are retired, so the demo
    // keeps no pointer to retired listeners.
    demo->listeners.remove_child(&demo->listeners, &filter);
    demo->attach_video_input(demo, nullptr);
    object_retire(&key);
    object_retire(&move);
    object_retire(&filter);
    object_retire(&handler);
    object_retire(&source);
}

TEST(Demo, SendRoutesATextMessageToAnEffectInstance)
{
    Demo *demo = demo_get();
    CoreEffect *effect = CoreEffect_new(nullptr);
    ASSERT_NE(effect, nullptr);
    // The instance atom's name is the route segment that addresses this one effect.
    const std::string text = std::string("integer:1 set-mode ") + atom_name(effect->instance) + " route effect route";
    demo->send(demo, text.c_str());
    EXPECT_EQ(effect->muted.load(), 1);
    // "*" addresses every instance of the class.
    demo->send(demo, "integer:0 set-mode * route effect route");
    EXPECT_EQ(effect->muted.load(), 0);

    LogCapture capture;
    // No effect has this number, so the router logs the error and the muted state stays 0.
    demo->send(demo, "integer:1 set-mode 4000000 route effect route");
    EXPECT_TRUE(capture.contains("route '4000000' not defined.")) << capture.text();
    EXPECT_EQ(effect->muted.load(), 0);
}

TEST(Demo, InfoAndErrorLogTheTextVerbatimUnderTheirSignatures)
{
    // Lowering the threshold to debug lets the info line through as well.
    log_setThreshold(&MOBR_INTROS_SYSTEM, LOG_PRIORITY_DEBUG);
    LogCapture capture;
    info("50% done");
    error("broken");
    error("broken twice", true);
    const std::string text = capture.text();
    // The pattern needs the padded level, the source file with a line number, the full signature
    // of the overload, and the text verbatim, with "%" not treated as a format.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(INFO    src/host/intro_log\.cpp:[0-9]+: \(void info\(const char\*\)\) 50% done\n)")))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(ERROR   src/host/intro_log\.cpp:[0-9]+: \(void error\(const char\*\)\) broken\n)")));
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\(void error\(const char\*, bool\)\) broken twice\n)")));
}

}  // namespace
