// The scan result: totals, ordering and the CO2 estimate from per-category lists, the category
// tables, the progress arithmetic and the JSON text.

#include "cleanup/folder_walk.h"
#include "cleanup/scan_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::cleanup {
namespace {

using ::testing::ElementsAreArray;

FileInfo file_of(std::uint64_t size, std::string name = "f") {
  FileInfo f;
  f.path = "/h/" + name;
  f.name = std::move(name);
  f.size = size;
  f.modified = "2026-12-01";
  f.last_modified = 1796083200;
  return f;
}

FileList files_of(std::initializer_list<std::uint64_t> sizes) {
  FileList v;
  for (auto s : sizes) v.push_back(file_of(s));
  return v;
}

struct ResultCase {
  const char* name;
  std::vector<std::pair<std::string, FileList>> input;
  std::vector<std::string> order;  // category names in the result
  std::uint32_t total_files;
  std::uint64_t total_bytes;
  double total_gb;
  double co2_grams;
  double co2_kg;
};

std::ostream& operator<<(std::ostream& os, const ResultCase& c) { return os << c.name; }

const ResultCase kResultCases[] = {
    {"NothingFound", {{"Junk (Recycle Bin)", {}}, {"Downloads", {}}}, {}, 0, 0, 0.0, 0.0, 0.0},
    {"ZeroByteCategoryStays", {{"Desktop", files_of({0, 0})}, {"Downloads", {}}}, {"Desktop"}, 2, 0, 0.0, 0.0, 0.0},
    {"EqualSizesKeepTableOrder",
     {{"Junk (Recycle Bin)", files_of({5})}, {"Downloads", files_of({3, 4})}, {"Desktop", files_of({7})},
      {"Temp Files", files_of({1})}},
     {"Downloads", "Desktop", "Junk (Recycle Bin)", "Temp Files"}, 5, 20, 20.0 / 1073741824.0,
     5.2 * (20.0 / 1073741824.0) * 1000.0, 5.2 * (20.0 / 1073741824.0) * 1000.0 / 1000.0},
    {"HalfAGigabyte", {{"Downloads", files_of({268435456, 268435456})}}, {"Downloads"}, 2, 536870912, 0.5, 2600.0, 2.6},
    {"MultiplicationComesFirst",
     {{"Downloads", files_of({1073741824})}, {"Videos", files_of({536870912})}},
     {"Downloads", "Videos"}, 2, 1610612736, 1.5, 7800.000000000001, 7.800000000000001},
    {"LargestFirst",
     {{"Downloads", files_of({1})}, {"Desktop", files_of({100})}, {"Music", files_of({10})}},
     {"Desktop", "Music", "Downloads"}, 3, 111, 111.0 / 1073741824.0, 5.2 * (111.0 / 1073741824.0) * 1000.0,
     5.2 * (111.0 / 1073741824.0) * 1000.0 / 1000.0},
};

class BuildScanResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(BuildScanResult, TotalsOrderAndCo2) {
  const ResultCase& c = GetParam();
  ScanResult r = build_scan_result(c.input);
  std::vector<std::string> names;
  for (const auto& cat : r.categories) names.push_back(cat.name);
  EXPECT_THAT(names, ElementsAreArray(c.order));
  EXPECT_EQ(r.total_files, c.total_files);
  EXPECT_EQ(r.total_size_bytes, c.total_bytes);
  // Exact: these are the figures the page shows and stores.
  EXPECT_EQ(r.total_size_gb, c.total_gb);
  EXPECT_EQ(r.co2_grams, c.co2_grams);
  EXPECT_EQ(r.co2_kg, c.co2_kg);
  for (const auto& cat : r.categories) {
    std::uint64_t sum = 0;
    for (const auto& f : cat.files) sum += f.size;
    EXPECT_EQ(cat.size_bytes, sum) << cat.name;
    EXPECT_EQ(cat.file_count, cat.files.size()) << cat.name;
    EXPECT_EQ(cat.size_gb, static_cast<double>(sum) / 1073741824.0) << cat.name;
  }
}

INSTANTIATE_TEST_SUITE_P(ScanResult, BuildScanResult, ::testing::ValuesIn(kResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScanResultJson, KeysInRecordOrderAndUnknownDatesAsNull) {
  FileInfo old = file_of(3, "old \"quoted\"\n.txt");
  old.modified = "Unknown";
  old.last_modified = std::nullopt;
  ScanResult r = build_scan_result({{"Downloads", {old}}});
  EXPECT_EQ(dump_compact(to_json(r)),
            R"({"total_files":1,"total_size_bytes":3,"total_size_gb":2.7939677238464355e-09,)"
            R"("co2_grams":1.4528632164001467e-05,"co2_kg":1.4528632164001466e-08,"categories":[{"name":"Downloads",)"
            R"("file_count":1,"size_bytes":3,"size_gb":2.7939677238464355e-09,"files":[{"path":"/h/old \"quoted\"\n.txt",)"
            R"("name":"old \"quoted\"\n.txt","size":3,"modified":"Unknown","last_modified":null,"classification_tags":[]}]}]})");
}

TEST(ScanResultJson, DirectWriterMatchesTheTree) {
  FileList a = files_of({1, 22, 333});
  a[0].name = "tab\there \x01 \\ caf\xC3\xA9 \xEF\xBF\xBD";
  a[0].path = "/x/" + a[0].name;
  a[1].name = "0123456789\"abcdefgh\\ijklmnop\x1f";  // escapes past the first eight bytes
  a[1].path = "/long/enough/to/span/several/words/" + a[1].name;
  a[1].last_modified = std::nullopt;
  a[1].modified = "Unknown";
  a[2].last_modified = -5;  // never produced by a walk, but the writer must not care
  ScanResult r = build_scan_result({{"Downloads", a}, {"Desktop", files_of({1073741824})}, {"Music", {}}});
  std::string direct;
  append_json(direct, r);
  EXPECT_EQ(direct, dump_compact(to_json(r)));
  EXPECT_EQ(direct, dump_compact(to_json(ScanResult(r))));  // the tree that takes the texts over
  EXPECT_EQ(take_json(r), direct);  // the writer that drops each record once written
  // Enough files that the writer hands memory back on the way, twice.
  FileList many;
  for (int i = 0; i < 70000; ++i) many.push_back(file_of(static_cast<std::uint64_t>(i), "n\"" + std::to_string(i)));
  ScanResult big = build_scan_result({{"Downloads", std::move(many)}});
  std::string big_direct;
  append_json(big_direct, big);
  EXPECT_EQ(json_size(big), big_direct.size());
  EXPECT_LE(json_size_at_least(big), big_direct.size());
  EXPECT_GT(json_size_at_least(big), big_direct.size() / 2);
  ScanResult big_copy = big;
  EXPECT_EQ(take_json(std::move(big)), big_direct);
  // Streamed in pieces of about a megabyte: the pieces joined are the same text.
  std::string streamed;
  std::size_t pieces = 0;
  stream_json(std::move(big_copy), [&](std::string_view piece) {
    EXPECT_LE(piece.size(), std::size_t{1} << 20);
    streamed.append(piece);
    ++pieces;
  });
  EXPECT_EQ(streamed, big_direct);
  EXPECT_GT(pieces, 5u);
  EXPECT_EQ(big_direct, dump_compact(to_json(build_scan_result({{"Downloads", [] {
    FileList again;
    for (int i = 0; i < 70000; ++i) again.push_back(file_of(static_cast<std::uint64_t>(i), "n\"" + std::to_string(i)));
    return again;
  }()}}))));
  ScanResult empty = build_scan_result({});
  direct.clear();
  append_json(direct, empty);
  EXPECT_EQ(direct, R"({"total_files":0,"total_size_bytes":0,"total_size_gb":0.0,"co2_grams":0.0,"co2_kg":0.0,"categories":[]})");
}

TEST(ScanProgressJson, Fields) {
  EXPECT_EQ(dump_compact(to_json(ScanProgress{22, "Scanning Downloads... 10000 files", 10000})),
            R"({"progress":22,"message":"Scanning Downloads... 10000 files","files_scanned":10000})");
}

TEST(CategoryTables, QuickAndFullFolders) {
  auto quick = build_quick_scan_categories("/home/u");
  ASSERT_EQ(quick.size(), 4u);
  EXPECT_EQ(quick[0].name, "Junk (Recycle Bin)");
  EXPECT_TRUE(quick[0].paths.empty());
  EXPECT_THAT(quick[3].paths, ElementsAreArray({"/tmp", "/home/u/.cache", "/var/cache", "/var/log"}));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
  for (const auto& c : quick) bands.emplace_back(c.progress_start, c.progress_end);
  EXPECT_THAT(bands, ElementsAreArray(std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {5, 25}, {25, 35}, {35, 95}}));

  auto full = build_full_scan_categories("/home/u");
  std::vector<std::string> names;
  bands.clear();
  for (const auto& c : full) {
    names.push_back(c.name);
    bands.emplace_back(c.progress_start, c.progress_end);
  }
  EXPECT_THAT(names, ElementsAreArray({"Junk (Recycle Bin)", "Downloads", "Desktop", "Temp Files", "Documents", "Music",
                                       "Videos", "System & AppData"}));
  EXPECT_THAT(bands, ElementsAreArray(std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                         {0, 2}, {2, 5}, {5, 7}, {7, 15}, {15, 40}, {40, 45}, {45, 55}, {55, 95}}));
  EXPECT_EQ(full[3].paths.back(), "/home/u/.thumbnails");
  EXPECT_THAT(full[7].paths,
              ElementsAreArray({"/home/u/.config", "/home/u/.local/share", "/home/u/.mozilla/firefox",
                                "/home/u/.config/google-chrome/Default/Cache", "/home/u/.config/google-chrome/Default/Code Cache",
                                "/home/u/.config/chromium/Default/Cache",
                                "/home/u/.config/BraveSoftware/Brave-Browser/Default/Cache"}));
  // The home text is used as given, a trailing separator included.
  EXPECT_EQ(build_quick_scan_categories("/")[1].paths[0], "//Downloads");
}

// The system folders walked come from the roots in force, never from a literal path.
TEST(CategoryTables, SystemFoldersComeFromTheRoots) {
  Roots fixture;
  fixture.tmp = "/fx/tmp";
  fixture.var = "/fx/var";
  EXPECT_THAT(build_quick_scan_categories("/home/u", fixture)[3].paths,
              ElementsAreArray({"/fx/tmp", "/home/u/.cache", "/fx/var/cache", "/fx/var/log"}));
  EXPECT_THAT(build_full_scan_categories("/home/u", fixture)[3].paths,
              ElementsAreArray({"/fx/tmp", "/home/u/.cache", "/fx/var/cache", "/fx/var/log", "/home/u/.thumbnails"}));
}

struct ProgressCase {
  std::uint32_t count, start, end, expected;
};

class IntermediateProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(IntermediateProgress, EstimateStaysInsideTheBand) {
  const auto& c = GetParam();
  EXPECT_EQ(detail::intermediate_progress(c.count, c.start, c.end), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Progress, IntermediateProgress,
                         ::testing::Values(ProgressCase{200, 5, 25, 5}, ProgressCase{10000, 5, 25, 22},
                                           ProgressCase{50000, 5, 25, 22}, ProgressCase{10000, 35, 95, 86},
                                           ProgressCase{5000, 35, 95, 60}, ProgressCase{10000, 0, 1, 0},
                                           ProgressCase{10000, 7, 5, 4},  // an inverted band has no width
                                           ProgressCase{10000, 3, 0, 0}));

}  // namespace
}  // namespace velmo::cleanup
