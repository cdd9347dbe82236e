// Test helpers for end-to-end runs: an Xvfb server on a free display, openbox managing it, a
// window searched for on it, and a JACK server on its dummy driver, each server alive for the
// life of the object.
#pragma once

#include "support/process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

// Waits for a window whose name matches pattern (xdotool search --sync); its id is the first
// line of out. A search walks every window, and one that goes away meanwhile fails it with
// BadWindow: the search is made again.
inline ProcessResult search_window(const Environment &env, const std::string &pattern, double timeout_s)
{
    ProcessResult found;
    for (int attempt = 0; attempt < 5; ++attempt) {
        found = run_process({"xdotool", "search", "--sync", "--name", pattern}, env, timeout_s);
        if (found.status == 0 || found.err.find("BadWindow") == std::string::npos)
            break;
    }
    return found;
}

// Starts openbox on env's display and waits until it manages windows (it announces itself on
// the root window; on a loaded machine that can take a while, so the wait is generous). One
// that ends before is started again, twice at most. Null with *error saying what it said.
inline std::unique_ptr<BackgroundProcess> start_window_manager(const Environment &env, const std::string &cwd,
                                                                std::string *error)
{
    for (int start = 0; start < 3; ++start) {
        auto window_manager =
            std::make_unique<BackgroundProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, env, cwd);
        ProcessResult ended;
        for (int i = 0; i < 600; ++i) {
            if (run_process({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, env, 10).out.find("window id") !=
                std::string::npos)
                return window_manager;
            if (window_manager->wait(0, &ended)) {
                *error += "openbox ended with status " + std::to_string(ended.status) + ": " + ended.err;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    return nullptr;
}

// Xvfb on a free display number, ready once its socket answers; its screen is size (width x
// height) with depth bits per pixel.
class Xvfb {
public:
    explicit Xvfb(int depth = 24, const std::string &size = "1024x768")
    {
        const std::string screen = size + "x" + std::to_string(depth);
        for (int n = 90; n < 130 && !server_; n++) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(lock.c_str(), F_OK) == 0)
                continue;
            display_ = ":" + std::to_string(n);
            server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
                "Xvfb", display_, "-screen", "0", screen, "-ardelay", "10000", "-nolisten", "tcp"});
            // Two tests can pick the same free number at once: the display is ours only when
            // its lock names our server, or the loser would talk to the winner's display, which
            // goes away with the winner's test.
            // Ready means a client has connected: a socket file can be an old server's, still
            // there while ours starts. A loaded machine can take seconds to bring it up.
            for (int i = 0; i < 300; i++) {
                const long owner = lock_owner(lock);
                if (owner > 0 && owner != long(server_->pid()))
                    break;
                if (owner == long(server_->pid()) && answers(display_))
                    return;
                ProcessResult ended;
                if (server_->wait(0, &ended))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            server_.reset();
        }
    }
    bool ready() const { return server_ != nullptr; }
    // Ends the server while its clients still run, as a display server that goes away does.
    void stop() { server_.reset(); }
    const std::string &display() const { return display_; }

private:
    // Whether a client can open the display and read its root window.
    static bool answers(const std::string &display)
    {
        return run_process({"xdpyinfo", "-display", display}, {}, 10).status == 0;
    }

    // The process id an X server writes into its display's lock file, or 0 while there is none.
    static long lock_owner(const std::string &lock)
    {
        FILE *file = fopen(lock.c_str(), "r");
        if (!file)
            return 0;
        long pid = 0;
        if (fscanf(file, "%ld", &pid) != 1)
            pid = 0;
        fclose(file);
        return pid;
    }

    std::string display_;
    std::unique_ptr<BackgroundProcess> server_;
};

// jackd on its dummy driver under a name of this process's own, playing in real time at rate.
// env() names it to the clients a test starts. With monitor ports (system:monitor_1 and _2)
// a recorder can hear what is played.
//
// Ready means a client has really connected and seen the server's playback ports: jack_wait
// can report a server a moment before it takes clients, and on a loaded machine that moment
// is long. A server that comes up slowly is waited for, up to JACK_READY_SECONDS.
const int JACK_READY_SECONDS = 60;

class JackDummy {
public:
    explicit JackDummy(const std::string &tag, int period_frames = 1764, bool monitor = false, int rate = 44100)
        : name_("qx-" + tag + "-" + std::to_string(getpid()))
    {
        std::vector<std::string> argv = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy"};
        if (monitor)
            argv.push_back("-m");
        for (const std::string &word :
             {std::string("-r"), std::to_string(rate), std::string("-p"), std::to_string(period_frames)})
            argv.push_back(word);
        server_ = std::make_unique<BackgroundProcess>(argv, env());
        if (!server_->started()) {
            error_ = "jackd could not be started";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(JACK_READY_SECONDS);
        const ProcessResult wait = run_process(
            {"jack_wait", "-s", name_, "-w", "-t", std::to_string(JACK_READY_SECONDS)}, env(), JACK_READY_SECONDS + 10);
        if (wait.status != 0) {
            error_ = "jack_wait: " + wait.out + wait.err;
            return;
        }
        ProcessResult listed;
        while (std::chrono::steady_clock::now() < deadline) {
            listed = run_process({"jack_lsp", "-s", name_, "system:playback_"}, env(), JACK_READY_SECONDS);
            if (listed.status == 0 && listed.out.find("system:playback_1") != std::string::npos) {
                ready_ = true;
                return;
            }
            ProcessResult ended;
            if (server_->wait(0.1, &ended)) {
                error_ = "jackd ended with status " + std::to_string(ended.status) + ": " + ended.err;
                return;
            }
        }
        error_ = "no client could connect within " + std::to_string(JACK_READY_SECONDS) + " s: " + listed.out +
                 listed.err;
    }
    bool ready() const { return ready_; }
    const std::string &error() const { return error_; }
    const std::string &name() const { return name_; }
    Environment env() const { return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}}; }

private:
    std::string name_;
    std::unique_ptr<BackgroundProcess> server_;
    bool ready_ = false;
    std::string error_;
};
