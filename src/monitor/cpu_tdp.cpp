/*
 * Finds a processor's power figures from its brand string and remembers them for the process.
 * lookup_tdp tries a table of known models first, then the class letters in the name, and finally
 * settles for the desktop pair. current_cpu_tdp runs that lookup on the first brand read and
 * publishes the result through an atomic flag, so later calls take no lock.
 */
#include "monitor/cpu_tdp.h"

#include "monitor/system_readings.h"

#include <atomic>
#include <mutex>

namespace velmo::cpu_tdp {

namespace {

struct Row {
  std::string_view fragment;
  PowerPair pair;
};

// Order matters: a mobile part comes before the desktop part whose fragment is a prefix of its own.
constexpr Row kTable[] = {
    {"i5-1135G7", {15, 4}},      {"i7-1165G7", {15, 4}},      {"i5-1235U", {15, 4}},       {"i7-1255U", {15, 4}},
    {"i5-1335U", {15, 6}},       {"i7-1355U", {15, 6}},       {"i5-1340P", {28, 6}},       {"i7-1360P", {28, 6}},
    {"Ultra 5 125U", {15, 4}},   {"Ultra 7 155U", {15, 4}},   {"Ultra 5 125H", {28, 6}},   {"Ultra 7 155H", {28, 6}},
    {"Ultra 5 135H", {28, 6}},   {"Ultra 7 165H", {28, 6}},   {"i7-11800H", {45, 0}},      {"i7-12700H", {45, 6}},
    {"i9-12900H", {45, 6}},      {"i7-13700H", {45, 6}},      {"i9-13900H", {45, 6}},      {"i7-14700H", {45, 6}},
    {"i5-12400", {65, 6}},       {"i5-13400", {65, 6}},       {"i5-14400", {65, 6}},       {"i7-12700", {65, 6}},
    {"i7-13700", {65, 6}},       {"i7-14700", {65, 6}},       {"i9-12900", {65, 6}},       {"i9-13900", {65, 6}},
    {"i9-14900", {65, 6}},       {"Ryzen 5 5500U", {15, 4}},  {"Ryzen 7 5700U", {15, 4}},  {"Ryzen 5 6600U", {15, 4}},
    {"Ryzen 7 6800U", {15, 4}},  {"Ryzen 5 7530U", {15, 4}},  {"Ryzen 7 7730U", {15, 4}},  {"Ryzen 5 7640U", {15, 4}},
    {"Ryzen 7 7840U", {15, 4}},  {"Ryzen AI 9", {28, 6}},     {"Ryzen 5 6600H", {45, 6}},  {"Ryzen 7 6800H", {45, 6}},
    {"Ryzen 9 6900HX", {45, 6}}, {"Ryzen 7 7840HS", {45, 6}}, {"Ryzen 9 7940HS", {45, 6}}, {"Ryzen 5 5600", {65, 0}},
    {"Ryzen 5 7600", {65, 4}},   {"Ryzen 7 5800", {65, 0}},   {"Ryzen 7 7700", {65, 4}},   {"Ryzen 9 5900", {105, 0}},
    {"Ryzen 9 7900", {105, 4}},  {"Ryzen 9 7950", {105, 4}},  {"Apple M1", {15, 6}},       {"Apple M2", {20, 8}},
    {"Apple M3", {22, 10}},      {"Apple M4", {22, 10}},
};
// Pins the number of rows, so one lost or added by accident stops the build; change it together
// with the table.
static_assert(std::size(kTable) == 54);

constexpr PowerPair kMobileH{45, 6};
constexpr PowerPair kMobileU{15, 4};
constexpr PowerPair kDesktop{65, 6};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::mutex g_compute;
std::atomic<bool> g_ready{false};
PowerPair g_cached;  // written once under g_compute before g_ready is published

}  // namespace

PowerPair lookup_tdp(std::string_view m) {
  // The first match wins: "i7-12700H" also contains "i7-12700", and only the earlier row gives it
  // 45 instead of 65.
  for (const auto& row : kTable)
    if (contains(m, row.fragment)) return row.pair;
  // Catches class letters in the middle of a name, as in "Ryzen 9 4900HS with Radeon Graphics",
  // where "HS " matches.
  if (contains(m, " HX") || contains(m, "HX ") || contains(m, " H ") || contains(m, "HS ")) return kMobileH;
  // Catches the letters at the very end, and must precede the "Ultra" test: "Ultra 9 185H" gets 45
  // here but would get 15 there.
  if (m.ends_with('H') || m.ends_with("HS")) return kMobileH;
  if (contains(m, " U ")) return kMobileU;
  if (contains(m, "Ultra")) return kMobileU;
  // The empty name is what current_cpu_tdp passes when no brand could be read.
  if (m.empty()) return kDesktop;
  if (m.ends_with('U')) return kMobileU;
  return kDesktop;
}

PowerPair current_cpu_tdp() {
  // Acquire pairs with the release store below: a thread that sees true also sees the finished
  // g_cached.
  if (g_ready.load(std::memory_order_acquire)) return g_cached;
  std::lock_guard lock(g_compute);
  // Another thread may have filled the cache while this one waited. The mutex already orders the
  // data, so a relaxed load is enough.
  if (g_ready.load(std::memory_order_relaxed)) return g_cached;
  const auto info = readings::read_cpu_info(current_roots());
  // The view points into `info`, which lives past the lookup. The desktop pair given for a missing
  // brand is cached like any other result and not looked up again.
  g_cached = lookup_tdp(info.brands.empty() ? std::string_view() : std::string_view(info.brands.front()));
  g_ready.store(true, std::memory_order_release);
  return g_cached;
}

namespace detail {
// Lowers the flag only, so the next call computes afresh. No other thread may be inside
// current_cpu_tdp at that time, since its fast path reads g_cached without the lock.
void reset_cache() {
  std::lock_guard lock(g_compute);
  g_ready.store(false, std::memory_order_release);
}
}  // namespace detail

}  // namespace velmo::cpu_tdp
