// Test helpers for end-to-end runs: an Xvfb server on a free display, and a JACK server on
// its dummy driver, each alive for the life of the object.
#pragma once

#include "support/process.h"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

// Xvfb on a free display number, ready once its socket answers.
class Xvfb {
public:
    Xvfb()
    {
        for (int n = 90; n < 130 && !server_; n++) {
            const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
            if (access(lock.c_str(), F_OK) == 0)
                continue;
            display_ = ":" + std::to_string(n);
            server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
                "Xvfb", display_, "-screen", "0", "1024x768x24", "-ardelay", "10000", "-nolisten", "tcp"});
            for (int i = 0; i < 100; i++) {
                if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            server_.reset();
        }
    }
    bool ready() const { return server_ != nullptr; }
    const std::string &display() const { return display_; }

private:
    std::string display_;
    std::unique_ptr<BackgroundProcess> server_;
};

// jackd on its dummy driver under a name of this process's own, playing in real time.
// env() names it to the clients a test starts. With monitor ports (system:monitor_1 and _2)
// a recorder can hear what is played.
class JackDummy {
public:
    explicit JackDummy(const std::string &tag, int period_frames = 1764, bool monitor = false)
        : name_("qx-" + tag + "-" + std::to_string(getpid()))
    {
        std::vector<std::string> argv = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy"};
        if (monitor)
            argv.push_back("-m");
        for (const std::string &word : {std::string("-r"), std::string("44100"), std::string("-p"),
                                        std::to_string(period_frames)})
            argv.push_back(word);
        server_ = std::make_unique<BackgroundProcess>(argv, env());
        const ProcessResult wait = run_process({"jack_wait", "-s", name_, "-w", "-t", "10"}, env(), 15);
        ready_ = server_->started() && wait.status == 0;
        if (!ready_)
            error_ = wait.out + wait.err;
    }
    bool ready() const { return ready_; }
    const std::string &error() const { return error_; }
    Environment env() const { return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}}; }

private:
    std::string name_;
    std::unique_ptr<BackgroundProcess> server_;
    bool ready_ = false;
    std::string error_;
};
