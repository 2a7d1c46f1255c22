#pragma once
// Work off the main thread. Tasks run on a pool that grows while every worker is busy (a long scan
// never starves a quick poll) and shrinks again when idle. An exception never escapes a task: it
// becomes one stderr line with the task's tag.

#include <chrono>
#include <functional>
#include <string>

namespace velmo::runtime {

// Runs `fn` on a worker thread and returns at once. Any thread.
void spawn(std::string tag, std::function<void()> fn);

// Sleeps on the calling worker; returns false early when the process is shutting down.
bool sleep_for(std::chrono::milliseconds d);

// Wakes every sleeper and makes later sleeps return false at once (before exit).
void begin_shutdown();

// Registers work that must finish before the process ends (flushing figures held in memory, taking
// the state lock so no write is torn). Run in registration order by run_exit_hooks. Any thread.
void at_exit(std::function<void()> fn);
void run_exit_hooks();

// Starts a named OS thread that runs `fn` for the life of the process (samplers, schedulers).
void start_background_thread(const char* name, std::function<void()> fn);

}  // namespace velmo::runtime
