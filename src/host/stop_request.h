// The stop request that signal handlers and window drivers make and both loops obey, kept
// below the loops and the drivers, so that a driver can ask without depending on a loop.
#pragma once

#include <csignal>

// The signals that ask a run to stop: SIGINT (Ctrl+C), SIGTERM, SIGHUP (the terminal that
// started the game closed) and SIGQUIT (Ctrl+\). A program's handler for them makes the request
// below, so the run ends through its one shutdown and keeps its files.
constexpr int RUN_STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Why a run is asked to stop: from outside (a signal, the window closed, Escape: a render so
// stopped is not complete), or because it has finished by itself (the game's own end, the
// last frame of a replay).
enum RunStop { RUN_STOP_INTERRUPTED = 1, RUN_STOP_FINISHED = 2 };

// Asks the live or disk loop to end at its next pass the way it ends when the demo stops
// running (drivers stopped and closed, files finished): the one way to end a run before its
// length. Async-signal-safe: meant for the handlers of RUN_STOP_SIGNALS too. An interruption
// requested before a loop starts ends that loop at its first pass.
void run_request_stop(RunStop why = RUN_STOP_INTERRUPTED);

// Whether a stop has been requested and not cleared since.
bool run_stop_requested();
// Whether one of the requests was an interruption.
bool run_stop_interrupted();

// What the loops call when they obey a request: a run that finished by itself leaves nothing
// behind for the next run in the same process; an interruption stays until cleared.
void run_stop_obeyed();

// Forgets a stop request, so that a later run in the same process runs again.
void run_clear_stop_request();

// A driver that cannot store its output (a full disk, a read-only folder) notes it here; the
// disk loop then ends the run at its next pass, through the same shutdown as a stop request.
// True for the first failure since the last run_forget_failed_write only: that driver reports
// it, and the others, which would repeat it for every file, stay quiet. Lock-free: the frame
// writer's thread calls it.
bool run_note_failed_write();

// Whether a write failed since the last run_forget_failed_write.
bool run_write_failed();

// Forgets a failed write: a disk run, and an output opened, start afresh.
void run_forget_failed_write();
