#pragma once
// The quick and the full file scan: the category table walked in order with progress events, a
// stop request honoured at the next walked entry, and the result built from what was found.

#include "cleanup/folder_walk.h"
#include "cleanup/scan_records.h"
#include "platform/result.h"
#include "platform/roots.h"

#include <string>

namespace velmo::cleanup {

enum class ScanKind { Quick, Full };

// What a scan reads and where its events go.
struct ScanEnvironment {
  Roots roots;  // home, XDG folders, and the system folders walked (tmp, var)
  ScanEmitter emit;
};

// Runs one scan to its end or to a stop request and returns what it found, partial when stopped.
// Fails only with "Cannot determine home directory" (then no event is sent and the stop flag keeps
// its value). Blocking: runs on the caller's worker thread.
Result<ScanResult> run_file_scan(ScanKind kind, const ScanEnvironment& env);

// Asks a running scan to stop. Any thread; returns at once.
void request_scan_stop();

// The folder a scan starts from: the home directory as text, or "Could not find home directory".
Result<std::string> default_scan_path(const Roots& roots);

}  // namespace velmo::cleanup
