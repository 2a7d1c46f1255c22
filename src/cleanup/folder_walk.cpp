#include "cleanup/folder_walk.h"

#include "platform/cpus.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmo::cleanup {

namespace {

// Folders never entered: the Rust package manager's registry and the toolchain installer in the
// home folder, JavaScript dependencies, the window shell's project folders and Git's repository.
constexpr std::array<std::string_view, 5> kPrunedNames = {".cargo", ".rustup", "node_modules", ".velmo", ".git"};

// At most this many directories of one walk stay open; older ones are read into memory and closed,
// so a very deep tree never runs out of descriptors.
constexpr std::size_t kMaxOpenDirs = 64;

constexpr std::uint32_t kReportEvery = 200;

// Metadata calls of every walk in the process. Each walk counts on its own and adds its count when
// it finishes a directory, so the threads of a parallel walk do not contend for this line.
std::atomic<std::uint64_t> g_metadata_calls{0};
thread_local std::uint64_t t_pending_calls = 0;

void flush_calls() {
  if (t_pending_calls) g_metadata_calls.fetch_add(std::exchange(t_pending_calls, 0), std::memory_order_relaxed);
}

int counted_fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  ++t_pending_calls;
  return ::fstatat(dirfd, path, st, flags);
}

// 0: as many threads as the machine offers, up to kMaxWalkThreads; else exactly this many.
std::atomic<unsigned> g_walk_threads{0};
constexpr unsigned kMaxWalkThreads = 6;

// What removing a file frees: its allocated bytes when fewer than its length (a sparse file).
std::uint64_t freed_bytes(const struct stat& st) {
  const auto length = static_cast<std::uint64_t>(st.st_size);
  const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512u;
  return allocated < length ? allocated : length;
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
  const ProtectedFolders* protect = nullptr;  // folders never entered
  unsigned threads = 1;                       // more than 1: the tree below a root is read in parallel
};

bool is_pruned(std::string_view name) {
  return std::find(kPrunedNames.begin(), kPrunedNames.end(), name) != kPrunedNames.end();
}

bool is_dot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

// True when the directory `name` in `dirfd` is one of the folders never entered. The listing's inode
// number rules out almost every directory without a metadata call.
bool skipped_dir(const ProtectedFolders* skip, int dirfd, const char* name, ino_t ino, const struct stat* known) {
  if (!skip || skip->ids.empty()) return false;
  bool candidate = std::any_of(skip->ids.begin(), skip->ids.end(),
                               [&](const ProtectedFolders::Id& id) { return id.ino == ino; });
  if (!candidate && !known) return false;
  struct stat st {};
  if (known) {
    st = *known;
  } else if (counted_fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return skip->contains(st.st_dev, st.st_ino);
}

FileInfo make_file(std::string path_text, std::string name_text, const struct stat& st, DateCache& dates) {
  FileInfo fi;
  fi.path = std::move(path_text);
  fi.name = std::move(name_text);
  fi.size = freed_bytes(st);
  auto t = dates.describe(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  fi.modified = std::move(t.modified);
  fi.last_modified = t.last_modified;
  return fi;
}

// --- The parallel walk ---------------------------------------------------------------------------
//
// Threads read whole directories ahead of need; the walk's own thread hands the files on in exactly
// the order of the one-thread walk (a directory's entries in listing order, each subdirectory's
// contents at its place), so the result, its events and a stop behave as they do with one thread.

struct SharedFd {
  explicit SharedFd(int f, std::atomic<int>& open) : fd(f), open_count(open) { ++open_count; }
  ~SharedFd() {
    ::close(fd);
    --open_count;
  }
  SharedFd(const SharedFd&) = delete;
  SharedFd& operator=(const SharedFd&) = delete;
  int fd;
  std::atomic<int>& open_count;
};

struct DirNode {
  enum : int { kQueued, kClaimed, kDone };
  std::atomic<int> state{kQueued};
  std::shared_ptr<SharedFd> parent;  // the open parent it is opened from; null: opened below the root
  std::string name;                  // bytes of the last component
  std::string path;                  // bytes as the system gave them
  std::string text;                  // the same path as valid UTF-8
  bool complete = false;             // read to its end (not cut short by a stop request)
  FileList files;                    // its regular files, in listing order
  // Its subdirectories, each with the number of its files listed before it.
  std::vector<std::pair<std::size_t, std::shared_ptr<DirNode>>> dirs;

  bool claim() {
    int expected = kQueued;
    return state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel);
  }
};

class ParallelTree {
 public:
  // `root_fd` is the open root folder (owned from here on); `root` and `root_text` its path.
  ParallelTree(const WalkSpec& spec, int root_fd, std::string root, std::string root_text)
      : spec_(spec), root_fd_(std::make_shared<SharedFd>(root_fd, open_fds_)), root_path_(root) {
    root_ = std::make_shared<DirNode>();
    root_->parent = root_fd_;
    root_->name.push_back('.');  // opened from the root folder itself
    root_->path = std::move(root);
    root_->text = std::move(root_text);
  }

  ~ParallelTree() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      queue_.clear();
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  ParallelTree(const ParallelTree&) = delete;
  ParallelTree& operator=(const ParallelTree&) = delete;

  // Appends the files below the root to `out` in walking order, calling `on_file` after each; false
  // when stopped by the cancel flag.
  bool run(FileList& out, const std::function<void()>& on_file) {
    struct Pos {
      std::shared_ptr<DirNode> node;
      std::size_t next_dir = 0;
      std::size_t emitted = 0;
    };
    std::vector<Pos> stack;
    await(*root_);
    stack.push_back({std::move(root_), 0, 0});
    while (!stack.empty()) {
      Pos& p = stack.back();
      DirNode& n = *p.node;
      if (p.next_dir < n.dirs.size() && n.dirs[p.next_dir].first == p.emitted) {
        if (cancelled()) return false;
        std::shared_ptr<DirNode> child = std::move(n.dirs[p.next_dir++].second);
        await(*child);
        stack.push_back({std::move(child), 0, 0});  // `p` is not used after this
        continue;
      }
      if (!n.files.empty()) {
        if (cancelled()) return false;
        out.push_back(std::move(n.files.front()));
        n.files.pop_front();
        ++p.emitted;
        if (on_file) on_file();
        continue;
      }
      stack.pop_back();
    }
    return true;
  }

 private:
  bool cancelled() const { return spec_.check_cancel && SCAN_CANCELLED.load(std::memory_order_relaxed); }
  bool abandon() const { return cancelled() || stopping_.load(std::memory_order_relaxed); }

  // Waits until `n` has been read, reading it here when no thread has taken it yet.
  void await(DirNode& n) {
    if (n.claim()) {
      read(n, dates_);
      start_threads();
    } else {
      std::unique_lock lock(m_);
      done_cv_.wait(lock, [&] { return n.state.load(std::memory_order_acquire) == DirNode::kDone; });
    }
    // A helper cut it short for a stop request that a scan starting since has cleared: read it
    // again here, so no file of it goes missing.
    if (!n.complete && !abandon()) {
      n.files.clear();
      n.dirs.clear();
      read(n, dates_);
    }
  }

  void start_threads() {
    if (!threads_.empty() || spec_.threads <= 1) return;
    {
      std::lock_guard lock(m_);
      if (queue_.empty()) return;  // a folder without subfolders needs no help
    }
    for (unsigned i = 1; i < spec_.threads; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the walk's own thread reads whatever no helper takes
      }
    }
  }

  void work() {
    pthread_setname_np(pthread_self(), "velmo-walk");
    DateCache dates;
    std::unique_lock lock(m_);
    for (;;) {
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      std::shared_ptr<DirNode> n = std::move(queue_.back());
      queue_.pop_back();
      if (!n->claim()) continue;  // the walk's own thread got there first
      lock.unlock();
      read(*n, dates, true);
      lock.lock();
    }
  }

  int open_node(DirNode& n) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (n.parent) return ::openat(n.parent->fd, n.name.c_str(), kFlags);
    // No parent kept open: one component at a time from the root, so no link is followed and no
    // path is too long for the system.
    std::string_view rel = std::string_view(n.path).substr(root_path_.size());
    int fd = root_fd_->fd;
    while (!rel.empty()) {
      while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
      const std::size_t slash = rel.find('/');
      const std::string part(rel.substr(0, slash));
      rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash);
      const int next = ::openat(fd, part.c_str(), kFlags);
      if (fd != root_fd_->fd) ::close(fd);
      if (next < 0) return -1;
      fd = next;
    }
    return fd == root_fd_->fd ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : fd;
  }

  // Reads one directory into its node, queues its subdirectories and marks it done.
  // `helper`: on a helper thread, where a failure (no memory) only leaves the directory cut short
  // for the walk's own thread to read again; there, it ends the walk as the scan's failure.
  void read(DirNode& n, DateCache& dates, bool helper = false) {
    std::vector<std::shared_ptr<DirNode>> children;
    const int fd = open_node(n);
    n.parent.reset();
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d && fd >= 0) ::close(fd);
    bool cut = false;
    if (d) {
      const int dfd = ::dirfd(d);
      try {
        while (dirent* e = ::readdir(d)) {
          if (abandon()) {
            cut = true;
            break;
          }
          if (is_dot(e->d_name)) continue;
          const char* name = e->d_name;
          unsigned char type = e->d_type;
          struct stat st {};
          bool have_stat = false;
          if (type == DT_UNKNOWN) {
            if (counted_fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_stat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
          }
          if (type == DT_DIR) {
            if (spec_.prune && is_pruned(name)) continue;
            if (skipped_dir(spec_.protect, dfd, name, e->d_ino, have_stat ? &st : nullptr)) continue;
            auto child = std::make_shared<DirNode>();
            child->name = name;
            child->path = join(n.path, name);
            child->text = join(n.text, text_of(name));
            n.dirs.emplace_back(n.files.size(), child);
            children.push_back(std::move(child));
            continue;
          }
          if (type != DT_REG) continue;
          std::string name_text = text_of(name);
          if (spec_.temp_rules && detail::is_temp_rule_match(name_text)) continue;
          if (!have_stat && counted_fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          if (!S_ISREG(st.st_mode)) continue;
          std::string path_text = join(n.text, name_text);
          n.files.push_back(make_file(std::move(path_text), std::move(name_text), st, dates));
        }
      } catch (const std::exception&) {
        if (!helper) {
          ::closedir(d);
          throw;
        }
        cut = true;
      }
      // The subdirectories open from this one while few folders are held open; otherwise each
      // opens its way down from the root.
      if (!children.empty() && open_fds_.load() < static_cast<int>(kMaxOpenDirs)) {
        const int keep = ::fcntl(dfd, F_DUPFD_CLOEXEC, 0);
        if (keep >= 0) {
          auto shared = std::make_shared<SharedFd>(keep, open_fds_);
          for (auto& c : children) c->parent = shared;
        }
      }
      ::closedir(d);
    }
    flush_calls();
    n.complete = !cut;
    {
      std::lock_guard lock(m_);
      if (!stopping_)
        for (auto it = children.rbegin(); it != children.rend(); ++it) queue_.push_back(std::move(*it));
      n.state.store(DirNode::kDone, std::memory_order_release);
    }
    done_cv_.notify_all();
    if (!children.empty()) work_cv_.notify_all();
  }

  const WalkSpec& spec_;
  std::atomic<int> open_fds_{0};
  std::shared_ptr<SharedFd> root_fd_;
  std::string root_path_;
  std::shared_ptr<DirNode> root_;
  DateCache dates_;

  std::mutex m_;
  std::condition_variable work_cv_;  // a directory was queued, or the walk is over
  std::condition_variable done_cv_;  // a directory was read
  std::vector<std::shared_ptr<DirNode>> queue_;  // last in, first out: the next in walking order on top
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// --- The one-thread walk -------------------------------------------------------------------------

class Walker {
 public:
  Walker(const WalkSpec& spec, FileList& out, std::function<void()> on_file)
      : spec_(spec), out_(out), on_file_(std::move(on_file)) {}

  ~Walker() {
    for (auto& f : stack_)
      if (f.dir) ::closedir(f.dir);
    flush_calls();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Walks one root; false when stopped by the cancel flag.
  bool walk(const std::string& root) {
    struct stat st {};
    ++t_pending_calls;
    if (::stat(root.c_str(), &st) != 0) return true;  // missing, dangling or forbidden: skipped
    if (spec_.include_root && cancelled()) return false;
    const std::string root_text = text_of(root);
    if (S_ISDIR(st.st_mode)) {
      if (spec_.include_root && spec_.prune && is_pruned(last_component(root))) return true;
      if (is_protected(st.st_dev, st.st_ino)) return true;
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return !(spec_.check_cancel && cancelled());
      if (spec_.threads > 1) {
        ParallelTree tree(spec_, fd, root, root_text);
        return tree.run(out_, on_file_);
      }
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
      if (skipped_dir(spec_.protect, f.fd(), at_name(f, name), ino, have_stat ? &st : nullptr)) return true;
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

  void add_file(std::string path_text, std::string name_text, const struct stat& st) {
    out_.push_back(make_file(std::move(path_text), std::move(name_text), st, dates_));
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

unsigned walk_thread_count() {
  const unsigned forced = g_walk_threads.load();
  if (forced) return forced;
  return std::min(usable_cpus(), kMaxWalkThreads);
}

}  // namespace

bool ProtectedFolders::contains(dev_t dev, ino_t ino) const {
  return std::any_of(ids.begin(), ids.end(), [&](const Id& id) { return id.dev == dev && id.ino == ino; });
}

ProtectedFolders own_folders(const Roots& roots) {
  // The agent's state, the daily snapshots, and the web view's storage and cache.
  const std::filesystem::path folders[] = {settings_base(roots) / "Velmo", roots.data_dir / "velmo_data",
                                           roots.data_dir / "com.velmo.zelvane"};
  ProtectedFolders p;
  for (const auto& f : folders) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) p.ids.push_back({st.st_dev, st.st_ino});
  }
  return p;
}

void ProtectedFolders::add(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ids.push_back({st.st_dev, st.st_ino});
}

ProtectedFolders folders_never_walked(const Roots& roots) {
  ProtectedFolders p = own_folders(roots);
  p.add(roots.data_dir / "Trash");
  return p;
}

std::string trash_files_folder(const Roots& roots) { return (roots.data_dir / "Trash" / "files").string(); }

namespace {

// A category folder that is already walked, by where it really is and by identity.
struct WalkedRoot {
  std::string real;
  ProtectedFolders::Id id;
};

bool lies_within(const std::string& inner, const std::string& outer) {
  if (inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

}  // namespace

FileList scan_category_paths(const ScanEmitter& sink, const std::vector<std::string>& paths,
                                          const std::string& name, std::uint32_t progress_start,
                                          std::uint32_t progress_end, const ProtectedFolders& protect) {
  emit(sink, progress_start, fmt::format("Scanning {}...", name), 0);
  // A file is listed once per category: a folder inside one walked before is not walked again, and
  // one walked before is not entered again from a folder around it.
  ProtectedFolders skip = protect;
  std::vector<WalkedRoot> walked;
  WalkSpec spec;
  spec.temp_rules = name == kTempCategory;
  spec.protect = &skip;
  spec.threads = walk_thread_count();
  FileList found;
  std::uint32_t counter = 0;
  Walker walker(spec, found, [&] {
    ++counter;
    if (counter % kReportEvery == 0)
      emit(sink, detail::intermediate_progress(counter, progress_start, progress_end),
           fmt::format("Scanning {}... {} files", name, counter), counter);
  });
  for (const auto& p : paths) {
    struct stat st {};
    std::optional<WalkedRoot> root;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (char* real = ::realpath(p.c_str(), nullptr)) {
        root = WalkedRoot{real, {st.st_dev, st.st_ino}};
        std::free(real);
        if (std::any_of(walked.begin(), walked.end(), [&](const WalkedRoot& w) { return lies_within(root->real, w.real); }))
          continue;
      }
    }
    if (!walker.walk(p)) return found;
    if (root) {
      skip.ids.push_back(root->id);
      walked.push_back(std::move(*root));
    }
  }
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
  // Moved across one at a time, so the two lists never both hold every record.
  for (; !files.empty(); files.pop_front())
    if (detail::unicode_lower(files.front().path).find(needle) == std::string::npos) kept.push_back(std::move(files.front()));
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

std::uint64_t metadata_calls() {
  flush_calls();
  return g_metadata_calls.load();
}

void set_walk_threads(unsigned threads) { g_walk_threads = threads; }

}  // namespace detail

}  // namespace velmo::cleanup
