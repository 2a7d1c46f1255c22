#include "cleanup/scan_records.h"

#include <algorithm>
#include <charconv>

namespace velmo::cleanup {

namespace {

constexpr double kInverseGiB = 1.0 / 1073741824.0;  // exactly 2^-30
constexpr double kCo2KgPerGb = 5.2;

}  // namespace

std::vector<ScanCategory> build_quick_scan_categories(const std::string& home, const std::string& system_root) {
  return {
      {kTrashCategory, {}, 0, 5},
      {"Downloads", {home + "/Downloads"}, 5, 25},
      {"Desktop", {home + "/Desktop"}, 25, 35},
      {kTempCategory, {system_root + "/tmp", home + "/.cache", system_root + "/var/cache", system_root + "/var/log"}, 35, 95},
  };
}

std::vector<ScanCategory> build_full_scan_categories(const std::string& home, const std::string& system_root) {
  return {
      {kTrashCategory, {}, 0, 2},
      {"Downloads", {home + "/Downloads"}, 2, 5},
      {"Desktop", {home + "/Desktop"}, 5, 7},
      {kTempCategory,
       {system_root + "/tmp", home + "/.cache", system_root + "/var/cache", system_root + "/var/log", home + "/.thumbnails"},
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

ScanResult build_scan_result(std::vector<std::pair<std::string, std::vector<FileInfo>>> found) {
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
  Json j = Json::object();
  j["path"] = f.path;
  j["name"] = f.name;
  j["size"] = f.size;
  j["modified"] = f.modified;
  j["last_modified"] = f.last_modified ? Json(*f.last_modified) : Json(nullptr);
  j["classification_tags"] = f.classification_tags;
  return j;
}

Json to_json(const CategoryResult& c) {
  Json j = Json::object();
  j["name"] = c.name;
  j["file_count"] = c.file_count;
  j["size_bytes"] = c.size_bytes;
  j["size_gb"] = c.size_gb;
  Json files = Json::array();
  files.get_ref<Json::array_t&>().reserve(c.files.size());
  for (const auto& f : c.files) files.push_back(to_json(f));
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

// Same escaping as the JSON library's dump: the text is already valid UTF-8.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

template <class Int>
void append_int(std::string& out, Int v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// Doubles go through the JSON library so both writers agree digit for digit.
void append_double(std::string& out, double v) { out += dump_compact(Json(v)); }

}  // namespace

void append_json(std::string& out, const ScanResult& r) {
  out += "{\"total_files\":";
  append_int(out, r.total_files);
  out += ",\"total_size_bytes\":";
  append_int(out, r.total_size_bytes);
  out += ",\"total_size_gb\":";
  append_double(out, r.total_size_gb);
  out += ",\"co2_grams\":";
  append_double(out, r.co2_grams);
  out += ",\"co2_kg\":";
  append_double(out, r.co2_kg);
  out += ",\"categories\":[";
  bool first_cat = true;
  for (const auto& c : r.categories) {
    if (!first_cat) out += ',';
    first_cat = false;
    out += "{\"name\":";
    append_string(out, c.name);
    out += ",\"file_count\":";
    append_int(out, c.file_count);
    out += ",\"size_bytes\":";
    append_int(out, c.size_bytes);
    out += ",\"size_gb\":";
    append_double(out, c.size_gb);
    out += ",\"files\":[";
    bool first_file = true;
    for (const auto& f : c.files) {
      if (!first_file) out += ',';
      first_file = false;
      out += "{\"path\":";
      append_string(out, f.path);
      out += ",\"name\":";
      append_string(out, f.name);
      out += ",\"size\":";
      append_int(out, f.size);
      out += ",\"modified\":";
      append_string(out, f.modified);
      out += ",\"last_modified\":";
      if (f.last_modified)
        append_int(out, *f.last_modified);
      else
        out += "null";
      out += ",\"classification_tags\":[";
      bool first_tag = true;
      for (const auto& t : f.classification_tags) {
        if (!first_tag) out += ',';
        first_tag = false;
        append_string(out, t);
      }
      out += "]}";
    }
    out += "]}";
  }
  out += "]}";
}

}  // namespace velmo::cleanup
