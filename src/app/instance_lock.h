#pragma once
// The lock that keeps two programs from writing the same state file. A later launch in the same
// session hands over through the session bus; this lock also holds where no bus can, such as a
// launch on a session bus of its own.

#include <filesystem>
#include <string>

namespace velmo::app {

struct InstanceLock {
  enum class Outcome {
    Taken,          // this process holds the lock for the rest of its life
    HeldElsewhere,  // another program holds it
    Unavailable,    // no lock could be taken at all (see `error`)
  };
  Outcome outcome = Outcome::Unavailable;
  int fd = -1;                        // the held lock file, when taken; never closed
  std::filesystem::path set_aside;    // where something unusable at the lock's path was moved, if anything
  std::string error;                  // why no lock could be taken (Unavailable)
};

// Takes the lock file `path` without waiting, creating its folder and the file as needed. Whatever
// stands at the path but is no usable lock file (a folder, a link, a pipe, a device, a file that
// cannot be opened) is never opened in a way that could block, and is set aside as
// "{path}.corrupt-{unix seconds}" with its contents intact; then a new lock file is made.
InstanceLock take_instance_lock(const std::filesystem::path& path);

}  // namespace velmo::app
