#include "platform/sysread.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::sysread {

namespace {

// Owns a file descriptor for the length of one read.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::string> read_text(const std::filesystem::path& file, std::size_t limit) {
  // Anything but a regular file is refused from its type, never opened: opening a FIFO waits for a
  // writer, and opening a device may act on it. O_NONBLOCK, and the type checked again once open,
  // for one that takes the name meanwhile.
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return std::nullopt;
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out;
  // Attribute files report a size of 4096 or 0 whatever they hold, so read until the end.
  char buf[8192];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // e.g. ESRCH from a process that ended mid-read, EIO from a sensor
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> read_line(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  std::string_view v(*text);
  v = v.substr(0, v.find('\n'));
  return std::string(trim(v));
}

namespace detail {
std::optional<std::int64_t> parse_int(std::string_view text) {
  text = trim(text.substr(0, text.find('\n')));
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}
}  // namespace detail

std::optional<std::int64_t> read_int(const std::filesystem::path& file) {
  auto text = read_text(file, 4096);
  if (!text) return std::nullopt;
  return detail::parse_int(*text);
}

std::vector<std::string> list_dir(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool for_each_process(const std::filesystem::path& proc, std::string_view file,
                      const std::function<void(const ProcessEntry& entry, std::string_view text)>& each,
                      const std::function<bool(const ProcessEntry& entry)>& skip) {
  const int dir_fd = ::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  DIR* dir = ::fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return false;
  }
  char path[sizeof(dirent::d_name) + 64];
  char buf[1024];
  while (const dirent* e = ::readdir(dir)) {
    const ProcessEntry entry{e->d_name, static_cast<std::uint64_t>(e->d_ino)};
    const std::string_view name = entry.name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    if (name.size() + 1 + file.size() >= sizeof path || (skip && skip(entry))) continue;
    std::copy(name.begin(), name.end(), path);
    path[name.size()] = '/';
    std::copy(file.begin(), file.end(), path + name.size() + 1);
    path[name.size() + 1 + file.size()] = '\0';
    const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) continue;
    each(entry, std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ::closedir(dir);
  return true;
}

std::optional<std::string> read_link(const std::filesystem::path& link) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= 65536) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

bool exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace velmo::sysread
