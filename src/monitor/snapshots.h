#pragma once
// Daily snapshots: one JSON file per local day under the user's data directory.
//
// CALL POINT ONLY: snapshots are not built yet. gather_and_save_snapshot exists so that quit (the
// tray's "quit" and quit_app) calls it in its place; today it writes nothing and answers the error
// "snapshots are not available yet", which quit ignores. The monitoring work fills it in.

#include "platform/result.h"

#include <string>

namespace velmo::snapshots {

// Builds today's snapshot and writes it; the text is the confirmation. Blocking: any thread but the
// main one is preferred (quit calls it on the main thread and waits).
Result<std::string> gather_and_save_snapshot();

}  // namespace velmo::snapshots
