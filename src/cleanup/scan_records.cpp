#include "cleanup/scan_records.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <type_traits>

#include <fmt/format.h>

#include "platform/memory.h"

namespace velmo::cleanup {

namespace {

constexpr double kInverseGiB = 1.0 / 1073741824.0;  // exactly 2^-30
constexpr double kCo2KgPerGb = 5.2;
constexpr std::size_t kReleaseEvery = 32768;  // files, about 7 MB of reply
constexpr std::size_t kPiece = 1 << 20;       // bytes per piece of a streamed reply

}  // namespace

std::vector<ScanCategory> build_quick_scan_categories(const std::string& home, const Roots& system) {
  const std::string tmp = system.tmp.string();
  const std::string var_cache = (system.var / "cache").string();
  const std::string var_log = (system.var / "log").string();
  return {
      {kTrashCategory, {}, 0, 5},
      {"Downloads", {home + "/Downloads"}, 5, 25},
      {"Desktop", {home + "/Desktop"}, 25, 35},
      {kTempCategory, {tmp, home + "/.cache", var_cache, var_log}, 35, 95},
  };
}

std::vector<ScanCategory> build_full_scan_categories(const std::string& home, const Roots& system) {
  const std::string tmp = system.tmp.string();
  const std::string var_cache = (system.var / "cache").string();
  const std::string var_log = (system.var / "log").string();
  return {
      {kTrashCategory, {}, 0, 2},
      {"Downloads", {home + "/Downloads"}, 2, 5},
      {"Desktop", {home + "/Desktop"}, 5, 7},
      {kTempCategory,
       {tmp, home + "/.cache", var_cache, var_log, home + "/.thumbnails"},
       7,
       15},
      {"Documents", {home + "/Documents"}, 15, 40},
      {"Music", {home + "/Music"}, 40, 45},
      {"Videos", {home + "/Videos"}, 45, 55},
      {kAppDataCategory,
       {home + "/.config", home + "/.local/share", home + "/.mozilla/firefox",
        home + "/.config/google-chrome/Default/Cache", home + "/.config/google-chrome/Default/Code Cache",
        home + "/.config/chromium/Default/Cache", home + "/.config/BraveSoftware/Brave-Browser/Default/Cache"},
       55,
       95},
  };
}

ScanResult build_scan_result(std::vector<std::pair<std::string, FileList>> found) {
  ScanResult r;
  std::uint32_t file_total = 0;
  std::uint64_t byte_total = 0;
  for (auto& [name, files] : found) {
    if (files.empty()) continue;
    CategoryResult c;
    c.name = std::move(name);
    for (const auto& f : files) c.size_bytes += f.size;
    c.size_gb = static_cast<double>(c.size_bytes) * kInverseGiB;
    c.file_count = static_cast<std::uint32_t>(files.size());
    c.files = std::move(files);
    file_total += c.file_count;
    byte_total += c.size_bytes;
    r.categories.push_back(std::move(c));
  }
  std::stable_sort(r.categories.begin(), r.categories.end(),
                   [](const CategoryResult& a, const CategoryResult& b) { return a.size_bytes > b.size_bytes; });
  r.total_files = file_total;
  r.total_size_bytes = byte_total;
  r.total_size_gb = static_cast<double>(byte_total) * kInverseGiB;
  r.co2_grams = (kCo2KgPerGb * r.total_size_gb) * 1000.0;
  r.co2_kg = r.co2_grams / 1000.0;
  return r;
}

Json to_json(const FileInfo& f) {
  // Built in place: six members appended in record order, no key look-ups.
  Json j = Json::object();
  auto& obj = j.get_ref<Json::object_t&>();
  obj.reserve(6);
  obj.emplace_back("path", f.path);
  obj.emplace_back("name", f.name);
  obj.emplace_back("size", f.size);
  obj.emplace_back("modified", f.modified);
  obj.emplace_back("last_modified", f.last_modified ? Json(*f.last_modified) : Json(nullptr));
  obj.emplace_back("classification_tags", f.classification_tags);
  return j;
}

Json to_json(const CategoryResult& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["file_count"] = c.file_count;
  j["size_bytes"] = c.size_bytes;
  j["size_gb"] = c.size_gb;
  Json files = Json::array();
  auto& list = files.get_ref<Json::array_t&>();
  list.reserve(c.files.size());
  for (const auto& f : c.files) list.push_back(to_json(f));
  j["files"] = std::move(files);
  return j;
}

Json to_json(const ScanResult& r) {
  Json j = Json::object();
  j["total_files"] = r.total_files;
  j["total_size_bytes"] = r.total_size_bytes;
  j["total_size_gb"] = r.total_size_gb;
  j["co2_grams"] = r.co2_grams;
  j["co2_kg"] = r.co2_kg;
  Json cats = Json::array();
  for (const auto& c : r.categories) cats.push_back(to_json(c));
  j["categories"] = std::move(cats);
  return j;
}

Json to_json(const ScanProgress& p) {
  Json j = Json::object();
  j["progress"] = p.progress;
  j["message"] = p.message;
  j["files_scanned"] = p.files_scanned;
  return j;
}

namespace {

// The JSON text is produced in two passes over the result: one that measures it exactly and one
// that copies it into a buffer of that size. No reallocation ever happens, so a reply of tens of
// megabytes costs its own size once, not twice.

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Index of the first byte at or after `from` that needs escaping, eight bytes at a time: paths
// almost never hold one, so most texts are passed over in a single quick sweep.
std::size_t next_escape(std::string_view s, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const std::uint64_t quote = x ^ (kOnes * '"');
    const std::uint64_t slash = x ^ (kOnes * '\\');
    // A lane is flagged when it is zero after the xor (a match) or below 0x20; ASCII lanes only,
    // since bytes of 0x80 and above never need escaping.
    const std::uint64_t hit = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((x - kOnes * 0x20) & ~x);
    if (hit & kHigh) break;
  }
  for (; i < s.size(); ++i)
    if (needs_escape(static_cast<unsigned char>(s[i]))) return i;
  return s.size();
}

std::size_t escaped_size(std::string_view s) {
  std::size_t n = s.size() + 2;
  for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
    const auto c = static_cast<unsigned char>(s[i]);
    n += (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') ? 1 : 5;
  }
  return n;
}

template <class Int>
std::size_t int_size(Int v) {
  char buf[24];
  return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// Doubles go through the JSON library so both writers agree digit for digit.
std::string double_text(double v) { return dump_compact(Json(v)); }

// Appends to a string whose capacity was measured beforehand: nothing is reallocated, and the
// reserved memory is only touched as the text reaches it. A measurement that came out short is a
// bug, caught before the string would grow.
// With a sink, the text goes out in pieces of about kPiece bytes instead, from one buffer.
class Writer {
 public:
  explicit Writer(std::string& out, const std::function<void(std::string_view)>* sink = nullptr)
      : out_(out), sink_(sink) {}
  void raw(std::string_view s) {
    if (sink_) {
      if (out_.size() + s.size() > kPiece) flush();
    } else {
      room(s.size());
    }
    out_.append(s);
  }
  // Hands what is buffered to the sink.
  void flush() {
    if (!sink_ || out_.empty()) return;
    (*sink_)(out_);
    out_.clear();
  }
  template <class Int>
  void integer(Int v) {
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    raw(std::string_view(buf, static_cast<std::size_t>(ptr - buf)));
  }
  // Same escaping as the JSON library's dump: the text is already valid UTF-8.
  void string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    raw("\"");
    std::size_t run = 0;
    for (std::size_t i = next_escape(s, 0); i < s.size(); i = next_escape(s, i + 1)) {
      const auto c = static_cast<unsigned char>(s[i]);
      raw(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': raw("\\\""); break;
        case '\\': raw("\\\\"); break;
        case '\b': raw("\\b"); break;
        case '\f': raw("\\f"); break;
        case '\n': raw("\\n"); break;
        case '\r': raw("\\r"); break;
        case '\t': raw("\\t"); break;
        default: {
          const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          raw(std::string_view(u, 6));
        }
      }
    }
    raw(s.substr(run));
    raw("\"");
  }

 private:
  void room(std::size_t n) const {
    if (n > out_.capacity() - out_.size()) throw std::logic_error("scan reply measured short");
  }
  std::string& out_;
  const std::function<void(std::string_view)>* sink_;
};

constexpr std::string_view kFilePath = "{\"path\":";
constexpr std::string_view kFileName = ",\"name\":";
constexpr std::string_view kFileSize = ",\"size\":";
constexpr std::string_view kFileModified = ",\"modified\":";
constexpr std::string_view kFileLast = ",\"last_modified\":";
constexpr std::string_view kFileTags = ",\"classification_tags\":[";

std::size_t file_size(const FileInfo& f) {
  std::size_t n = kFilePath.size() + kFileName.size() + kFileSize.size() + kFileModified.size() + kFileLast.size() +
                  kFileTags.size() + 2;  // "]}"
  n += escaped_size(f.path) + escaped_size(f.name) + int_size(f.size) + escaped_size(f.modified);
  n += f.last_modified ? int_size(*f.last_modified) : 4;
  for (std::size_t i = 0; i < f.classification_tags.size(); ++i) n += escaped_size(f.classification_tags[i]) + (i ? 1 : 0);
  return n;
}

void write_file(Writer& w, const FileInfo& f) {
  w.raw(kFilePath);
  w.string(f.path);
  w.raw(kFileName);
  w.string(f.name);
  w.raw(kFileSize);
  w.integer(f.size);
  w.raw(kFileModified);
  w.string(f.modified);
  w.raw(kFileLast);
  if (f.last_modified)
    w.integer(*f.last_modified);
  else
    w.raw("null");
  w.raw(kFileTags);
  for (std::size_t i = 0; i < f.classification_tags.size(); ++i) {
    if (i) w.raw(",");
    w.string(f.classification_tags[i]);
  }
  w.raw("]}");
}

std::string result_head(const ScanResult& r) {
  return fmt::format("{{\"total_files\":{},\"total_size_bytes\":{},\"total_size_gb\":{},\"co2_grams\":{},\"co2_kg\":{},\"categories\":[",
                     r.total_files, r.total_size_bytes, double_text(r.total_size_gb), double_text(r.co2_grams),
                     double_text(r.co2_kg));
}

std::string category_head(const CategoryResult& c) {
  std::string name;
  name.reserve(escaped_size(c.name));
  Writer w(name);
  w.string(c.name);
  return fmt::format("{{\"name\":{},\"file_count\":{},\"size_bytes\":{},\"size_gb\":{},\"files\":[", name, c.file_count,
                     c.size_bytes, double_text(c.size_gb));
}

// The exact length of the text, and the category heads on the way.
template <class Result>
std::size_t measure(const Result& r, const std::string& head, std::vector<std::string>& heads) {
  heads.reserve(r.categories.size());
  std::size_t total = head.size() + 2;  // "]}"
  for (std::size_t i = 0; i < r.categories.size(); ++i) {
    const auto& c = r.categories[i];
    heads.push_back(category_head(c));
    total += heads.back().size() + 2 + (i ? 1 : 0);  // "]}" and the comma
    for (std::size_t k = 0; k < c.files.size(); ++k) total += file_size(c.files[k]) + (k ? 1 : 0);
  }
  return total;
}

// Writes the text into `out` (measured and reserved first), or through `sink` in pieces; `release`
// drops each file's record once it is written.
template <class Result>
void write_result(std::string& out, Result& r, bool release, const std::function<void(std::string_view)>* sink) {
  const std::string head = result_head(r);
  std::vector<std::string> heads;
  if (sink) {
    // Pieces need no measuring: one buffer of a piece's size is reused.
    for (const auto& c : r.categories) heads.push_back(category_head(c));
    out.reserve(kPiece + 4096);
  } else {
    out.reserve(out.size() + measure(r, head, heads));
  }
  Writer w(out, sink);
  std::size_t released = 0;
  w.raw(head);
  for (std::size_t i = 0; i < r.categories.size(); ++i) {
    if (i) w.raw(",");
    w.raw(heads[i]);
    auto& files = r.categories[i].files;
    if constexpr (std::is_const_v<Result>) {
      for (std::size_t k = 0; k < files.size(); ++k) {
        if (k) w.raw(",");
        write_file(w, files[k]);
      }
    } else {
      for (bool first = true; !files.empty(); first = false) {
        if (!first) w.raw(",");
        write_file(w, files.front());
        if (!release) continue;
        files.pop_front();  // a deque frees its blocks as they empty
        // Hand the freed records back now and then, so the text grows into memory they gave up.
        if (++released % kReleaseEvery == 0) release_free_memory();
      }
    }
    w.raw("]}");
  }
  w.raw("]}");
  w.flush();
}

}  // namespace

void append_json(std::string& out, const ScanResult& r) { write_result(out, r, false, nullptr); }

std::string take_json(ScanResult r) {
  std::string out;
  write_result(out, r, true, nullptr);
  return out;
}

std::size_t json_size(const ScanResult& r) {
  std::vector<std::string> heads;
  return measure(r, result_head(r), heads);
}

std::size_t json_size_at_least(const ScanResult& r) {
  // Each file's keys and punctuation alone take 80 bytes, its texts at least their own length.
  std::size_t n = 0;
  for (const auto& c : r.categories)
    for (const auto& f : c.files) n += 80 + f.path.size() + f.name.size() + f.modified.size();
  return n;
}

void stream_json(ScanResult r, const std::function<void(std::string_view)>& sink) {
  std::string buffer;
  write_result(buffer, r, true, &sink);
}

}  // namespace velmo::cleanup
