// The timeline: a table of good and bad lines; a file's messages applied at their frames in a
// real disk run; errors named by file and line, with nothing queued from a wrong file; and a
// reload during a live run that replaces the messages still to come.
#include "host/timeline.h"

#include "host/effect.h"
#include "host/run/main_loop.h"
#include "host/stop_request.h"
#include "scripting/compile.h"
#include "video/disk/disk_driver.h"

#include "support/log_capture.h"
#include "support/test_effects.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Truncates the file first, so a test that writes a shorter text over a longer one leaves none of
// the old lines behind; binary mode writes each newline as given.
void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reads the whole file as bytes into one string, so the test can compare a written file to an
// exact expected text.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether two streams hold the same values of the same kinds in the same order.
bool same_stream(BytecodeStream *a, BytecodeStream *b)
{
    // A null stream or a different count means no match, before any node is read.
    if (!a || !b || a->count(a) != b->count(b))
        return false;
    // With no tail both streams are empty, so they match only if the other has no tail either.
    if (!a->tail)
        return !b->tail;
    // The nodes form a ring in which the tail links to the first node, so the walk starts at
    // tail->next and takes exactly count steps.
    BytecodeNode *x = a->tail->next, *y = b->tail->next;
    for (int i = 0, n = a->count(a); i < n; i++, x = x->next, y = y->next)
        if (x->value != y->value || x->kind != y->kind)
            return false;
    return true;
}

// Compiles routed OSC text into the stream a good line should give; the temporary String is
// retired here, and the caller retires the returned stream.
BytecodeStream *routed(const char *text)
{
    String osc = {};
    String_new(&osc);
    osc.set(&osc, text);
    BytecodeStream *stream = compile_osc_string(&osc, nullptr);
    object_retire(&osc);
    return stream;
}

// Each line gives 1 with a time in milliseconds and a message, 0 with nothing for a blank or
// comment line, or -1 with an error text.
TEST(TimelineLine, GoodAndBadLines)
{
    struct Case {
        const char *line;
        int result;
        double time_ms;
        const char *message;  // the routed text it means, or the error it gives
    };
    // Times are seconds turned to milliseconds: "12.5" gives 12500 and "1e1" gives 10000. Extra
    // spaces and tabs are dropped, so the second case means the same routed text as its trimmed
    // form.
    const Case cases[] = {
        {"12.5 /effect/0 set-mode integer:2", 1, 12500.0, "/effect/0 set-mode integer:2"},
        {"  0   /effect/*   set-mode   integer:0  ", 1, 0.0, "/effect/* set-mode integer:0"},
        {"3\t/effect/1 gain float:0.5", 1, 3000.0, "/effect/1 gain float:0.5"},
        {"1e1 /effect/2 palette atom:cold x", 1, 10000.0, "/effect/2 palette atom:cold x"},
        {"7 /effect/0 pitch integer:-40", 1, 7000.0, "/effect/0 pitch integer:-40"},
        {"", 0, 0.0, ""},
        {"   \t ", 0, 0.0, ""},
        {"# 1 /effect/0 set-mode integer:1", 0, 0.0, ""},
        {"soon /effect/0 set-mode integer:1", -1, 0.0, "'soon' is not a time in seconds"},
        {"1.5s /effect/0 set-mode integer:1", -1, 0.0, "'1.5s' is not a time in seconds"},
        {"nan /effect/0 set-mode integer:1", -1, 0.0, "'nan' is not a time in seconds"},
        {"-1 /effect/0 set-mode integer:1", -1, 0.0, "lies outside 0 .. 36000 seconds"},
        {"99999 /effect/0 set-mode integer:1", -1, 0.0, "lies outside 0 .. 36000 seconds"},
        {"2", -1, 0.0, "a message address (/class/instance) follows the time"},
        {"2 effect/0 set-mode integer:1", -1, 0.0, "'effect/0' is not an address like /effect/0"},
        {"2 /effect//0 set-mode integer:1", -1, 0.0, "'/effect//0' is not an address"},
        {"2 /effect/0/ set-mode integer:1", -1, 0.0, "'/effect/0/' is not an address"},
        {"2 / set-mode", -1, 0.0, "'/' is not an address"},
        {"2 /effect/0", -1, 0.0, "a verb follows the address"},
        {"2 /effect/0 integer:1 set-mode", -1, 0.0, "the verb 'integer:1' is a plain word"},
        {"2 /effect/0 set-mode integer:abc", -1, 0.0, "'abc' is not an integer"},
        {"2 /effect/0 set-mode integer:99999999999", -1, 0.0, "'99999999999' is not an integer"},
        {"2 /effect/0 gain float:loud", -1, 0.0, "'loud' is not a number"},
        {"2 /effect/0 gain float:", -1, 0.0, "'float:' has no value after its kind"},
        {"2 /effect/0 gain volume:5", -1, 0.0, "unknown kind 'volume' in 'volume:5'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Start values the parser must overwrite: the time is checked only on success, and the
        // message must still be null whenever the result is not 1.
        double time_ms = -1.0;
        BytecodeStream *message = nullptr;
        char error[256] = "";
        EXPECT_EQ(timeline_parse_line(c.line, &time_ms, &message, error, sizeof error), c.result);
        if (c.result == 1) {
            EXPECT_DOUBLE_EQ(time_ms, c.time_ms);
            // The expected stream is compiled from the canonical text, so the parsed message must
            // match it node by node in value and kind.
            BytecodeStream *expected = routed(c.message);
            EXPECT_TRUE(same_stream(message, expected));
            object_retire(expected);
        } else {
            EXPECT_EQ(message, nullptr);
        }
        if (c.result == -1) {
            // The error only has to contain the expected words, so the parser may add context
            // around them.
            EXPECT_NE(strstr(error, c.message), nullptr) << error;
        }
        // A successful parse hands the message to the caller, who retires it here.
        if (message)
            object_retire(message);
    }
}

// A pixel effect that applies its due messages at each frame and records the "mark" values
// with the frame times they were applied at; it can also poll a timeline and call a hook.
struct Marker : PixelVideoEffect {
    // Points into the fixture's vector, where each applied "mark" adds a (frame time, value) pair.
    std::vector<std::pair<double, int>> *marks;
    // Polled at the start of every frame when set, as a live run watching its file would do.
    Timeline *timeline;
    void (*on_frame)(Marker *marker, double time_ms);
    // The time of the frame now being computed, read by marker_mark while eval_all runs.
    double frame_time;
};

// The "mark" handler. It records the frame's time, not the message's own time, so a test sees the
// frame at which each message was actually applied.
void marker_mark(void *target, int value, MessageStamp *)
{
    Marker *marker = static_cast<Marker *>(target);
    marker->marks->push_back({marker->frame_time, value});
}

// Order matters: the timeline is polled before due messages are applied, so a reload this frame
// already counts; frame_time is set before eval_all, so marker_mark records this frame.
void marker_compute(CoreEffect *base, void *frame, double time_ms)
{
    Marker *marker = static_cast<Marker *>(base);
    if (marker->timeline)
        marker->timeline->poll(marker->timeline, time_ms);
    marker->frame_time = time_ms;
    // A stamp aimed at this marker at the frame time; eval_all applies every queued message that
    // is due by then, and the stamp is retired afterwards.
    MessageStamp now = {};
    MessageStamp_new(&now);
    now.target = marker;
    now.time = time_ms;
    marker->eval_all(marker, &now);
    object_retire(&now);
    // Blanks the output, four bytes per pixel over stride times height. A null frame is skipped.
    if (frame)
        memset(frame, 0, size_t(marker->stride) * size_t(marker->height) * 4);
    // The hook runs after the frame's messages are applied, so anything it changes takes effect
    // from the next frame on.
    if (marker->on_frame)
        marker->on_frame(marker, time_ms);
}

// Defines the one verb "mark" with a single integer argument. The timeline checks every message's
// argument kinds and count against this signature.
Marker *Marker_new(std::vector<std::pair<double, int>> *marks)
{
    Marker *marker = object_new<Marker>(nullptr);
    PixelVideoEffect_new(marker);
    marker->compute = marker_compute;
    marker->marks = marks;
    BytecodeStream *signature = compile("integer", nullptr);
    Dictionary *d = dictionary_instance();
    // The handler is passed as a plain pointer and called back with the marker as target.
    marker->define(marker, d->new_atom(d, "mark"), signature, reinterpret_cast<void *>(marker_mark));
    object_retire(signature);
    return marker;
}

class TimelineRun : public ::testing::Test {
protected:
    // Each test runs inside a new temporary folder, so relative names such as "demo.timeline" and
    // the rendered frames land there.
    void SetUp() override
    {
        char pattern[] = "/tmp/qx-timeline-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // getcwd returns the buffer on success; TearDown uses that path to go back.
        ASSERT_EQ(getcwd(previous, sizeof previous), previous);
        ASSERT_EQ(chdir(folder.c_str()), 0);
        // Clears any stop request left over, so this run does not end at once.
        run_clear_stop_request();
        demo = demo_get();
        demo->name = "timeline";
        demo->width = 8;
        demo->height = 4;
        // Frames every 20 ms. A message is applied at the first frame at or after its time: 0.04 s
        // at 40, 0.1 s at 100, and 0.25 s at 260, since 240 is too early.
        demo->frame_period = 20.0;
        demo->running = 1;
        demo->no_sound = 1;
        demo->time = 0.0;
        marker = Marker_new(&marks);
        // The marker's instance name, used to build addresses such as /effect/<instance>.
        instance = atom_name(marker->instance);
        demo->set_video_effect(demo, marker);
    }

    void TearDown() override
    {
        // Detaches both effects before retiring the marker. A test that hands the marker to a
        // window run sets it to null, which skips the retire.
        demo->set_video_effect(demo, nullptr);
        demo->set_audio_effect(demo, nullptr);
        if (marker)
            object_retire(marker);
        EXPECT_EQ(chdir(previous), 0);
        const std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // "SECONDS /effect/<the marker> mark integer:VALUE"
    std::string mark(const char *seconds, int value) const
    {
        // Builds one timeline line that sends "mark VALUE" to the marker at the given seconds.
        return std::string(seconds) + " /effect/" + instance + " mark integer:" + std::to_string(value) + "\n";
    }

    // A disk run of length_ms milliseconds into the test folder. Its standard output is captured
    // and dropped, and disk mode is turned off again afterwards.
    void render(double length_ms)
    {
        demo->disk_mode = 1;
        demo->length = length_ms;
        RunDesc desc;
        desc.render_folder = folder.c_str();
        testing::internal::CaptureStdout();
        demo_main_loop(demo, &desc);
        testing::internal::GetCapturedStdout();
        demo->disk_mode = 0;
    }

    Demo *demo = nullptr;
    Marker *marker = nullptr;
    std::string instance;
    std::vector<std::pair<double, int>> marks;
    std::string folder;
    char previous[4096];
};

TEST_F(TimelineRun, MessagesFallDueAtTheirFramesInADiskRun)
{
    // A comment line, a blank line and three marks out of order. The blank and comment lines must
    // not count as messages.
    write_file("demo.timeline", "# marks, out of order\n" + mark("0.1", 1) + "\n" + mark("0.25", 2) + mark("0.04", 3));
    Timeline *timeline = Timeline_new(nullptr, demo, "demo.timeline", 0);
    ASSERT_EQ(timeline->load(timeline, -1.0), 1);
    EXPECT_EQ(timeline->messages, 3);
    render(400.0);
    // The marks come sorted by frame; 0.25 s is applied at 260, the first 20 ms frame not before
    // it.
    const std::vector<std::pair<double, int>> expected = {{40.0, 3}, {100.0, 1}, {260.0, 2}};
    EXPECT_EQ(marks, expected);
    object_retire(timeline);
}

TEST_F(TimelineRun, ErrorsNameFileAndLineAndNothingIsQueued)
{
    write_file("bad.timeline", mark("0.02", 1) + "0.1 /effect/" + instance + " mark integer:x\n" +
                                   "0.1 /effect/9999 mark integer:1\n" + "0.1 /effect/" + instance +
                                   " unknown-verb\n" + "later /effect/" + instance + " mark integer:1\n" +
                                   "0.1 /nowhere/0 mark integer:1\n");
    LogCapture log;
    Timeline *timeline = Timeline_new(nullptr, demo, "bad.timeline", 0);
    EXPECT_EQ(timeline->load(timeline, -1.0), 0);
    EXPECT_TRUE(log.contains("bad.timeline:2: error: 'x' is not an integer")) << log.text();
    EXPECT_TRUE(log.contains("bad.timeline:3: error: /effect/9999: nothing answers at '9999'")) << log.text();
    EXPECT_TRUE(log.contains("bad.timeline:4: error: /effect/" + instance + ": the receiver there has no verb 'unknown-verb'"))
        << log.text();
    EXPECT_TRUE(log.contains("bad.timeline:5: error: 'later' is not a time in seconds")) << log.text();
    EXPECT_TRUE(log.contains("bad.timeline:6: error: /nowhere/0: nothing answers at 'nowhere'")) << log.text();
    EXPECT_FALSE(log.contains("bad.timeline:1:")) << log.text();
    render(100.0);
    EXPECT_TRUE(marks.empty());
    object_retire(timeline);

    LogCapture missing;
    Timeline *none = Timeline_new(nullptr, demo, "none.timeline", 0);
    EXPECT_EQ(none->load(none, -1.0), 0);
    // A missing file is reported with the file name only, with no line number.
    EXPECT_TRUE(missing.contains("none.timeline: error: couldn't read the timeline: ")) << missing.text();
    object_retire(none);
}

// Each argument is checked against what the verb takes: its kind and their count. A wrong
// kind would reach the handler as a number of another type (an atom's address read as a
// float), a missing one as 0.
TEST_F(TimelineRun, ArgumentsMustBeOfTheKindAndCountTheVerbTakes)
{
    // Every bad line is sent at 0.1 s to the marker, so the line starts with the four characters
    // "0.1 " followed by the address.
    const std::string at = "0.1 /effect/" + instance;
    struct Case {
        std::string line;
        std::string error;
    };
    const Case cases[] = {
        {at + " mark float:1", "'mark' takes an integer as argument 1 (integer:VALUE), not 'float:1' (a float)"},
        {at + " mark 3", "'mark' takes an integer as argument 1 (integer:VALUE), not '3' (an atom)"},
        {at + " mark atom:three", "'mark' takes an integer as argument 1 (integer:VALUE), not 'atom:three' (an atom)"},
        {at + " mark", "'mark' takes 1 argument (integer), not 0"},
        {at + " mark integer:1 integer:2", "'mark' takes 1 argument (integer), not 2"},
        {at + " set-mode", "'set-mode' takes 1 argument (integer), not 0"},
        {"0.1 /effect/* set-mode 0.25", "'set-mode' takes an integer as argument 1 (integer:VALUE), not '0.25' (an atom)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        write_file("kinds.timeline", mark("0.02", 1) + c.line + "\n" + mark("0.04", 2));
        LogCapture log;
        Timeline *timeline = Timeline_new(nullptr, demo, "kinds.timeline", 0);
        EXPECT_EQ(timeline->load(timeline, -1.0), 0);
        EXPECT_TRUE(log.contains("kinds.timeline:2: error: " + c.line.substr(4, c.line.find(' ', 4) - 4) + ": " + c.error))
            << log.text();
        EXPECT_FALSE(log.contains("kinds.timeline:1:")) << log.text();
        EXPECT_FALSE(log.contains("kinds.timeline:3:")) << log.text();
        object_retire(timeline);
    }

    // The right kinds pass and arrive, alone: the wrong files queued nothing.
    write_file("kinds.timeline", mark("0.02", 1) + at + " set-mode integer:0\n");
    Timeline *timeline = Timeline_new(nullptr, demo, "kinds.timeline", 0);
    EXPECT_EQ(timeline->load(timeline, -1.0), 1);
    render(100.0);
    const std::vector<std::pair<double, int>> expected = {{20.0, 1}};
    EXPECT_EQ(marks, expected);
    object_retire(timeline);
}

// A seek back: requeued, the last good load's messages arrive again, each once, however
// far the run had gone; a file saved with errors since does not matter.
TEST_F(TimelineRun, RequeueingQueuesTheLastGoodLoadAgainEachMessageOnce)
{
    write_file("seek.timeline", mark("0.04", 3) + mark("0.1", 1));
    Timeline *timeline = Timeline_new(nullptr, demo, "seek.timeline", 0);
    // Before any good load there is nothing to requeue, so the result is 0.
    EXPECT_EQ(timeline_requeue(timeline), 0) << "nothing loaded yet";
    ASSERT_EQ(timeline->load(timeline, -1.0), 1);
    // A 60 ms run applies only the 0.04 s mark; the 0.1 s one is never reached.
    render(60.0);
    // Breaking the file afterwards must not matter, because requeueing uses the last good load and
    // does not read the file again.
    write_file("seek.timeline", "broken\n");
    EXPECT_EQ(timeline_requeue(timeline), 1);
    EXPECT_EQ(timeline->messages, 2);
    marks.clear();
    demo->running = 1;
    // The second run starts again from 0 and must apply each requeued message exactly once, not
    // twice alongside what was left from the first queue.
    render(200.0);
    // The run starts again from 0: each message at its own frame, once.
    const std::vector<std::pair<double, int>> expected = {{40.0, 3}, {100.0, 1}};
    EXPECT_EQ(marks, expected);
    object_retire(timeline);
}

// Track keys beside the messages: a good file's tracks replace the timeline's, a file with a
// wrong key changes neither tracks nor messages; named addresses and "set-mode on|off" read as
// what they stand for.
TEST_F(TimelineRun, TrackKeysNamedAddressesAndModeNames)
{
    Timeline *timeline = Timeline_new(nullptr, demo, "tracks.timeline", 0);
    // Lets lines write /effect/marker for the marker's real address. A name can be given only
    // once, so a second mapping of it is refused.
    ASSERT_TRUE(timeline_name_address(timeline, "/effect/marker", ("/effect/" + instance).c_str()));
    EXPECT_FALSE(timeline_name_address(timeline, "/effect/marker", "/effect/0")) << "a name is given once";
    // Track key lines read TIME NAME VALUE, with an optional way to the next key. speed goes
    // linearly from 1 at 0 s to 3 at 2 s, so at 0.5 s it is 1 + 2 × 0.25 = 1.5.
    write_file("tracks.timeline", "0 speed 1 linear\n"
                                  "2 speed 3\n"
                                  "1   fade\t0.5   smooth\n"
                                  "0.06 /effect/marker mark integer:7\n"
                                  "0.08 /effect/marker set-mode on\n");
    ASSERT_EQ(timeline->load(timeline, -1.0), 1);
    EXPECT_EQ(timeline->messages, 2);
    EXPECT_EQ(timeline->tracks->names(), (std::vector<std::string>{"fade", "speed"}));
    EXPECT_DOUBLE_EQ(timeline->tracks->value("speed", 500), 1.5);
    // Taken so each failed load below can be shown to have left the tracks untouched.
    const unsigned generation = timeline->tracks->generation();

    struct Case {
        const char *line;
        const char *error;
    };
    const Case cases[] = {
        {"1 speed", "the track key 'speed' needs a value"},
        {"1 speed fast", "'fast' is not a number (the value of the track 'speed')"},
        {"1 speed 0x10", "'0x10' is not a number"},
        {"1 speed 2 bouncy", "'bouncy' is not a way to the next key: step, linear, smooth or ramp"},
        {"1 speed 2 linear now", "a track key is TIME NAME VALUE [step|linear|smooth|ramp]; 'now' is one word too many"},
        {"1 time 2", "'time' is a uniform every shader is given already"},
        {"1 effect/0 set-mode integer:1", "'effect/0' is neither a track name"},
        {"soon speed 2", "'soon' is not a time in seconds"},
        {"0 speed 4\n0 speed 5", "the track 'speed' has a key at 0 s already"},
        {"0.1 /effect/marker set-mode maybe", "/effect/marker: 'set-mode' takes an integer as argument 1"},
        {"0.1 /effect/other mark integer:1", "/effect/other: nothing answers at 'other'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        write_file("tracks.timeline", std::string("0.02 /effect/marker mark integer:1\n") + c.line + "\n");
        LogCapture log;
        EXPECT_EQ(timeline->load(timeline, -1.0), 0);
        EXPECT_TRUE(log.contains(std::string("tracks.timeline:") + (strncmp(c.line, "0 speed 4", 9) ? "2: error: " : "3: error: ") +
                                 c.error))
            << log.text();
        EXPECT_EQ(timeline->tracks->generation(), generation) << "the tracks are left as they were";
    }
    // fade still holds the good file's 0.5, because none of the failed loads replaced the tracks.
    EXPECT_DOUBLE_EQ(timeline->tracks->value("fade", 5000), 0.5);

    // The good file's messages, through the named address, still arrive alone.
    render(120.0);
    // Only the good file's mark at 0.06 s arrives, at the 60 ms frame. muted staying 0 is checked
    // after "set-mode on".
    const std::vector<std::pair<double, int>> expected = {{60.0, 7}};
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(marker->muted.load(), 0);
    object_retire(timeline);
}

// Messages from outside (OSC) go through the same checks as lines and arrive at once; values
// recorded live are laid into the file, replacing the keys their takes cover and keeping
// every other line, and the file read back plays as the recording did.
TEST_F(TimelineRun, MessagesFromOutsideAreCheckedAsLinesAndTakesAreWrittenIntoTheFile)
{
    Timeline *timeline = Timeline_new(nullptr, demo, "live.timeline", 0);
    ASSERT_TRUE(timeline_name_address(timeline, "/effect/marker", ("/effect/" + instance).c_str()));
    std::string why;
    // Words are checked as a timeline line's would be. On failure, why gets the same text a line
    // error would carry after its file and line.
    EXPECT_TRUE(timeline_send_now(timeline, {"/effect/marker", "mark", "integer:5"}, &why)) << why;
    EXPECT_FALSE(timeline_send_now(timeline, {"/effect/marker", "set-mode", "float:1"}, &why));
    EXPECT_EQ(why, "/effect/marker: 'set-mode' takes an integer as argument 1 (integer:VALUE), not 'float:1' (a float)");
    EXPECT_FALSE(timeline_send_now(timeline, {"/effect/gone", "mark", "integer:1"}, &why));
    EXPECT_EQ(why, "/effect/gone: nothing answers at 'gone'");
    // The message sent at once arrives on the first run.
    render(60.0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].second, 5);

    // No file yet: a recording makes one.
    timeline->tracks->record_key("level", {1500, 0.25, SYNC_STEP});
    ASSERT_EQ(timeline_write_takes(timeline, &why), 1) << why;
    EXPECT_EQ(read_text("live.timeline"), "# recorded live\n1.500 level 0.25 step\n");

    const std::string text = "# levels\n"
                             "0 level 1 linear\n"
                             "2 level 2\n"
                             "4  level   4 smooth\n"
                             "0.5 /effect/marker mark integer:1\n"
                             "3 other 7\n"
                             "6 level 6\n";
    write_file("live.timeline", text);
    Timeline *played = Timeline_new(nullptr, demo, "live.timeline", 0);
    ASSERT_TRUE(timeline_name_address(played, "/effect/marker", ("/effect/" + instance).c_str()));
    ASSERT_EQ(played->load(played, -1.0), 1);
    played->tracks->record_key("level", {3000, 30, SYNC_STEP});
    played->tracks->record_key("level", {3250, 32.5, SYNC_LINEAR});
    played->tracks->record_key("level", {4500, 45, SYNC_STEP});
    played->tracks->record_key("other", {10000, 0.125, SYNC_STEP});
    // The level take covers 3 s to 4.5 s, so the "4 level 4 smooth" line inside that stretch is
    // dropped. "3 other 7" stays, since the only take on other lies at 10 s. Every other line is
    // kept, and the takes follow a blank line and a heading.
    EXPECT_EQ(timeline_text_with_takes(text, *played->tracks), "# levels\n"
                                                               "0 level 1 linear\n"
                                                               "2 level 2\n"
                                                               "0.5 /effect/marker mark integer:1\n"
                                                               "3 other 7\n"
                                                               "6 level 6\n"
                                                               "\n"
                                                               "# recorded live\n"
                                                               "3.000 level 30 step\n"
                                                               "3.250 level 32.5 linear\n"
                                                               "4.500 level 45 step\n"
                                                               "10.000 other 0.125 step\n");
    // Four recorded keys are written, so the result is 4.
    ASSERT_EQ(timeline_write_takes(played, &why), 4) << why;
    Timeline *reread = Timeline_new(nullptr, demo, "live.timeline", 0);
    ASSERT_TRUE(timeline_name_address(reread, "/effect/marker", ("/effect/" + instance).c_str()));
    ASSERT_EQ(reread->load(reread, -1.0), 1);
    // The file read back must give the same track values as the tracks it was written from,
    // sampled before, inside, between and after the takes.
    for (double at : {0.0, 1000.0, 2500.0, 3100.0, 3500.0, 4000.0, 5000.0, 7000.0, 11000.0})
        for (const char *track : {"level", "other"}) {
            SCOPED_TRACE(std::string(track) + " at " + std::to_string(at));
            EXPECT_DOUBLE_EQ(reread->tracks->value(track, at), played->tracks->value(track, at));
        }

    // A file that can't be written: the failure is said, nothing claimed.
    Timeline *nowhere = Timeline_new(nullptr, demo, "gone/live.timeline", 0);
    nowhere->tracks->record_key("level", {1000, 1, SYNC_STEP});
    EXPECT_EQ(timeline_write_takes(nowhere, &why), -1);
    EXPECT_EQ(why, "couldn't write the recorded keys: gone: No such file or directory");
    object_retire(nowhere);
    object_retire(reread);
    object_retire(played);
    object_retire(timeline);
}

// The folder of a watched timeline replaced during a live run: the timeline is read from the
// new folder; while the folder is missing the run says once that reloading stopped.
TEST_F(TimelineRun, AReplacedFolderIsWatchedAnewAndAMissingOneSaidOnce)
{
    // The timeline sits in a subfolder, so the whole folder can be removed and made again while
    // the file is watched (the last argument is 1).
    const std::string data = folder + "/data", path = data + "/live.timeline";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    write_file(path, mark("5", 1));
    Timeline *timeline = Timeline_new(nullptr, demo, path.c_str(), 1);
    ASSERT_EQ(timeline->load(timeline, -1.0), 1);
    {
        LogCapture log;
        ASSERT_EQ(system(("rm -rf '" + data + "'").c_str()), 0);
        timeline->poll(timeline, 100.0);
        timeline->poll(timeline, 120.0);
        const std::string said = "'" + path + "' won't reload when saved: " + data + ": ";
        EXPECT_TRUE(log.contains(said)) << log.text();
        // The first and last places the notice appears are the same, so two polls with the folder
        // missing report it only once.
        EXPECT_EQ(log.text().find(said), log.text().rfind(said)) << log.text();
    }
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    write_file(path, mark("6", 2) + mark("7", 3));
    // Once the folder is back, the next poll reads the new file: a second load holding two
    // messages.
    timeline->poll(timeline, 140.0);
    EXPECT_EQ(timeline->loads, 2);
    EXPECT_EQ(timeline->messages, 2);
    object_retire(timeline);
}

// In a live run the timeline is saved anew once 300 ms have passed: its messages still to
// come are replaced, those before the save's frame are not sent again.
std::string saved_text;

// Writes to a ".new" file and renames it over the timeline, so the watcher finds the whole new
// text in one step. Clearing saved_text makes the save happen only once.
void save_once_past_300_ms(Marker *marker, double time_ms)
{
    if (time_ms >= 300.0 && !saved_text.empty()) {
        write_file(marker->timeline->path + std::string(".new"), saved_text);
        if (rename((marker->timeline->path + std::string(".new")).c_str(), marker->timeline->path) != 0)
            ADD_FAILURE() << "couldn't save the timeline";
        saved_text.clear();
    }
}

TEST_F(TimelineRun, SavingTheFileDuringALiveRunReplacesTheMessagesStillToCome)
{
    // The window loop runs on an offscreen video driver, so no display is needed.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const std::string path = folder + "/live.timeline";
    write_file(path, mark("0.1", 1) + mark("0.8", 2) + mark("0.9", 3));
    // The save comes at 300 ms or later. The new marks at 0 and 0.2 s lie before that frame and
    // must not be sent; the old 0.8 and 0.9 s marks are replaced by 0.85 and 0.95 s.
    saved_text = mark("0", 9) + mark("0.2", 8) + mark("0.85", 5) + mark("0.95", 6);
    Timeline *timeline = Timeline_new(nullptr, demo, path.c_str(), 1);
    ASSERT_EQ(timeline->load(timeline, -1.0), 1);
    // With the timeline set, the marker polls it every frame, so the saved file is picked up
    // during the run.
    marker->timeline = timeline;
    marker->on_frame = save_once_past_300_ms;
    AudioEffect *silence = AudioEffect_new(nullptr);
    demo->set_audio_effect(demo, silence);
    demo->length = 1200.0;
    ASSERT_EQ(win32_main_loop(demo), 0);
    // The window driver put the pixel effect behind an OpenGL adapter that owns it, and the
    // run's shutdown closed the adapter, which retired it.
    marker = nullptr;

    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].second, 1);
    // A live run's frame times depend on the clock, so each mark is only checked to come no
    // earlier than its own time.
    EXPECT_GE(marks[0].first, 100.0);
    EXPECT_EQ(marks[1].second, 5);
    EXPECT_GE(marks[1].first, 850.0);
    EXPECT_EQ(marks[2].second, 6);
    EXPECT_GE(marks[2].first, 950.0);
    EXPECT_EQ(timeline->loads, 2);
    // The reload counts only the two saved messages still to come, 0.85 and 0.95 s.
    EXPECT_EQ(timeline->messages, 2);

    demo->set_audio_effect(demo, nullptr);
    object_retire(silence);
    object_retire(timeline);
}

}  // namespace
