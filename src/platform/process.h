// Child processes started without a shell: a program found on PATH, started with its
// arguments and, when asked, a pipe to its standard input that is written in full; then waited
// for, with the way it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// The program as a PATH search finds it (the C library's default path when PATH is unset);
// "" when there is none.
std::string platform_find_program(const char *name);

// How a child ended.
struct ProcessStatus {
    int start_error = 0;   // an errno value when the child could not be started
    int wait_status = -1;  // waitpid's status; -1 when it was not (or could not be) waited for

    // Started, waited for, and exited with status 0.
    bool succeeded() const;
    // "exited with status 3", "was killed by signal 9", "could not be started: ...", ...
    std::string describe() const;
};

// Writes all of data to fd. SIGPIPE is held back meanwhile, so a reader that went away is an
// EPIPE error here and not the end of the process. false with the errno value in *error.
bool platform_write_all(int fd, const void *data, size_t size, int *error);

// One child. The child runs in a process group of its own (Ctrl-C at the terminal reaches the
// parent, which then ends the child properly), with a clean signal mask and SIGPIPE's default
// action. Destroying a running child closes its input and waits for it: nothing is left behind.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program (a path, or a name looked up on PATH) with argv (argv[0] first). With
    // with_input its standard input is a pipe that write_all feeds, else /dev/null; its
    // standard output is ours, and so is its error output unless error_output names a file
    // descriptor for it. false with the errno value in *error. Refused (EBUSY) while a child
    // started before is still running.
    bool start(const char *program, const std::vector<std::string> &argv, bool with_input, int *error,
               int error_output = -1);

    // Started and not waited for yet.
    bool running() const { return pid_ > 0; }

    // Asks for a pipe to the child of about bytes (the system may give less or refuse), so
    // that large writes go through in fewer steps.
    void grow_input(int bytes);

    // Writes all of data to the child's input; see platform_write_all. EBADF without input.
    bool write_all(const void *data, size_t size, int *error);

    // Ends the child's input: it reads end of file.
    void close_input();

    // Closes the input and waits for the child to end.
    ProcessStatus wait();

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// Runs program with argv to its end; its standard output is collected into *output when
// given, else it is ours. Its standard input is /dev/null.
ProcessStatus platform_run_program(const char *program, const std::vector<std::string> &argv,
                                   std::string *output);
