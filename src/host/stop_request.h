// The stop request that signal handlers and window drivers make and both loops obey, kept
// below the loops and the drivers, so that a driver can ask without depending on a loop.
#pragma once

// Asks the live or disk loop to end at its next pass the way it ends when the demo stops
// running (drivers stopped and closed, files finished). Async-signal-safe: meant for SIGINT
// and SIGTERM handlers. A request made before a loop starts ends that loop at its first pass.
void run_request_stop();

// Whether a stop has been requested and not cleared since.
bool run_stop_requested();

// Forgets a stop request, so that a later run in the same process runs again.
void run_clear_stop_request();
