#include "cleanup/folder_walk.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::cleanup {

namespace {

// Folders never entered: the Rust package manager's registry and the toolchain installer in the
// home folder, JavaScript dependencies, the window shell's project folders and Git's repository.
constexpr std::array<std::string_view, 5> kPrunedNames = {".cargo", ".rustup", "node_modules", ".velmo", ".git"};

// At most this many directories of one walk stay open; older ones are read into memory and closed,
// so a very deep tree never runs out of descriptors.
constexpr std::size_t kMaxOpenDirs = 64;

constexpr std::uint32_t kReportEvery = 200;

thread_local std::uint64_t t_metadata_calls = 0;

int counted_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  ++t_metadata_calls;
  return ::fstatat(dirfd, path, st, flags);
}

void emit(const ScanEmitter& sink, std::uint32_t progress, std::string message, std::uint32_t files) {
  if (!sink) return;
  try {
    sink(ScanProgress{progress, std::move(message), files});
  } catch (const std::exception&) {
    // A progress event that cannot be sent is not worth stopping a scan for.
  }
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string text_of(std::string_view bytes) { return is_ascii(bytes) ? std::string(bytes) : to_valid_utf8(bytes); }

std::string join(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Local dates of modification times. The zone's offset is looked up once per UTC hour (files of
// one walk cluster in time) and the date text once per local day, so a walk of many files does
// not pay a full time-zone conversion for each. Lives for one walk, so a changed TZ is seen.
class DateCache {
 public:
  detail::FileTime describe(std::int64_t seconds, long nanos) {
    (void)nanos;  // whole seconds only; a time before 1970 has negative seconds
    if (seconds < 0) return {"Unknown", std::nullopt};
    const std::int64_t hour = seconds / 3600;
    long offset = 0;
    if (hour == hour_ && hour_valid_) {
      offset = offset_;
    } else if (!lookup_hour(hour, offset)) {
      return slow(seconds);
    }
    const std::int64_t day = floor_div(seconds + offset, 86400);
    if (day != day_ || date_.empty()) {
      std::int64_t y;
      unsigned m, d;
      civil_from_days(day, y, m, d);
      date_ = fmt::format("{:04}-{:02}-{:02}", y, m, d);
      day_ = day;
    }
    return {date_, seconds};
  }

 private:
  // True with the offset when the whole hour has one offset; otherwise each file converts alone.
  bool lookup_hour(std::int64_t hour, long& offset) {
    hour_valid_ = false;
    std::tm a{}, b{};
    const time_t t0 = static_cast<time_t>(hour * 3600);
    const time_t t1 = t0 + 3599;
    if (!::localtime_r(&t0, &a) || !::localtime_r(&t1, &b) || a.tm_gmtoff != b.tm_gmtoff) return false;
    hour_ = hour;
    offset_ = a.tm_gmtoff;
    hour_valid_ = true;
    offset = offset_;
    return true;
  }

  static detail::FileTime slow(std::int64_t seconds) {
    std::tm tm{};
    const time_t t = static_cast<time_t>(seconds);
    if (!::localtime_r(&t, &tm)) return {"Unknown", seconds};
    return {fmt::format("{:04}-{:02}-{:02}", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday),
            seconds};
  }

  std::int64_t hour_ = 0;
  long offset_ = 0;
  bool hour_valid_ = false;
  std::int64_t day_ = 0;
  std::string date_;
};

struct Entry {
  std::string name;
  unsigned char type;
  ino_t ino;
};

// One open (or already buffered) directory on the walk's explicit stack.
struct Frame {
  DIR* dir = nullptr;           // null once buffered and closed
  std::string path;             // bytes as the system gave them
  std::string text;             // the same path as valid UTF-8
  std::vector<Entry> buffered;  // what remained when the directory was closed early
  std::size_t next = 0;

  int fd() const { return dir ? ::dirfd(dir) : AT_FDCWD; }
};

struct WalkSpec {
  bool include_root = true;
  bool prune = true;
  bool check_cancel = true;
  bool temp_rules = false;
  const ProtectedFolders* protect = nullptr;
};

class Walker {
 public:
  Walker(const WalkSpec& spec, FileList& out, std::function<void()> on_file)
      : spec_(spec), out_(out), on_file_(std::move(on_file)) {}

  ~Walker() {
    for (auto& f : stack_)
      if (f.dir) ::closedir(f.dir);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Walks one root; false when stopped by the cancel flag.
  bool walk(const std::string& root) {
    struct stat st {};
    ++t_metadata_calls;
    if (::stat(root.c_str(), &st) != 0) return true;  // missing, dangling or forbidden: skipped
    if (spec_.include_root && cancelled()) return false;
    const std::string root_text = text_of(root);
    if (S_ISDIR(st.st_mode)) {
      if (spec_.include_root && spec_.prune && is_pruned(last_component(root))) return true;
      if (is_protected(st.st_dev, st.st_ino)) return true;
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return !(spec_.check_cancel && cancelled());
      push(fd, root, root_text);
    } else if (S_ISREG(st.st_mode) && spec_.include_root) {
      std::string name_text = text_of(last_component(root));
      if (spec_.temp_rules && detail::is_temp_rule_match(name_text)) return true;
      add_file(root_text, std::move(name_text), st);
      return true;
    } else {
      return true;
    }
    return run();
  }

 private:
  bool cancelled() const { return spec_.check_cancel && SCAN_CANCELLED.load(std::memory_order_relaxed); }

  static bool is_pruned(std::string_view name) {
    return std::find(kPrunedNames.begin(), kPrunedNames.end(), name) != kPrunedNames.end();
  }

  bool is_protected(dev_t dev, ino_t ino) const { return spec_.protect && spec_.protect->contains(dev, ino); }

  void push(int fd, std::string path, std::string text) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    if (open_dirs_ >= kMaxOpenDirs) buffer_oldest();
    stack_.push_back(Frame{d, std::move(path), std::move(text), {}, 0});
    ++open_dirs_;
  }

  // Reads the rest of the shallowest open directory into memory and closes it.
  void buffer_oldest() {
    for (auto& f : stack_) {
      if (!f.dir) continue;
      while (dirent* e = ::readdir(f.dir)) {
        if (is_dot(e->d_name)) continue;
        f.buffered.push_back(Entry{e->d_name, e->d_type, e->d_ino});
      }
      ::closedir(f.dir);
      f.dir = nullptr;
      --open_dirs_;
      return;
    }
  }

  static bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

  void pop() {
    if (stack_.back().dir) {
      ::closedir(stack_.back().dir);
      --open_dirs_;
    }
    stack_.pop_back();
  }

  bool run() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const char* name;
      unsigned char type;
      ino_t ino;
      if (f.dir) {
        errno = 0;
        dirent* e = ::readdir(f.dir);
        if (!e) {
          // End of the directory, or a read error: an error item, skipped after the flag check.
          if (errno != 0 && cancelled()) return false;
          pop();
          continue;
        }
        if (is_dot(e->d_name)) continue;
        name = e->d_name;  // valid until the next readdir of this directory
        type = e->d_type;
        ino = e->d_ino;
      } else {
        if (f.next >= f.buffered.size()) {
          pop();
          continue;
        }
        const Entry& e = f.buffered[f.next++];
        name = e.name.c_str();
        type = e.type;
        ino = e.ino;
      }
      if (!visit(f, name, type, ino)) return false;
    }
    return true;
  }

  // `name` as the path argument of an *at call relative to f.fd(): the name itself while the
  // directory is open, else the full path.
  const char* at_name(const Frame& f, const char* name) {
    if (f.dir) return name;
    scratch_ = join(f.path, name);
    return scratch_.c_str();
  }

  // One entry of directory `f`; false when the walk must stop. Nothing is allocated for entries
  // that are not collected.
  bool visit(Frame& f, const char* name, unsigned char type, ino_t ino) {
    struct stat st {};
    bool have_stat = false;
    if (type == DT_UNKNOWN) {
      // Some file systems leave the type out of the listing; ask once and keep the answer.
      if (counted_fstatat(f.fd(), at_name(f, name), &st, AT_SYMLINK_NOFOLLOW) != 0) return !cancelled();
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (spec_.prune && is_pruned(name)) return true;
      if (spec_.protect && !spec_.protect->ids.empty() && protected_entry(f, name, ino, have_stat ? &st : nullptr))
        return true;
      if (cancelled()) return false;
      int fd = ::openat(f.fd(), at_name(f, name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return !cancelled();  // unreadable or vanished: an error item
      std::string path = join(f.path, name);
      std::string text = join(f.text, text_of(name));
      push(fd, std::move(path), std::move(text));  // may move the frames: `f` is not used after
      return true;
    }
    if (cancelled()) return false;
    if (type != DT_REG) return true;
    std::string name_text = text_of(name);
    if (spec_.temp_rules && detail::is_temp_rule_match(name_text)) return true;
    if (!have_stat && counted_fstatat(f.fd(), at_name(f, name), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISREG(st.st_mode)) return true;  // replaced since it was listed
    std::string path_text = join(f.text, name_text);
    add_file(std::move(path_text), std::move(name_text), st);
    return true;
  }

  bool protected_entry(const Frame& f, const char* name, ino_t ino, const struct stat* known) {
    bool candidate = std::any_of(spec_.protect->ids.begin(), spec_.protect->ids.end(),
                                 [&](const ProtectedFolders::Id& id) { return id.ino == ino; });
    if (!candidate && !known) return false;
    struct stat st {};
    if (known) {
      st = *known;
    } else if (counted_fstatat(f.fd(), at_name(f, name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;
    }
    return is_protected(st.st_dev, st.st_ino);
  }

  void add_file(std::string path_text, std::string name_text, const struct stat& st) {
    FileInfo fi;
    fi.path = std::move(path_text);
    fi.name = std::move(name_text);
    fi.size = static_cast<std::uint64_t>(st.st_size);
    auto t = dates_.describe(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    fi.modified = std::move(t.modified);
    fi.last_modified = t.last_modified;
    out_.push_back(std::move(fi));
    if (on_file_) on_file_();
  }

  const WalkSpec& spec_;
  FileList& out_;
  std::function<void()> on_file_;
  std::vector<Frame> stack_;
  std::size_t open_dirs_ = 0;
  DateCache dates_;
  std::string scratch_;
};

}  // namespace

bool ProtectedFolders::contains(dev_t dev, ino_t ino) const {
  return std::any_of(ids.begin(), ids.end(), [&](const Id& id) { return id.dev == dev && id.ino == ino; });
}

ProtectedFolders own_folders(const Roots& roots) {
  // The agent's state, the daily snapshots, and the web view's storage and cache.
  const std::filesystem::path folders[] = {roots.config_dir / "Velmo", roots.data_dir / "velmo_data",
                                           roots.data_dir / "com.velmo.zelvane"};
  ProtectedFolders p;
  for (const auto& f : folders) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) p.ids.push_back({st.st_dev, st.st_ino});
  }
  return p;
}

std::string trash_files_folder(const Roots& roots) { return (roots.data_dir / "Trash" / "files").string(); }

FileList scan_category_paths(const ScanEmitter& sink, const std::vector<std::string>& paths,
                                          const std::string& name, std::uint32_t progress_start,
                                          std::uint32_t progress_end, const ProtectedFolders& protect) {
  emit(sink, progress_start, fmt::format("Scanning {}...", name), 0);
  WalkSpec spec;
  spec.temp_rules = name == kTempCategory;
  spec.protect = &protect;
  FileList found;
  std::uint32_t counter = 0;
  Walker walker(spec, found, [&] {
    ++counter;
    if (counter % kReportEvery == 0)
      emit(sink, detail::intermediate_progress(counter, progress_start, progress_end),
           fmt::format("Scanning {}... {} files", name, counter), counter);
  });
  for (const auto& p : paths)
    if (!walker.walk(p)) return found;
  emit(sink, progress_end, fmt::format("Scanned {}.", name), static_cast<std::uint32_t>(found.size()));
  return found;
}

FileList enumerate_recycle_bin_items(const Roots& roots) {
  FileList found;
  if (!roots.home) return found;
  WalkSpec spec;
  spec.include_root = false;
  spec.prune = false;
  spec.check_cancel = false;
  Walker walker(spec, found, nullptr);
  walker.walk(trash_files_folder(roots));
  return found;
}

FileList scan_recycle_bin(const ScanEmitter& sink, const std::string& name, std::uint32_t progress_start,
                                       std::uint32_t progress_end, const Roots& roots) {
  emit(sink, progress_start, fmt::format("Scanning {}...", name), 0);
  auto found = enumerate_recycle_bin_items(roots);
  emit(sink, progress_end, fmt::format("Scanned {}.", name), static_cast<std::uint32_t>(found.size()));
  return found;
}

FileList filter_home_cache(FileList files, const std::string& home) {
  const std::string needle = detail::unicode_lower(home + "/.cache");
  FileList kept;
  for (auto& f : files)
    if (detail::unicode_lower(f.path).find(needle) == std::string::npos) kept.push_back(std::move(f));
  return kept;
}

namespace detail {

FileTime describe_mtime(std::int64_t seconds, long nanoseconds) {
  DateCache cache;
  return cache.describe(seconds, nanoseconds);
}

std::string unicode_lower(std::string_view text) {
  std::string lower(text);
  if (is_ascii(text)) {
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
  }
  // Per character, so the result does not depend on the process locale (a Turkish locale would
  // otherwise lower-case "I" differently). U+0130 is the one character whose lower case is two.
  lower.clear();
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char(p);
    p = g_utf8_next_char(p);
    if (c == 0x130) {
      lower += "i\xCC\x87";
      continue;
    }
    char buf[6];
    const gint n = g_unichar_to_utf8(g_unichar_tolower(c), buf);
    lower.append(buf, static_cast<std::size_t>(n));
  }
  return lower;
}

bool is_temp_rule_match(const std::string& name) {
  const std::string lower = unicode_lower(name);
  auto ends = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() && lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // Session files, Rust formatter backups, compiled crate metadata and libraries, and make's
  // dependency files.
  return lower == ".gitignore" || ends(".ses") || ends(".rs.bk") || ends(".rmeta") || ends(".rlib") || ends(".d");
}

std::uint32_t intermediate_progress(std::uint32_t count, std::uint32_t start, std::uint32_t end) {
  const double w = end > start ? static_cast<double>(end - start) : 0.0;
  double x = (static_cast<double>(std::min<std::uint32_t>(count, 10000)) / 10000.0) * w * 0.85;
  x = std::clamp(x, 0.0, 4294967295.0);
  const std::uint64_t p = static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(x);
  const std::uint64_t cap = end == 0 ? 0 : static_cast<std::uint64_t>(end) - 1;
  return static_cast<std::uint32_t>(std::min(p, cap));
}

std::uint64_t metadata_calls() { return t_metadata_calls; }

}  // namespace detail

}  // namespace velmo::cleanup
