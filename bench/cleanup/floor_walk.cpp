// The floor for a folder walk: one thread, one listing per directory and one metadata call per
// regular file, nothing kept. The end-to-end scan benchmark runs it beside `du -sb`.
//
//   floor_walk DIR   -> prints the number of regular files and their total length

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_walk DIR\n");
    return 2;
  }
  std::uint64_t files = 0, bytes = 0;
  std::vector<DIR*> stack;
  int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !(stack.emplace_back(::fdopendir(fd)))) return 1;
  while (!stack.empty()) {
    DIR* d = stack.back();
    dirent* e = ::readdir(d);
    if (!e) {
      ::closedir(d);
      stack.pop_back();
      continue;
    }
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    if (e->d_type == DT_DIR) {
      int sub = ::openat(::dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        if (DIR* s = ::fdopendir(sub))
          stack.push_back(s);
        else
          ::close(sub);
      }
    } else if (e->d_type == DT_REG) {
      struct stat st {};
      if (::fstatat(::dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ++files;
        bytes += static_cast<std::uint64_t>(st.st_size);
      }
    }
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
  return 0;
}
