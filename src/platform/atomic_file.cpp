/*
 * Both writers build the whole content in a uniquely named temporary beside the target, sync it,
 * and differ in the last step: a rename replaces the target, a hard link refuses to. The two
 * cleaners recognise those temporaries by parsing their names, so the name format in the writers
 * and the parser's constants must change together. The reader checks the type and size of what it
 * finds before it opens it, and sorts failures by whether a retry could help. Descriptors are held
 * by a small owner, so early returns close them.
 */
#include "platform/atomic_file.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo {

namespace {

std::string sys_error(int err) { return std::strerror(err); }

// Atomic because a write on any thread may load it while another thread stores it.
std::atomic<void (*)(const std::filesystem::path&)> g_before_rename{nullptr};

// write_file_atomic's temporaries end in ".tmp", publish_file_new's in ".new".
constexpr std::string_view kTemporarySuffixes[] = {".tmp", ".new"};
// Both suffixes must have this length, since the name checks find the parts by fixed offsets from
// the end.
constexpr std::size_t kTemporarySuffixSize = 4;
// Matches the writers' {:016x}: a 64-bit value never needs more than 16 hex digits, and shorter
// ones are padded with zeros.
constexpr std::size_t kTemporaryHexDigits = 16;

// ".{name}.{16 lowercase hex digits}.tmp" (or ".new"), as the two writers make them.
bool is_temporary_of(std::string_view file, std::string_view name) {
  // For "a.json" this is 1 + 6 + 1 + 16 + 4 = 28 characters. Demanding the exact size first keeps
  // every later index and substr in range.
  const std::size_t want = 1 + name.size() + 1 + kTemporaryHexDigits + kTemporarySuffixSize;
  if (file.size() != want || file[0] != '.' || file.substr(1, name.size()) != name) return false;
  std::string_view rest = file.substr(1 + name.size());
  const std::string_view suffix = rest.substr(rest.size() - kTemporarySuffixSize);
  if (rest[0] != '.' || (suffix != kTemporarySuffixes[0] && suffix != kTemporarySuffixes[1])) return false;
  for (char c : rest.substr(1, kTemporaryHexDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The name whose temporary file `file` is, or "".
std::string_view temporary_target(std::string_view file) {
  const std::size_t tail = 1 + kTemporaryHexDigits + kTemporarySuffixSize;
  // The tail is 21 characters, so a file name of 22 or fewer would leave an empty name or make the
  // subtraction below wrap. With 28 characters the name is the 6 after the first dot.
  if (file.size() <= 1 + tail || file[0] != '.') return {};
  const std::string_view name = file.substr(1, file.size() - 1 - tail);
  return is_temporary_of(file, name) ? name : std::string_view{};
}

// Removes one leftover temporary file: a folder of that name is not ours, and a link goes itself,
// never what it points to.
bool remove_temporary(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return false;
  return ::unlink(file.c_str()) == 0;
}

// Sole owner of a descriptor, -1 meaning none. It must not be copied, or both copies would close
// the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

namespace {

// Writes all of `content` to the held file, makes it durable and closes it (the holder lets go of
// the descriptor either way); 0 or the errno of the step that failed.
int write_sync_close(Fd& out, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(out.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // content skips the loop and still gets synced.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Has to come before the caller gives the file its final name, otherwise a crash could leave
  // that name on data that never reached the disk. On failure the descriptor stays with the
  // holder, which closes it.
  if (::fsync(out.fd) != 0) return errno;
  int fd = out.fd;
  // Given up before the close, because Linux frees the number even when close reports an error; a
  // second close could hit a file another thread has just opened.
  out.fd = -1;
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view content,
                               unsigned default_mode) {
  namespace fs = std::filesystem;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

  mode_t mode = default_mode;
  struct stat st {};
  // The mask keeps the permission, set-id and sticky bits and drops the file type.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

  // One generator per thread, so concurrent writers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  Fd out;
  // Only a name already taken leads to another try; any other open error ends the call at once.
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.{:016x}.tmp", target.filename().string(), rng());
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out.fd < 0 && errno != EEXIST)
      return make_error(fmt::format("{}: {}", tmp.string(), sys_error(errno)));
  }
  if (out.fd < 0) return make_error(fmt::format("{}: could not create a temporary file", dir.string()));
  // The umask may have narrowed the mode; the new file must keep the original's.
  ::fchmod(out.fd, mode);

  // The error number comes in as an argument, so it is fixed before unlink can overwrite errno.
  auto fail = [&](int err) -> Result<void> {
    ::unlink(tmp.c_str());
    return make_error(fmt::format("{}: {}", target.string(), sys_error(err)));
  };

  if (int err = write_sync_close(out, content)) return fail(err);
  if (auto hook = g_before_rename.load()) hook(tmp);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The result is ignored: the new content is already in place under the target name, so the call
  // still succeeds.
  if (d.fd >= 0) ::fsync(d.fd);
  return {};
}

Result<void> publish_file_new(const std::filesystem::path& target, std::string_view content, unsigned mode,
                              bool* existed) {
  namespace fs = std::filesystem;
  // Cleared first, so a failure before the link step reads as "not there".
  if (existed) *existed = false;
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp;
  Fd out;
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    tmp = dir / fmt::format(".{}.{:016x}.new", target.filename().string(), rng());
    out.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out.fd < 0 && errno != EEXIST)
      return make_error(fmt::format("{}: {}", tmp.string(), sys_error(errno)));
  }
  if (out.fd < 0) return make_error(fmt::format("{}: could not create a temporary file", dir.string()));
  ::fchmod(out.fd, mode);
  // The temporary name goes in every case; the target keeps the data through its own link.
  auto done = [&](int err) -> Result<void> {
    ::unlink(tmp.c_str());
    if (err == 0) return {};
    if (err == EEXIST && existed) *existed = true;
    return make_error(fmt::format("{}: {}", target.string(), sys_error(err)));
  };
  if (int err = write_sync_close(out, content)) return done(err);
  // Fails with EEXIST for any entry at the target, even a dangling link. On success both names
  // share one file until the temporary name is removed.
  if (::link(tmp.c_str(), target.c_str()) != 0) return done(errno);
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0) ::fsync(d.fd);
  return done(0);
}


std::size_t remove_leftover_temporaries(const std::filesystem::path& target) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  const std::string name = target.filename().string();
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  // An unreadable folder or an error midway ends the scan quietly, with the count so far as the
  // answer.
  for (; !ec && it != end; it.increment(ec)) {
    if (is_temporary_of(it->path().filename().string(), name) && remove_temporary(it->path())) ++removed;
  }
  return removed;
}

std::size_t remove_leftover_temporaries_in(const std::filesystem::path& folder, std::string_view suffix) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Kept in a local because the name below is a view into it.
    const std::string file = it->path().filename().string();
    const std::string_view name = temporary_target(file);
    // Strictly longer, so a name that is nothing but the suffix is left alone.
    if (name.size() > suffix.size() && name.ends_with(suffix) && remove_temporary(it->path())) ++removed;
  }
  return removed;
}

namespace detail {
void set_before_rename_hook(void (*hook)(const std::filesystem::path&)) { g_before_rename.store(hook); }
}  // namespace detail

namespace {

// Codes not listed, such as a refused permission, count as lasting.
ReadFault fault_of(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return ReadFault::Missing;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EAGAIN:
    case EINTR: return ReadFault::Transient;
    default: return ReadFault::Unusable;
  }
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder, not a file";
  if (S_ISFIFO(mode)) return "a named pipe, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
  return "not a regular file";
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::size_t limit, ReadFault* fault) {
  auto fail = [&](ReadFault f, std::string_view reason) -> Result<std::string> {
    if (fault) *fault = f;
    return make_error(fmt::format("{}: {}", path.string(), reason));
  };
  if (fault) *fault = ReadFault::None;
  // The type first: opening a FIFO waits for a writer, and opening a device may act on it.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(fault_of(errno), sys_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(ReadFault::Unusable, kind_of(st.st_mode));
  // A file of exactly the limit passes.
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    return fail(ReadFault::Unusable, fmt::format("larger than {} bytes", limit));
  // Never blocking, and checked again once open: something else may have taken the name meanwhile.
  Fd in;
  // O_NOCTTY keeps a terminal that took the name from becoming the process's controlling one.
  in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (in.fd < 0) return fail(fault_of(errno), sys_error(errno));
  if (::fstat(in.fd, &st) != 0) return fail(fault_of(errno), sys_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(ReadFault::Unusable, kind_of(st.st_mode));
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fault_of(errno), sys_error(errno));
    }
    // The end is a read of zero bytes, not the size seen earlier, so an empty file gives an empty
    // string and no fault.
    if (n == 0) break;
    // A file that grows while it is read is held to the same limit.
    if (data.size() + static_cast<std::size_t>(n) > limit)
      return fail(ReadFault::Unusable, fmt::format("larger than {} bytes", limit));
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Result<std::filesystem::path> set_aside_file(const std::filesystem::path& path, long long unix_seconds) {
  const std::string base = fmt::format("{}.corrupt-{}", path.native(), unix_seconds);
  // Tries 100 names: for "s.json" at 50, "s.json.corrupt-50", then "s.json.corrupt-50-1" up to
  // "-99".
  for (int n = 0; n < 100; ++n) {
    const std::string target = n == 0 ? base : fmt::format("{}-{}", base, n);
    // RENAME_NOREPLACE makes the check for a free name and the move a single step.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return std::filesystem::path(target);
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without no-replace renames: check, then rename.
      struct stat st {};
      // lstat rather than stat, so a dangling link also counts as taken.
      if (::lstat(target.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return std::filesystem::path(target);
    }
    return make_error(std::strerror(errno));
  }
  return make_error("no free name to set it aside under");
}

}  // namespace velmo
