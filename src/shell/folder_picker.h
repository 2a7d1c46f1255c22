#pragma once
// The desktop's folder chooser, for commands that let the user pick a folder.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

namespace velmo::shell {

// Called once with the chosen folder, or nullopt when the user cancelled.
using FolderChosen = std::function<void(std::optional<std::filesystem::path>)>;

// Opens a folder chooser (no title, no start folder, no parent window) on the main loop and returns
// at once. `done` runs on the main thread when the chooser closes. If the main loop never gets to
// open the chooser, `done` is dropped without being called. Any thread.
void pick_folder(FolderChosen done);

#ifdef VELMO_TEST_HOOKS
// Test builds: the choosers shown and not yet closed. Main thread.
std::size_t open_folder_choosers();
#endif

}  // namespace velmo::shell
