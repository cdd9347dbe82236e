// Test helper: runs programs with a changed environment, captures their output, and keeps
// background servers (Xvfb, jackd) alive for the length of a test.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProcessResult {
    int status = -1;       // exit status, or 128 + signal
    bool timed_out = false;
    std::string out, err;
};

// Environment changes: a value sets the variable, nullopt-like "\x01unset" removes it.
extern const char *const UNSET;
using Environment = std::map<std::string, std::string>;

// Runs argv to completion (killed after timeout_s), with env applied on top of ours, in cwd
// (ours when empty).
ProcessResult run_process(const std::vector<std::string> &argv, const Environment &env = {}, double timeout_s = 30,
                          const std::string &cwd = {});

// A process started in the background and killed (SIGTERM, then SIGKILL) when destroyed.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string> &argv, const Environment &env = {}, const std::string &cwd = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits for the process to end by itself; false on timeout. Fills result.
    bool wait(double timeout_s, ProcessResult *result);
    // Sends a signal.
    void signal(int sig);

private:
    pid_t pid_ = -1;
    std::string out_path_, err_path_;
    bool reaped_ = false;
};

// Whether a program is on the PATH.
bool have_program(const std::string &name);
