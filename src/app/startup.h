#pragma once
// Process start-up: the hidden-start flag, .env, the dispatcher, the application context built on a
// thread of its own, one instance per user session, then the main loop for the life of the process.

#include <atomic>

namespace velmo::app {

// True when the process was started with "--hidden". Written once before any other thread exists.
extern std::atomic<bool> AUTOSTART_HIDDEN;

// Whether argv holds exactly "--hidden" (byte for byte) anywhere after the program name.
bool has_hidden_flag(int argc, char** argv);

// Runs the application; returns only on a failure to start (status 101) or in a second instance
// that handed over to the first (status 0).
int run(int argc, char** argv);

// The tray's "quit" and quit_app: saves today's snapshot, then ends the process with status 0.
[[noreturn]] void quit_application();

}  // namespace velmo::app
