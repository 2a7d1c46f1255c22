#include "app/instance_lock.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::app {

namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Short of descriptors or memory: nothing says the lock file is bad, so it is left alone.
bool transient(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM || err == EINTR; }

}  // namespace

InstanceLock take_instance_lock(const std::filesystem::path& path) {
  InstanceLock out;
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  // A few rounds: another program starting at the same moment may set aside or create the file
  // between our look and our open.
  for (int round = 0; round < 5; ++round) {
    struct stat st {};
    bool unusable = false;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      unusable = true;  // judged by its type alone: a pipe or a device is never opened
    } else {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
      int err = errno;
      // A lock file that may be read but not written locks as well (a read-only folder or file).
      if (fd < 0 && (err == EACCES || err == EROFS || err == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | kOpenFlags);
        if (fd < 0 && errno != ENOENT) err = errno;
      }
      if (fd < 0) {
        if (err == ELOOP || err == EISDIR) continue;  // replaced meanwhile: look again
        if (transient(err) || ::lstat(path.c_str(), &st) != 0) {
          out.error = fmt::format("cannot create {}: {}", path.native(), std::strerror(err));
          return out;
        }
        unusable = true;  // something is there that cannot be opened
      } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        continue;  // replaced between the look and the open: look again
      } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        out.outcome = InstanceLock::Outcome::Taken;
        out.fd = fd;
        return out;
      } else {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
          out.outcome = InstanceLock::Outcome::HeldElsewhere;
          return out;
        }
        out.error = fmt::format("cannot lock {}: {}", path.native(), std::strerror(err));
        return out;
      }
    }
    if (unusable) {
      auto moved = set_aside_file(path, static_cast<long long>(clock::unix_seconds()));
      if (moved) {
        out.set_aside = moved.value();
      } else if (::lstat(path.c_str(), &st) == 0) {
        out.error = fmt::format("cannot set aside {}, which is no lock file: {}", path.native(), moved.error());
        return out;
      }
    }
  }
  out.error = fmt::format("{} keeps changing while it is taken", path.native());
  return out;
}

}  // namespace velmo::app
