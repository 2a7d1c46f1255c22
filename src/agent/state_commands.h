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

// The failure of pick_folder when the chooser's answer was dropped without being given.
inline constexpr std::string_view kPickFolderDropped = "Folder picker cancelled: channel closed";

// pick_folder: asks `picker` and returns at once; `reply` gets the chosen folder as a JSON string
// (invalid UTF-8 replaced by U+FFFD), null on cancel, or kPickFolderDropped when the answer was
// dropped. No thread waits for the user meanwhile. Any thread.
void run_pick_folder(const FolderPicker& picker, LaterReply reply);

}  // namespace velmo::agent
