/*
 * Measures folder sizes with du and lists graphics cards with lspci, and turns both into JSON
 * answers. A folder goes from the fixed table through its canonical path, a du run and the number
 * parser into a list sorted by size, which storage_json then renders. The cards go from lspci text
 * through a splitter at quotes to a list of names. Parsing and JSON building work on plain
 * strings, apart from running the tools. A tool without a usable answer shortens the list or marks
 * the source unavailable, and no state is kept between calls.
 */
#include "monitor/storage.h"

#include "platform/process.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace velmo::storage {

namespace fs = std::filesystem;

namespace {

struct Folder {
  const char* name;
  const char* rel;
};

// The order decides ties, because the later sort is stable. Trash lies inside .local/share, so its
// bytes normally count under Local data too and the sizes must not be added up.
constexpr Folder kFolders[] = {
    {"Downloads", "Downloads"}, {"Documents", "Documents"},   {"Videos", "Videos"},
    {"Music", "Music"},         {"Pictures", "Pictures"},     {"Cache", ".cache"},
    {"Local data", ".local/share"}, {"Config", ".config"}, {"Trash", ".local/share/Trash"},
};

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

}  // namespace

std::optional<std::uint64_t> parse_du_bytes(std::string_view out) {
  auto b = out.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return std::nullopt;
  out.remove_prefix(b);
  // Without a following blank substr takes the rest of the text. "4096\t/home/x\n" gives "4096".
  std::string_view word = out.substr(0, out.find_first_of(kBlanks));
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  // A lone "+" leaves an empty word, "12K" stops before the end, and a number above 64 bits sets
  // ec; all three are refused.
  if (word.empty() || ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

// 1610612736 bytes give 1.5, and a folder below about 5.4 million bytes rounds to 0.
double size_gb(std::uint64_t bytes) { return round_half_away(static_cast<double>(bytes) / 1073741824.0, 2); }

std::vector<FolderSize> storage_breakdown(const Roots& roots, std::chrono::milliseconds limit) {
  std::vector<FolderSize> out;
  if (!roots.home) return out;
  // Made valid UTF-8 for the answer; du gets the untouched canonical path.
  const std::string home = to_valid_utf8(roots.home->string());
  for (const auto& f : kFolders) {
    const fs::path path = *roots.home / f.rel;
    std::error_code ec;
    const fs::path target = fs::canonical(path, ec);  // also fails for a dangling link or no access
    if (ec) continue;
    ProcessOptions options;
    options.timeout = limit;
    options.c_locale = true;
    options.capture_stderr = false;
    options.max_output = 64 * 1024;  // one total line; anything longer is no answer of du's
    auto run = run_process({"du", "-sb", "--apparent-size", target.string()}, options);
    // A du that could not run, was stopped or printed no total measured nothing: leaving the
    // folder out is honest, a size of 0 would not be.
    if (!run || run.value().timed_out || run.value().signal != 0) continue;
    // The exit code is not consulted: du ends non-zero when a subfolder was unreadable but still
    // prints a total, and that total is kept.
    auto bytes = parse_du_bytes(run.value().out);
    if (!bytes) continue;
    out.push_back(FolderSize{f.name, home + "/" + f.rel, size_gb(*bytes)});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return b.size_gb < a.size_gb; });
  return out;
}

Json storage_json(const std::vector<FolderSize>& folders) {
  Json arr = Json::array();
  for (const auto& f : folders) {
    Json o = Json::object();
    o["name"] = f.name;
    o["path"] = f.path;
    o["size_gb"] = f.size_gb;
    arr.push_back(std::move(o));
  }
  return arr;
}

std::vector<std::string> parse_lspci(std::string_view out) {
  std::vector<std::string> names;
  while (!out.empty()) {
    auto nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    // The npos case needs its own branch, since npos + 1 wraps to 0 and the loop would not end.
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Cutting at each quote puts quoted fields at odd places: 00:02.0 "VGA" "Maker" "Card" gives
    // the slot at 0, the class at 1, the vendor at 3 and the device at 5.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
      auto q = line.find('"', start);
      pieces.push_back(line.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start));
      if (q == std::string_view::npos) break;
      start = q + 1;
    }
    if (pieces.size() < 6) continue;
    // Only the class field decides: a slot such as "3d:00.0" or an audio device named after a
    // display is no graphics card.
    const std::string cls = lower(pieces[1]);
    if (cls.find("vga") == std::string::npos && cls.find("3d") == std::string::npos &&
        cls.find("display") == std::string::npos)
      continue;
    names.push_back(std::string(trim(pieces[3])) + " " + std::string(trim(pieces[5])));
  }
  return names;
}

Json gpu_info_json(const std::vector<std::string>& names) {
  Json j = Json::object();
  Json arr = Json::array();
  for (const auto& n : names) arr.push_back(to_valid_utf8(n));
  j["names"] = std::move(arr);
  j["source"] = names.empty() ? "unavailable" : "lspci";
  return j;
}

Json gpu_info() {
  ProcessOptions options;
  options.c_locale = true;
  options.capture_stderr = false;
  options.max_output = 4 * 1024 * 1024;
  auto run = run_process({"lspci", "-mm"}, options);
  // A failed run gives the same answer as a machine without a display controller.
  if (!run || !run.value().success()) return gpu_info_json({});
  return gpu_info_json(parse_lspci(to_valid_utf8(run.value().out)));
}

}  // namespace velmo::storage
