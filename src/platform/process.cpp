// Child processes on POSIX: posix_spawnp with file actions and attributes, pipes that close
// on exec, waitpid through interruptions.
#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Declared here so that posix_spawnp can hand the child the parent's current environment; it takes
// the environment explicitly.
extern char **environ;

namespace {

// Starts program with argv, its standard input from input (or /dev/null when -1) and its
// standard output to output (or ours when -1). The pid, or -1 with the reason in *error.
pid_t spawn_program(const char *program, const std::vector<std::string> &args, int input, int output, int *error,
                    int errors = -1)
{
    // With no arguments, argv would be a lone null with no argv[0], so the call is refused with
    // EINVAL before any spawn state is set up.
    if (args.empty()) {
        *error = EINVAL;
        return -1;
    }
    // posix_spawnp takes char *const argv[], hence the const_cast; the strings are only read, and
    // args outlives the call.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    // posix_spawnp needs argv to end with a null pointer.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions run in the child in the order they were added. Pipes here are made with
    // O_CLOEXEC, and a dup2'd copy does not carry that flag, so after exec only fds 0, 1 and 2
    // remain of them.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // With output at -1 no action is added, so standard output is inherited.
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (errors >= 0)
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child gets an empty signal mask and the default action for SIGPIPE, whatever the calling
    // thread had; platform_write_all, for one, blocks SIGPIPE while it writes.
    sigset_t no_signals, pipe_signal;
    sigemptyset(&no_signals);
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    // A process group of 0 means a new group whose id is the child's pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    // Without these flags the mask, default and group set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // posix_spawnp returns the error number instead of setting errno, and searches PATH only when
    // program has no slash.
    const int result = posix_spawnp(&pid, program, &actions, &attributes, argv.data(), environ);
    // Both objects are destroyed whether the spawn worked or not.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        *error = result;
        return -1;
    }
    return pid;
}

// Retries waitpid when a signal interrupts it. Any other failure gives -1, which ProcessStatus
// reads as not waited for.
int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Resets the descriptor to -1, so a second call does nothing.
void close_fd(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

// Tries each ':'-separated folder in turn; an empty entry means the current folder. For example,
// "/a::/b" tries "/a/name", then "./name", then "/b/name". Only a regular file we may execute
// counts.
std::string platform_find_program(const char *name)
{
    if (!name || !*name)
        return "";
    const char *path = getenv("PATH");
    const std::string folders = path ? path : "/bin:/usr/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        // For "/a:/b" with start at 0, end is 2 and the folder is "/a"; then start is 3, end is
        // npos, and the rest, "/b", is taken.
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            return "";
        start = end + 1;
    }
}

bool ProcessStatus::succeeded() const
{
    // A child killed by a signal fails here, even though it was waited for.
    return start_error == 0 && wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string ProcessStatus::describe() const
{
    // snprintf cuts off an error text longer than the buffer.
    char text[128];
    if (start_error != 0)
        snprintf(text, sizeof text, "could not be started: %s", strerror(start_error));
    else if (wait_status == -1)
        snprintf(text, sizeof text, "could not be waited for");
    else if (WIFEXITED(wait_status))
        snprintf(text, sizeof text, "exited with status %d", WEXITSTATUS(wait_status));
    else if (WIFSIGNALED(wait_status))
        snprintf(text, sizeof text, "was killed by signal %d", WTERMSIG(wait_status));
    else
        snprintf(text, sizeof text, "ended with wait status %d", wait_status);
    return text;
}

// SIGPIPE is blocked in this thread only, so writing to a pipe whose reader has gone fails with
// EPIPE. pending_before records a SIGPIPE that was already pending, which is then left for
// delivery.
bool platform_write_all(int fd, const void *data, size_t size, int *error)
{
    sigset_t pipe_signal, previous, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    sigpending(&pending);
    const bool pending_before = sigismember(&pending, SIGPIPE) == 1;

    const char *bytes = static_cast<const char *>(data);
    bool written = true;
    // Loops over short writes and retries writes that a signal interrupted.
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            written = false;
            break;
        }
        bytes += put;
        size -= size_t(put);
    }
    // A SIGPIPE this write raised is taken off again, so unblocking does not deliver it.
    if (!written && *error == EPIPE && !pending_before) {
        // A zero timeout makes sigtimedwait return at once, whether or not a SIGPIPE is pending.
        const timespec no_wait = {0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);
    }
    // Restores the previous mask exactly, so a SIGPIPE the caller had blocked stays blocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

ChildProcess::~ChildProcess()
{
    if (running())
        wait();
    // When wait has already closed the input this does nothing.
    close_fd(&input_);
}

bool ChildProcess::start(const char *program, const std::vector<std::string> &argv, bool with_input, int *error,
                         int error_output)
{
    if (running()) {
        *error = EBUSY;
        return false;
    }
    // Any pipe left from an earlier child is closed before a new one takes its place.
    close_fd(&input_);
    int pipe_fds[2] = {-1, -1};
    // The write end never reaches the child, and a later child cannot inherit it either, so the
    // child sees end of file once we close it.
    if (with_input && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *error = errno;
        return false;
    }
    const pid_t pid = spawn_program(program, argv, pipe_fds[0], -1, error, error_output);
    // The parent keeps only the write end. Holding the read end too would keep writes from failing
    // with EPIPE after the child has gone.
    close_fd(&pipe_fds[0]);
    if (pid < 0) {
        close_fd(&pipe_fds[1]);
        return false;
    }
    pid_ = pid;
    input_ = pipe_fds[1];
    return true;
}

// F_SETPIPE_SZ is Linux-only and its result is ignored; a refusal leaves the default size.
void ChildProcess::grow_input(int bytes)
{
    if (input_ >= 0)
        fcntl(input_, F_SETPIPE_SZ, bytes);
}

bool ChildProcess::write_all(const void *data, size_t size, int *error)
{
    if (input_ < 0) {
        *error = EBADF;
        return false;
    }
    return platform_write_all(input_, data, size, error);
}

void ChildProcess::close_input()
{
    close_fd(&input_);
}

// The input must be closed first. A child that reads until end of file would otherwise never end,
// and waitpid would block.
ProcessStatus ChildProcess::wait()
{
    close_input();
    ProcessStatus status;
    if (!running()) {
        // With no child, start_error is ECHILD, so succeeded() is false.
        status.start_error = ECHILD;
        return status;
    }
    status.wait_status = wait_for(pid_);
    // Resetting the pid keeps a second wait, or the destructor, from waiting again.
    pid_ = -1;
    return status;
}

// Output is read to its end before waiting. Waiting first could hang once the child fills the
// pipe's buffer.
ProcessStatus platform_run_program(const char *program, const std::vector<std::string> &argv, std::string *output)
{
    ProcessStatus status;
    int pipe_fds[2] = {-1, -1};
    if (output && pipe2(pipe_fds, O_CLOEXEC) != 0) {
        status.start_error = errno;
        return status;
    }
    const pid_t pid = spawn_program(program, argv, -1, pipe_fds[1], &status.start_error);
    // Our copy of the write end is closed, so read returns 0 once the child closes its end.
    close_fd(&pipe_fds[1]);
    if (pid < 0) {
        close_fd(&pipe_fds[0]);
        return status;
    }
    if (output) {
        char buffer[4096];
        for (;;) {
            // EINTR is retried. Any other read error ends collection; the output stays partial,
            // and the child is still waited for.
            const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
            if (got > 0)
                output->append(buffer, size_t(got));
            else if (got == 0 || errno != EINTR)
                break;
        }
        close_fd(&pipe_fds[0]);
    }
    status.wait_status = wait_for(pid);
    return status;
}
