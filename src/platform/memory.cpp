#include "platform/memory.h"

#include <cstdio>
#include <cstring>
#include <malloc.h>

namespace velmo {

namespace {

std::size_t status_field(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  std::size_t kb = 0;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
      std::sscanf(line + n + 1, "%zu", &kb);
      break;
    }
  std::fclose(f);
  return kb * 1024;
}

}  // namespace

void release_free_memory() { ::malloc_trim(0); }

std::size_t resident_bytes() { return status_field("VmRSS"); }

std::size_t peak_resident_bytes() { return status_field("VmHWM"); }

}  // namespace velmo
