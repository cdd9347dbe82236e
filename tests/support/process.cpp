// Spawning helpers for end-to-end tests: fork/exec with the output sent to temporary files.
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Runs test programs as child processes. Each child gets its own process group and the caller's
// environment changes, reads stdin from /dev/null, and writes stdout and stderr into temporary
// files. A BackgroundProcess owns one child and its two files: wait polls until the child exits
// and then reads its status and output. Its destructor stops a child that is still running and
// deletes the files. run_process builds on this with a timeout and a forced kill, and have_program
// asks the shell whether a name can be found. UNSET is compared by content, so any environment
// value equal to it removes that variable in the child.
const char *const UNSET = "\x01unset";

namespace {

std::string temp_path(const char *what)
{
    char pattern[64];
    snprintf(pattern, sizeof pattern, "/tmp/qx-%s-XXXXXX", what);
    // mkstemp replaces the six X's and creates the file. The file stays after its descriptor is
    // closed, which lets the child open it without O_CREAT.
    int fd = mkstemp(pattern);
    if (fd >= 0)
        close(fd);
    return pattern;
}

std::string slurp(const std::string &path)
{
    // A file that is missing reads as an empty string.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t spawn(const std::vector<std::string> &argv, const Environment &env, const std::string &out,
            const std::string &err, const std::string &cwd)
{
    const pid_t pid = fork();
    // In the parent this returns the child's pid, or -1 when fork fails.
    if (pid != 0)
        return pid;
    // Child: its own process group, so that a kill reaches whatever it starts.
    setpgid(0, 0);
    for (const auto &[name, value] : env) {
        if (value == UNSET)
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    const int out_fd = open(out.c_str(), O_WRONLY | O_TRUNC);
    const int err_fd = open(err.c_str(), O_WRONLY | O_TRUNC);
    const int null_fd = open("/dev/null", O_RDONLY);
    // Exit codes 126 (files), 125 (folder) and 127 (exec) report setup failures to the parent
    // through decode.
    if (out_fd < 0 || err_fd < 0 || null_fd < 0)
        _exit(126);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(125);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for the program; it returns only on failure.
    execvp(args[0], args.data());
    _exit(127);
}

// A death by signal maps to 128 plus the signal number, so SIGKILL (9) gives 137; any other status
// gives -1.
int decode(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const Environment &env,
                                     const std::string &cwd)
    : out_path_(temp_path("out")), err_path_(temp_path("err"))
{
    pid_ = spawn(argv, env, out_path_, err_path_, cwd);
}

BackgroundProcess::~BackgroundProcess()
{
    if (pid_ > 0 && !reaped_) {
        // The group is signalled and the pid too. The child calls setpgid only after fork returns,
        // so its group may not exist yet.
        kill(-pid_, SIGTERM);
        kill(pid_, SIGTERM);
        // 50 polls 20 ms apart give the child about one second to exit before SIGKILL.
        for (int i = 0; i < 50; i++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                reaped_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!reaped_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

void BackgroundProcess::signal(int sig)
{
    // Only the child itself is signalled, not its process group.
    if (pid_ > 0 && !reaped_)
        kill(pid_, sig);
}

bool BackgroundProcess::wait(double timeout_s, ProcessResult *result)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    while (!reaped_) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            break;
        }
        // On timeout the child keeps running and result holds only timed_out; its output is read
        // only after it has been reaped.
        if (std::chrono::steady_clock::now() > deadline) {
            if (result)
                result->timed_out = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (result) {
        result->status = decode(status);
        result->out = slurp(out_path_);
        result->err = slurp(err_path_);
    }
    return true;
}

ProcessResult run_process(const std::vector<std::string> &argv, const Environment &env, double timeout_s,
                          const std::string &cwd)
{
    ProcessResult result;
    BackgroundProcess process(argv, env, cwd);
    // After a timeout, SIGKILL and a wait of up to 5 s follow; the result then usually reports 137
    // and also has timed_out set.
    if (!process.wait(timeout_s, &result)) {
        process.signal(SIGKILL);
        ProcessResult killed;
        process.wait(5, &killed);
        killed.timed_out = true;
        return killed;
    }
    return result;
}

bool have_program(const std::string &name)
{
    // command -v exits with 0 only when the shell can find the name.
    return run_process({"sh", "-c", "command -v " + name + " >/dev/null"}).status == 0;
}
