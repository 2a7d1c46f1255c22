#include "cleanup/trash.h"

#include "cleanup/scan_records.h"
#include "platform/glib_holders.h"
#include "platform/json.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmo::cleanup {

namespace {

std::string os_error(int err) { return std::generic_category().message(err); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder holding a path's last component, opened without following any link the user does not
// own the meaning of, and that last component (never followed).
struct Target {
  Fd parent;
  std::string name;         // may end in "/" when the path did
  std::string parent_real;  // the parent's canonical path
};

std::string strip_trailing_slashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool starts_with_dir(std::string_view path, std::string_view dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  return {};
}

std::string fd_path(int fd) {
  char buf[PATH_MAX];
  const std::string link = fmt::format("/proc/self/fd/{}", fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Folders below which a link is followed: exactly those a scan follows (its walked folders, the
// home directory and the trash). Anywhere else, a link in the middle of a path could have been
// planted after the scan to redirect the deletion elsewhere, so it is refused.
std::vector<std::string> trusted_folders(const Roots& roots) {
  std::vector<std::string> out;
  if (roots.home) {
    const std::string home = roots.home->string();
    out.push_back(home);
    for (const auto& cat : build_full_scan_categories(home, roots))
      for (const auto& p : cat.paths) out.push_back(p);
  }
  out.push_back(roots.data_dir.string());
  out.push_back((roots.data_dir / "Trash" / "files").string());
  for (auto& p : out) p = strip_trailing_slashes(p);
  std::erase_if(out, [](const std::string& p) { return p.empty() || p == "/" || p[0] != '/'; });
  return out;
}

bool has_replacement_or_invalid(const std::string& s) {
  return s.find("\xEF\xBF\xBD") != std::string::npos || to_valid_utf8(s) != s;
}

Result<Target> resolve(const std::string& path, const Roots& roots) {
  if (path.empty() || path[0] != '/') return make_error("path is not absolute");
  // The system would read the path only up to the NUL and so act on another file.
  if (path.find('\0') != std::string::npos) return make_error("path contains a NUL byte");
  // A scan writes undecodable bytes of a name as U+FFFD, so such a path names some other file.
  if (has_replacement_or_invalid(path)) return make_error("path is not valid UTF-8");

  std::size_t end = path.size();
  bool trailing = false;
  while (end > 1 && path[end - 1] == '/') {
    --end;
    trailing = true;
  }
  if (end == 1) return make_error(os_error(EISDIR));
  const std::size_t slash = path.rfind('/', end - 1);
  const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  Target t;
  const std::string last = path.substr(slash + 1, end - slash - 1);
  // "." and ".." are no entry of the parent: acting on them relative to it would reach the parent
  // itself or the folder above (inside the trash, a removal there would empty the whole trash).
  if (last == "." || last == "..") return make_error(os_error(EINVAL));
  t.name = last + (trailing ? "/" : "");

  std::string base = "/";
  for (const auto& f : trusted_folders(roots))
    if ((parent == f || starts_with_dir(parent, f)) && f.size() > base.size()) base = f;
  Fd cur(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return make_error(os_error(errno));

  std::string_view rest = std::string_view(parent).substr(base == "/" ? 0 : base.size());
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string comp(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (comp.empty() || comp == ".") continue;
    Fd next(::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(cur.get(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return make_error("path passes through a symbolic link");
      return make_error(os_error(err));
    }
    cur = std::move(next);
  }
  t.parent_real = fd_path(cur.get());
  t.parent = std::move(cur);
  return t;
}

// Removes a folder and everything in it, never following a link; 0 or the errno that stopped it.
int remove_tree(int parent_fd, const std::string& name) {
  struct Level {
    DIR* dir;
    std::string name;
  };
  std::vector<Level> stack;
  auto close_all = [&] {
    for (auto& l : stack) ::closedir(l.dir);
    stack.clear();
  };
  auto open_level = [&](int at, const std::string& n) -> int {
    int fd = ::openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int err = errno;
      ::close(fd);
      return err;
    }
    stack.push_back({d, n});
    return 0;
  };
  if (int err = open_level(parent_fd, name)) return err;
  while (!stack.empty()) {
    DIR* d = stack.back().dir;
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        int err = errno;
        close_all();
        return err;
      }
      std::string done = std::move(stack.back().name);
      ::closedir(d);
      stack.pop_back();
      const int at = stack.empty() ? parent_fd : ::dirfd(stack.back().dir);
      if (::unlinkat(at, done.c_str(), AT_REMOVEDIR) != 0) {
        int err = errno;
        close_all();
        return err;
      }
      continue;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    int err = is_dir ? open_level(::dirfd(d), e->d_name) : (::unlinkat(::dirfd(d), e->d_name, 0) == 0 ? 0 : errno);
    if (err) {
      close_all();
      return err;
    }
  }
  return 0;
}

// The trash's files folder when `t` lies in it: its canonical path, else empty.
std::string trash_holding(const Target& t, const Roots& roots) {
  if (roots.data_dir.empty()) return {};
  const std::string files = canonical((roots.data_dir / "Trash" / "files").string());
  if (files.empty() || t.parent_real.empty()) return {};
  if (t.parent_real == files || starts_with_dir(t.parent_real, files)) return files;
  return {};
}

// A top-level item of the trash loses its ".trashinfo" together with its content, so that nothing
// in the trash describes an item that is gone.
void forget_trash_info(const Target& t, const std::string& files) {
  if (t.parent_real != files) return;
  const std::string item = strip_trailing_slashes(t.name);
  const std::string info = files.substr(0, files.rfind('/')) + "/info/" + item + ".trashinfo";
  ::unlink(info.c_str());  // a missing info file is no loss
}

Result<void> trash_one(const std::string& path, const Roots& roots) {
  auto target = resolve(path, roots);
  if (!target) return make_error(target.error());
  const Target& t = target.value();
  if (const std::string files = trash_holding(t, roots); !files.empty()) {
    // Trashing it again would only rename it inside the trash and free nothing.
    struct stat st {};
    if (::fstatat(t.parent.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return make_error(os_error(errno));
    const int err = S_ISDIR(st.st_mode) ? remove_tree(t.parent.get(), strip_trailing_slashes(t.name))
                                        : (::unlinkat(t.parent.get(), t.name.c_str(), 0) == 0 ? 0 : errno);
    if (err) return make_error(os_error(err));
    forget_trash_info(t, files);
    return {};
  }
  auto file = glib::take(g_file_new_for_path(path.c_str()));
  glib::OwnedError err;
  if (!g_file_trash(file.get(), nullptr, err.out())) return make_error(err.message_or("could not move to the trash"));
  return {};
}

Result<void> delete_one(const std::string& path, const Roots& roots) {
  auto target = resolve(path, roots);
  if (!target) return make_error(target.error());
  const Target& t = target.value();
  if (::unlinkat(t.parent.get(), t.name.c_str(), 0) != 0) return make_error(os_error(errno));
  if (const std::string files = trash_holding(t, roots); !files.empty()) forget_trash_info(t, files);
  return {};
}

template <class Act>
std::vector<std::string> for_each_path(const std::vector<std::string>& paths, Act act) {
  std::vector<std::string> failures;
  for (const auto& p : paths) {
    Result<void> r = act(p);
    if (!r) failures.push_back(fmt::format("{}: {}", p, r.error()));
  }
  return failures;
}

bool ieq_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return low(x) == low(y);
         });
}

// True when a folder of `parents` (a path of folders) is named "$Recycle.Bin" in any letter case.
bool in_recycle_bin(std::string_view parents) {
  while (!parents.empty()) {
    const std::size_t cut = parents.find('/');
    if (ieq_ascii(parents.substr(0, cut), "$recycle.bin")) return true;
    parents = cut == std::string_view::npos ? std::string_view() : parents.substr(cut + 1);
  }
  return false;
}

}  // namespace

std::vector<std::string> move_to_recycle_bin(const std::vector<std::string>& paths, const Roots& roots) {
  return for_each_path(paths, [&](const std::string& p) { return trash_one(p, roots); });
}

std::vector<std::string> delete_permanently(const std::vector<std::string>& paths, const Roots& roots) {
  return for_each_path(paths, [&](const std::string& p) { return delete_one(p, roots); });
}

Result<void> empty_recycle_bin_item(const std::string& path, const Roots& roots) {
  if (path.empty() || path[0] != '/') return make_error(fmt::format("{}: path is not absolute", clip_for_message(path)));

  // The last name, as a path library sees it: trailing separators and "." components do not count.
  std::string trimmed = path;
  for (;;) {
    trimmed = strip_trailing_slashes(trimmed);
    if (trimmed.size() >= 2 && trimmed.compare(trimmed.size() - 2, 2, "/.") == 0)
      trimmed.resize(trimmed.size() - 1);
    else
      break;
  }
  const std::size_t slash = trimmed.rfind('/');
  const std::string name = to_valid_utf8(trimmed.substr(slash + 1));
  if (trimmed == "/" || name.empty() || name == "..") return make_error("Invalid recycle bin path");

  const std::string not_entry = fmt::format("Not a $R Recycle Bin entry: {}", path);
  if (name.compare(0, 2, "$R") != 0) return make_error(not_entry);
  // Only inside a Windows recycle bin ("X:\$Recycle.Bin\<SID>\$R...") does the name mean an entry.
  if (!in_recycle_bin(std::string_view(trimmed).substr(0, slash))) return make_error(not_entry);

  auto target = resolve(trimmed, roots);
  if (!target) return make_error(fmt::format("Stat failed: {}", target.error()));
  const Target& t = target.value();
  // The folder actually reached decides: "$RECYCLE.BIN/../elsewhere" names no entry of a bin.
  if (!in_recycle_bin(t.parent_real)) return make_error(not_entry);
  struct stat st {};
  if (::fstatat(t.parent.get(), t.name.c_str(), &st, 0) != 0)
    return make_error(fmt::format("Stat failed: {}", os_error(errno)));
  if (S_ISDIR(st.st_mode)) {
    struct stat own {};
    int err = 0;
    if (::fstatat(t.parent.get(), t.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode))
      err = ::unlinkat(t.parent.get(), t.name.c_str(), 0) == 0 ? 0 : errno;  // the link goes, not its target
    else
      err = remove_tree(t.parent.get(), t.name);
    if (err) return make_error(fmt::format("remove_dir_all failed: {}", os_error(err)));
  } else if (::unlinkat(t.parent.get(), t.name.c_str(), 0) != 0) {
    return make_error(fmt::format("remove_file failed: {}", os_error(errno)));
  }
  const std::string companion = "$I" + t.name.substr(2);
  ::unlinkat(t.parent.get(), companion.c_str(), 0);  // a missing companion is fine
  return {};
}

}  // namespace velmo::cleanup
