#pragma once
// The commands of the agent state store (bound by bind_state_commands), and the part of pick_folder
// that does not need a desktop, so it can run with a stand-in chooser.

#include "platform/command.h"

#include <functional>
#include <optional>
#include <string>

namespace velmo::agent {

// Binds the agent state commands and the records they take. Start-up, once.
void bind_state_commands(CommandBinder& binder);

// Answers the chosen folder as bytes, or nullopt on cancel, by calling its argument at most once,
// from any thread; dropping it uncalled means the chooser could not be shown.
using FolderPicker = std::function<void(std::function<void(std::optional<std::string>)>)>;

// pick_folder: asks `picker` and waits for its answer. The chosen folder as a JSON string (invalid
// UTF-8 replaced by U+FFFD), null on cancel, or "Folder picker cancelled: channel closed" when the
// answer was dropped. A worker thread.
Outcome run_pick_folder(const FolderPicker& picker);

}  // namespace velmo::agent
