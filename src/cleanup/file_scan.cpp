#include "cleanup/file_scan.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace velmo::cleanup {

namespace {

struct KindTexts {
  const char* opening;
  const char* closing;
};

KindTexts texts_for(ScanKind kind) {
  if (kind == ScanKind::Quick) return {"Quick Scan starting...", "Quick Scan complete!"};
  return {"Starting full scan...", "Scan complete!"};
}

void emit(const ScanEmitter& sink, std::uint32_t progress, std::string message, std::uint32_t files) {
  if (!sink) return;
  try {
    sink(ScanProgress{progress, std::move(message), files});
  } catch (const std::exception&) {
    // A progress event that cannot be sent is not worth failing the scan for.
  }
}

}  // namespace

Result<ScanResult> run_file_scan(ScanKind kind, const ScanEnvironment& env) {
  if (!env.roots.home) return make_error("Cannot determine home directory");
  const std::string home = to_valid_utf8(env.roots.home->string());
  const KindTexts texts = texts_for(kind);

  SCAN_CANCELLED.exchange(false);
  emit(env.emit, 0, texts.opening, 0);

  const auto table = kind == ScanKind::Quick ? build_quick_scan_categories(home, env.roots)
                                             : build_full_scan_categories(home, env.roots);
  const ProtectedFolders protect = folders_never_walked(env.roots);

  std::vector<std::pair<std::string, FileList>> found;
  for (const auto& cat : table) {
    if (SCAN_CANCELLED.load()) break;
    FileList files;
    if (cat.name == kTrashCategory)
      files = scan_recycle_bin(env.emit, cat.name, cat.progress_start, cat.progress_end, env.roots);
    else
      files = scan_category_paths(env.emit, cat.paths, cat.name, cat.progress_start, cat.progress_end, protect);
    if (kind == ScanKind::Full && cat.name == kAppDataCategory) files = filter_home_cache(std::move(files), home);
    found.emplace_back(cat.name, std::move(files));
  }

  const bool stopped = SCAN_CANCELLED.load();
  emit(env.emit, 95, stopped ? "Scan stopped" : "Finalizing results...", 0);
  ScanResult result = build_scan_result(std::move(found));
  emit(env.emit, 100, stopped ? "Scan stopped" : texts.closing, result.total_files);
  return result;
}

void request_scan_stop() { SCAN_CANCELLED.exchange(true); }

Result<std::string> default_scan_path(const Roots& roots) {
  if (!roots.home) return make_error("Could not find home directory");
  return to_valid_utf8(roots.home->string());
}

}  // namespace velmo::cleanup
