// A live folder demo's transport under Xvfb (openbox managing the window) with its sound on
// JACK's dummy driver and a recorder listening: Space holds the picture and the song, Home,
// Left/Right and Shift+Right land on their times exactly and rebuild what the timeline had
// switched, T puts the time over the picture, a shader saved broken shows its error over the
// picture in red while the last good one draws, a pass added to demo.toml draws at once, the
// song plays on from the sought time, a song saved anew plays on at the same time, and [ ] L
// loop a stretch. OSC from a test sender moves tracks and switches passes, bad packets are
// dropped with a warning, and the values recorded render as they were played.
#include "support/loopback_udp.h"
#include "support/program_run.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>
#include <csignal>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void sleep_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The song: a click every quarter second for 20 s, the click of index i (at i * 250 ms) as
// loud as (i + 1) * CLICK_STEP, so that the recording tells which part of the song it heard.
constexpr int CLICK_MS = 250, CLICKS = 80, CLICK_STEP = 300;

// loud: every click at the loudness of index LOUD_INDEX instead (the song saved anew).
constexpr int LOUD_INDEX = 99;

void write_song(const std::string &path, bool loud = false)
{
    const uint32_t frames = 44100 * CLICKS * CLICK_MS / 1000;
    std::vector<int16_t> samples(size_t(frames) * 2, 0);
    for (int i = 0; i < CLICKS; i++)
        for (uint32_t f = uint32_t(i) * 44100 * CLICK_MS / 1000, n = 0; n < 20; n++, f++)
            samples[2 * f] = samples[2 * f + 1] = int16_t(((loud ? LOUD_INDEX : i) + 1) * CLICK_STEP);
    ASSERT_TRUE(write_wav(path, samples));
}

// The picture shows its own time: the milliseconds in red, green and blue (high to low byte).
const char *const CLOCK = "#version 120\nuniform float time;\nvoid main()\n{\n"
                          "    float ms = floor(time * 1000.0 + 0.5);\n"
                          "    gl_FragColor = vec4(floor(ms / 65536.0) / 255.0, floor(mod(ms, 65536.0) / 256.0) / 255.0,\n"
                          "                        mod(ms, 256.0) / 255.0, 1.0);\n}\n";
// A white corner the timeline switches off at 1.5 s.
const char *const MARK = "#version 120\nuniform sampler2D previous;\nuniform vec2 resolution;\nvoid main()\n{\n"
                         "    vec2 uv = gl_FragCoord.xy / resolution;\n"
                         "    gl_FragColor = uv.x > 0.85 && uv.y < 0.15 ? vec4(1.0) : texture2D(previous, uv);\n}\n";

int time_of(uint32_t rgb)
{
    return int(rgb >> 16 & 0xFF) * 65536 + int(rgb >> 8 & 0xFF) * 256 + int(rgb & 0xFF);
}

// Clicks heard: their start (ms into the recording) and the index their loudness tells.
struct Click {
    double at_ms;
    int index;
};

std::vector<Click> clicks_in(const std::vector<int16_t> &samples)
{
    std::vector<Click> clicks;
    size_t frame = 0;
    const size_t frames = samples.size() / 2;
    while (frame < frames) {
        if (std::abs(int(samples[2 * frame])) < CLICK_STEP / 2) {
            frame++;
            continue;
        }
        const size_t start = frame;
        int peak = 0;
        for (; frame < frames && frame < start + 200; frame++)
            peak = std::max(peak, std::abs(int(samples[2 * frame])));
        clicks.push_back({start * 1000.0 / 44100, int(std::lround(double(peak) / CLICK_STEP)) - 1});
    }
    return clicks;
}

// A recording's 16-bit stereo samples, all that reached the file: a recorder stopped by a
// signal leaves its header's sizes unwritten.
std::vector<int16_t> recorded_samples(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t data = bytes.find("data");
    std::vector<int16_t> samples;
    if (bytes.compare(0, 4, "RIFF") != 0 || data == std::string::npos)
        return samples;
    samples.resize((bytes.size() - data - 8) / 2);
    memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
    return samples;
}

class FolderDemoLive : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char *needed : {"Xvfb", "xdotool", "openbox", "jackd", "jack_wait", "jack_rec"})
            if (!have_program(needed))
                GTEST_SKIP() << needed << " is needed (scripts/install-deps installs it)";
        ASSERT_FALSE(scratch.path().empty());
        x = std::make_unique<Xvfb>(24, "1024x768");
        ASSERT_TRUE(x->ready());
        env["DISPLAY"] = x->display();
        env["SDL_VIDEODRIVER"] = UNSET;
        std::string openbox_said;
        window_manager = start_window_manager(env, scratch.path(), &openbox_said);
        ASSERT_TRUE(window_manager) << "openbox did not start on " << x->display() << ": " << openbox_said;
    }

    // Takes screenshots (F12) until one satisfies wanted, twenty at most; the last one.
    template <class Wanted>
    Picture shot_until(Wanted wanted)
    {
        Picture picture;
        for (int attempt = 0; attempt < 20; ++attempt) {
            const size_t before = files_in(scratch.path(), ".png").size();
            run_process({"xdotool", "key", "F12"}, env, 10);
            if (!wait_for_files(scratch.path(), ".png", before + 1))
                continue;
            const std::vector<std::string> shots = files_in(scratch.path(), ".png");
            sleep_ms(100);  // written whole
            if (read_png(scratch / shots.back(), &picture) && wanted(picture))
                return picture;
            sleep_ms(250);
        }
        return picture;
    }

    int key(const std::string &name) { return run_process({"xdotool", "key", name}, env, 10).status; }

    // The sound on JACK's dummy driver, with monitor ports a recorder can listen to.
    void start_jack()
    {
        jack = std::make_unique<JackDummy>("folder-demo", 1024, true);
        ASSERT_TRUE(jack->ready()) << jack->error();
        for (const auto &variable : jack->env())
            env[variable.first] = variable.second;
    }

    // Waits for the demo's window (titled name) and gives it the keyboard.
    void focus_window(const std::string &name)
    {
        const ProcessResult found = search_window(env, "^" + name + "$", 60);
        ASSERT_EQ(found.status, 0) << found.err;
        const std::string window = found.out.substr(0, found.out.find('\n'));
        ASSERT_EQ(run_process({"xdotool", "windowfocus", "--sync", window}, env, 10).status, 0);
    }

    Scratch scratch;
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<JackDummy> jack;
    std::unique_ptr<BackgroundProcess> window_manager;
    Environment env;
};

TEST_F(FolderDemoLive, TheTransportHoldsSeeksAndRebuildsAndErrorsShowOverThePicture)
{
    const std::string demo = scratch / "live";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    write_file(demo + "/demo.toml", "size = \"320x180\"\nsong = \"song.wav\"\n"
                                    "[[pass]]\nshader = \"clock.frag\"\n[[pass]]\nshader = \"mark.frag\"\n");
    write_file(demo + "/clock.frag", CLOCK);
    write_file(demo + "/mark.frag", MARK);
    write_file(demo + "/demo.timeline", "1.5 /effect/mark set-mode off\n");
    write_song(demo + "/song.wav");
    ASSERT_NO_FATAL_FAILURE(start_jack());
    const std::string heard = scratch / "heard.wav";
    BackgroundProcess recorder({"jack_rec", "-f", heard, "-d", "60", "-b", "16", "system:monitor_1", "system:monitor_2"},
                               env);
    ASSERT_TRUE(recorder.started());

    BackgroundProcess run({program, "--demo", demo, "--audio-device", "jack", "--log", "MOBR_DEMOS_SYSTEM.thresh=3"},
                          env, scratch.path());
    ASSERT_NO_FATAL_FAILURE(focus_window("live"));
    const auto centre = [](const Picture &p) { return time_of(p.at(p.width / 2, p.height / 2)); };
    const auto marked = [](const Picture &p) { return p.at(p.width - 10, p.height - 10) == 0xFFFFFFu; };
    const auto near = [&](int ms) { return [&centre, ms](const Picture &p) { return std::abs(centre(p) - ms) <= 1; }; };

    // Playing past 2 s, then paused: the picture holds.
    Picture shot = shot_until([&](const Picture &p) { return centre(p) >= 2000; });
    ASSERT_GE(centre(shot), 2000);
    ASSERT_EQ(key("space"), 0);
    sleep_ms(500);
    const Picture paused = shot_until([](const Picture &) { return true; });
    sleep_ms(1000);
    shot = shot_until([](const Picture &) { return true; });
    EXPECT_EQ(centre(shot), centre(paused)) << "the picture moved while paused";
    EXPECT_FALSE(marked(shot)) << "the timeline switched the mark off at 1.5 s";

    // Home, then a second on, another, and ten: each lands on its time to the millisecond;
    // going back to 0 switches the mark on again, going past 1.5 s off.
    ASSERT_EQ(key("Home"), 0);
    shot = shot_until(near(0));
    EXPECT_NEAR(centre(shot), 0, 1);
    EXPECT_TRUE(marked(shot)) << "a seek back rebuilds what the timeline switched";
    ASSERT_EQ(key("Right"), 0);
    shot = shot_until(near(1000));
    EXPECT_NEAR(centre(shot), 1000, 1);
    EXPECT_TRUE(marked(shot));
    ASSERT_EQ(key("Right"), 0);
    shot = shot_until(near(2000));
    EXPECT_NEAR(centre(shot), 2000, 1);
    EXPECT_FALSE(marked(shot));
    ASSERT_EQ(key("shift+Right"), 0);
    shot = shot_until(near(12000));
    EXPECT_NEAR(centre(shot), 12000, 1);

    // T: the time over the picture's top left corner, the rest as it was.
    ASSERT_EQ(key("t"), 0);
    shot = shot_until([&](const Picture &p) { return p.at(12, 12) != p.at(p.width / 2, p.height / 2); });
    EXPECT_NE(shot.at(12, 12), shot.at(shot.width / 2, shot.height / 2)) << "no text over the picture";
    EXPECT_NEAR(centre(shot), 12000, 1);

    // Playing again from 12 s; a shader saved broken shows its error in red over the picture,
    // the last good one drawing on beneath, and comes back when mended.
    ASSERT_EQ(key("space"), 0);
    shot = shot_until([&](const Picture &p) { return centre(p) > 12200; });
    EXPECT_GT(centre(shot), 12200);
    write_file(demo + "/clock.frag", "#version 120\nuniform float time;\nvoid main()\n{\n    gl_FragColor = vec4(1.0)\n}\n");
    const auto red_text = [](const Picture &p) {
        for (int y = 0; y < p.height / 2; y++)
            for (int x = 0; x < p.width; x++)
                if (red(p.at(x, y)) > 200 && green(p.at(x, y)) < 170)
                    return true;
        return false;
    };
    shot = shot_until(red_text);
    EXPECT_TRUE(red_text(shot)) << "no error over the picture";
    EXPECT_GT(centre(shot), 12200) << "the last good shader draws beneath";
    write_file(demo + "/clock.frag", CLOCK);
    shot = shot_until([&](const Picture &p) { return !red_text(p); });
    EXPECT_FALSE(red_text(shot));

    // A pass added to demo.toml draws from the next frame on; the timeline still reaches the
    // passes by their names (the mark is off, as at 1.5 s).
    write_file(demo + "/tint.frag", "#version 120\nuniform sampler2D previous;\nuniform vec2 resolution;\n"
                                    "void main()\n{\n    vec2 uv = gl_FragCoord.xy / resolution;\n"
                                    "    gl_FragColor = uv.x > 0.85 && uv.y > 0.85 ? vec4(0.0, 1.0, 0.0, 1.0)"
                                    " : texture2D(previous, uv);\n}\n");
    write_file(demo + "/demo.toml", "size = \"320x180\"\nsong = \"song.wav\"\n[[pass]]\nshader = \"clock.frag\"\n"
                                    "[[pass]]\nshader = \"mark.frag\"\n[[pass]]\nshader = \"tint.frag\"\n");
    const auto tinted = [](const Picture &p) { return p.at(p.width - 10, 10) == 0x00FF00u; };
    shot = shot_until(tinted);
    EXPECT_TRUE(tinted(shot)) << "the added pass does not draw";
    EXPECT_FALSE(marked(shot));
    EXPECT_GT(centre(shot), 12200);

    // The song saved anew plays on from the same time: its clicks, louder, keep their beat.
    write_song(demo + "/song.wav", true);
    sleep_ms(1500);
    run_process({"pkill", "-INT", "-f", "jack_rec -f " + heard});

    // [ and ] mark a stretch, L loops it: pictures well after its end stay inside it.
    ASSERT_EQ(key("bracketleft"), 0);
    sleep_ms(700);
    ASSERT_EQ(key("bracketright"), 0);
    ASSERT_EQ(key("l"), 0);
    sleep_ms(1500);
    std::vector<int> looped;
    for (int i = 0; i < 4; i++) {
        looped.push_back(centre(shot_until([](const Picture &) { return true; })));
        sleep_ms(300);
    }

    ASSERT_EQ(key("Escape"), 0);
    ProcessResult ended;
    ASSERT_TRUE(run.wait(30, &ended)) << "Escape did not end the demo";
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_TRUE(contains(ended.err, "\n" + demo + "/clock.frag:6: error: ")) << ended.err;
    EXPECT_TRUE(contains(ended.err, "\n" + demo + "/clock.frag: reloaded\n")) << ended.err;
    EXPECT_TRUE(contains(ended.err, "seek to 12.000 s (frame 720 at 60 a second, sample 529200).")) << ended.err;
    EXPECT_TRUE(contains(ended.err, "\n" + demo + "/demo.toml: reloaded (3 passes)\n")) << ended.err;
    EXPECT_TRUE(contains(ended.err, "\n" + demo + "/song.wav: reloaded\n")) << ended.err;

    double loop_start = -1, loop_end = -1;
    const size_t start_line = ended.err.find("loop start at "), end_line = ended.err.find("loop end at ");
    ASSERT_NE(start_line, std::string::npos) << ended.err;
    ASSERT_NE(end_line, std::string::npos) << ended.err;
    loop_start = atof(ended.err.c_str() + start_line + strlen("loop start at ")) * 1000;
    loop_end = atof(ended.err.c_str() + end_line + strlen("loop end at ")) * 1000;
    ASSERT_GT(loop_end, loop_start + 300);
    for (int t : looped) {
        EXPECT_GE(t, loop_start - 1) << "a picture outside the loop";
        EXPECT_LE(t, loop_end + 200) << "a picture outside the loop";
    }

    // The song: clicks one after the other until the pause, none while paused, then from the
    // click at 12 s (or the next, as the stream's buffers fall) one after the other again.
    ProcessResult recorded;
    ASSERT_TRUE(recorder.wait(30, &recorded));
    const std::vector<int16_t> samples = recorded_samples(heard);
    const std::vector<Click> clicks = clicks_in(samples);
    ASSERT_GE(clicks.size(), 10u) << samples.size() << " samples heard: " << recorded.err << ended.err;
    size_t gap = 0, loud = 0;
    for (size_t i = 1; i < clicks.size(); i++) {
        const double apart = clicks[i].at_ms - clicks[i - 1].at_ms;
        if (apart > 900) {
            EXPECT_EQ(gap, 0u) << "a second silence at " << clicks[i].at_ms << " ms";
            gap = i;
            continue;
        }
        // The song follows the live clock, which a busy machine jostles by a few milliseconds
        // (the soundtrack takes up a step beyond 10 ms): the beat is checked loosely, the order
        // of the clicks exactly; a click heard twice as the clock stepped back is let pass.
        if (clicks[i].index == LOUD_INDEX) {
            loud += 1;
            continue;
        }
        if (clicks[i].index == clicks[i - 1].index && apart < CLICK_MS / 4)
            continue;
        EXPECT_NEAR(apart, CLICK_MS, CLICK_MS / 4) << "at " << clicks[i].at_ms << " ms";
        EXPECT_EQ(clicks[i].index, clicks[i - 1].index + 1) << "at " << clicks[i].at_ms << " ms";
    }
    EXPECT_GE(loud, 2u) << "the song saved anew was not heard";
    ASSERT_GT(gap, 0u) << "no silence while paused";
    EXPECT_GE(clicks[gap - 1].index, 7) << "played past 2 s before the pause";
    EXPECT_TRUE(clicks[gap].index == 48 || clicks[gap].index == 49) << "the song went on from " << clicks[gap].index;
}

// The picture shows the tracks level (red) and glow (green) as bytes; a white corner the
// timeline and OSC switch.
const char *const LEVELS = "#version 120\nuniform float level;\nuniform float glow;\nvoid main()\n{\n"
                           "    gl_FragColor = vec4(level / 255.0, glow / 255.0, 0.0, 1.0);\n}\n";

// Sends bytes as one UDP packet to host:port.
void send_raw(const std::string &host, int port, const std::string &bytes)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&address), sizeof address);
    close(fd);
}

// An IPv4 address of this machine other than loopback; empty when it has none.
std::string outside_address()
{
    ifaddrs *all = nullptr;
    if (getifaddrs(&all) != 0)
        return "";
    std::string found;
    for (ifaddrs *at = all; at && found.empty(); at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || (at->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(at->ifa_addr)->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(all);
    return found;
}

// The local addresses (hex, as the kernel lists them) of the UDP sockets bound to port.
std::vector<std::string> udp_listeners(int port)
{
    std::ifstream table("/proc/net/udp");
    std::vector<std::string> found;
    std::string line;
    char suffix[8];
    snprintf(suffix, sizeof suffix, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local;
        words >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0)
            found.push_back(local.substr(0, local.size() - 5));
    }
    return found;
}

// OSC from a sender on this machine while a demo plays with --osc and --record-tracks: track
// values and messages arrive (frames read back), bad packets are warned of with their sender
// and change nothing, the port answers on loopback only, and the values recorded into the
// timeline render frame-exact.
TEST_F(FolderDemoLive, OscSetsTracksAndSendsMessagesAndARecordingRendersAsPlayed)
{
    const std::string demo = scratch / "osc";
    ASSERT_EQ(mkdir(demo.c_str(), 0755), 0);
    write_file(demo + "/demo.toml", "size = \"160x90\"\nlength = 600\n"
                                    "[[pass]]\nshader = \"levels.frag\"\n[[pass]]\nshader = \"mark.frag\"\n");
    write_file(demo + "/levels.frag", LEVELS);
    write_file(demo + "/mark.frag", MARK);
    write_file(demo + "/demo.timeline", "# the level starts at 10\n0 level 10\n");
    LoopbackUdpPort probe;
    const int port = probe.port();
    ASSERT_GT(port, 0);
    probe.let_go();
    BackgroundProcess run({program, "--demo", demo, "--no-sound", "--osc", std::to_string(port), "--record-tracks"}, env,
                          scratch.path());
    ASSERT_NO_FATAL_FAILURE(focus_window("osc"));
    const auto level = [](const Picture &p) { return red(p.at(p.width / 2, p.height / 2)); };
    const auto glow = [](const Picture &p) { return green(p.at(p.width / 2, p.height / 2)); };
    const auto marked = [](const Picture &p) { return p.at(p.width - 5, p.height - 5) == 0xFFFFFFu; };
    Picture shot = shot_until([&](const Picture &p) { return level(p) == 10; });
    if (shot.pixels.empty()) {
        run.signal(SIGTERM);
        ProcessResult ended;
        run.wait(30, &ended);
        FAIL() << "no screenshot: " << ended.err;
    }
    ASSERT_EQ(level(shot), 10);
    EXPECT_TRUE(marked(shot));

    // Only loopback listens.
    EXPECT_EQ(udp_listeners(port), std::vector<std::string>{"0100007F"});

    lo_address to = lo_address_new("127.0.0.1", std::to_string(port).c_str());
    ASSERT_NE(to, nullptr);
    ASSERT_GT(lo_send(to, "/track/level", "f", 200.0f), 0);
    shot = shot_until([&](const Picture &p) { return level(p) == 200; });
    EXPECT_EQ(level(shot), 200);
    // A track no key names: the shader's uniform is found for it.
    ASSERT_GT(lo_send(to, "/track/glow", "i", 77), 0);
    shot = shot_until([&](const Picture &p) { return glow(p) == 77; });
    EXPECT_EQ(glow(shot), 77);
    // The framework's messages, by path and by verb: the mark off, then on again.
    ASSERT_GT(lo_send(to, "/effect/mark/set-mode", "i", 1), 0);
    shot = shot_until([&](const Picture &p) { return !marked(p); });
    EXPECT_FALSE(marked(shot));
    ASSERT_GT(lo_send(to, "/effect/mark", "si", "set-mode", 0), 0);
    shot = shot_until(marked);
    EXPECT_TRUE(marked(shot));
    // A bundle of two.
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_message first = lo_message_new(), second = lo_message_new();
    lo_message_add_float(first, 120.0f);
    lo_message_add_int32(second, 78);
    lo_bundle_add_message(bundle, "/track/level", first);
    lo_bundle_add_message(bundle, "/track/glow", second);
    ASSERT_GT(lo_send_bundle(to, bundle), 0);
    lo_bundle_free_recursive(bundle);
    shot = shot_until([&](const Picture &p) { return level(p) == 120 && glow(p) == 78; });
    EXPECT_EQ(level(shot), 120);
    EXPECT_EQ(glow(shot), 78);

    // Bad packets: warned of, dropped; nothing changes.
    send_raw("127.0.0.1", port, "not OSC at all");
    send_raw("127.0.0.1", port, std::string("#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x40", 20));
    lo_send(to, "/track/level", "s", "loud");
    lo_send(to, "/track/9lives", "f", 1.0f);
    lo_send(to, "/effect/mark", "ss", "set-mode", "/etc/passwd");
    lo_send(to, "/effect/nothing/set-mode", "i", 1);
    lo_send(to, "/quit", "");
    // Sent to another address of this machine, a value never arrives.
    const std::string outside = outside_address();
    if (!outside.empty()) {
        lo_address elsewhere = lo_address_new(outside.c_str(), std::to_string(port).c_str());
        lo_send(elsewhere, "/track/level", "f", 33.0f);
        lo_address_free(elsewhere);
    }
    ASSERT_GT(lo_send(to, "/track/glow", "f", 90.0f), 0);  // after all of them
    shot = shot_until([&](const Picture &p) { return glow(p) == 90; });
    EXPECT_EQ(glow(shot), 90);
    EXPECT_EQ(level(shot), 120) << "a dropped packet changed the level";
    EXPECT_TRUE(marked(shot));
    lo_address_free(to);

    ASSERT_EQ(key("Escape"), 0);
    ProcessResult ended;
    ASSERT_TRUE(run.wait(30, &ended)) << "Escape did not end the demo";
    EXPECT_EQ(ended.status, 0) << ended.err;
    const std::string from = "OSC from 127.0.0.1:";
    for (const char *warning : {"not an OSC message (14 bytes); dropped.", "a bundle whose element sizes don't add up",
                                "/track/level takes one number (f or i), not 's'",
                                "/track/9lives: '9lives' is neither a track name",
                                "/effect/mark: a message from outside takes numbers only, not 'ss'",
                                "/effect/nothing: nothing answers at 'nothing'", "no address '/quit'"})
        EXPECT_TRUE(contains(ended.err, from) && contains(ended.err, warning)) << warning << "\n" << ended.err;
    EXPECT_TRUE(contains(ended.out, "recorded 6 keys into " + demo + "/demo.timeline")) << ended.out << ended.err;

    // The recording: the timeline as it was, then the keys at the frames that took them.
    std::ifstream in(demo + "/demo.timeline");
    const std::string timeline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string kept = "# the level starts at 10\n0 level 10\n\n# recorded live\n";
    ASSERT_EQ(timeline.compare(0, kept.size(), kept), 0) << timeline;
    struct Key {
        double ms;
        std::string track;
        double value;
    };
    std::vector<Key> keys;
    std::istringstream lines(timeline.substr(timeline.find("# recorded live\n") + 16));
    std::string seconds, track, kind;
    double value = 0;
    while (lines >> seconds >> track >> value >> kind) {
        EXPECT_EQ(kind, "step");
        keys.push_back({atof(seconds.c_str()) * 1000.0, track, value});
    }
    // glow had no key: it was 0 from the start until set. The bundle's two values share their
    // frame's time; keys of one time go by track name.
    ASSERT_EQ(keys.size(), 6u) << timeline;
    const std::vector<std::pair<std::string, double>> sent = {
        {"glow", 0}, {"level", 200}, {"glow", 77}, {"glow", 78}, {"level", 120}, {"glow", 90}};
    EXPECT_EQ(keys[0].ms, 0.0);
    EXPECT_EQ(keys[3].ms, keys[4].ms);
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].track, sent[i].first) << i;
        EXPECT_EQ(keys[i].value, sent[i].second) << i;
    }

    // Rendered at 20 frames a second, each frame shows the keys at or before its time.
    const std::string frames = scratch / "frames";
    const double last_ms = keys.back().ms;
    const int count = int(std::ceil((last_ms + 200) / 50.0));
    const ProcessResult rendered = run_process({program, "--demo", demo, "--render", frames, "--fps", "20", "--length",
                                                std::to_string((last_ms + 200) / 1000.0), "--no-sound"},
                                               offscreen, 300);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    for (int frame = 0; frame < count; frame += 1) {
        const double at = frame * 50.0;
        double want_level = 10, want_glow = 0;
        for (const Key &k : keys)
            if (k.ms <= at)
                (k.track == "level" ? want_level : want_glow) = k.value;
        char name[64];
        snprintf(name, sizeof name, "/osc-%010d.png", frame);
        Picture picture;
        ASSERT_TRUE(read_png(frames + name, &picture)) << name;
        EXPECT_EQ(level(picture), int(want_level)) << "frame " << frame;
        EXPECT_EQ(glow(picture), int(want_glow)) << "frame " << frame;
    }
}

}  // namespace
