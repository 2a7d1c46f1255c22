#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmo::shell {
namespace {

std::vector<unsigned char> compress(const std::string& plain) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
  size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &n, out.data());
  out.resize(n);
  return out;
}

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "logo";

// A small table shaped like the real one, with one stream that is cut off.
class AssetTable {
 public:
  AssetTable() {
    add("/index.html", "<main page>");
    add("/popup.html", "<popup page>");
    add("/assets/main-abc.js", "console.log('main')");
    add("/velmo-logo-color-32.png", kPng);
    add("/fonts/inter/Inter.woff2", "wOF2font");
    add("/docs/index.html", "<docs>");
    auto broken = compress("this stream is cut off before its end");
    broken.resize(broken.size() / 2);
    streams_.push_back(broken);
    paths_.push_back("/broken.js");
    for (size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back({paths_[i].c_str(), streams_[i].data(), streams_[i].size()});
  }
  std::span<const AssetEntry> table() const { return entries_; }

 private:
  void add(std::string path, const std::string& plain) {
    paths_.push_back(std::move(path));
    streams_.push_back(compress(plain));
  }
  std::vector<std::string> paths_;
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<AssetEntry> entries_;
};

struct ResolveCase {
  const char* name;
  const char* request;
  const char* served_path;
  const char* content_type;
};

std::ostream& operator<<(std::ostream& os, const ResolveCase& c) { return os << c.name; }

class ResolveAsset : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAsset, ServesTheExpectedAsset) {
  static const AssetTable table;
  const ResolveCase& c = GetParam();
  auto served = resolve_asset(table.table(), c.request);
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->path, c.served_path);
  EXPECT_EQ(served->content_type, c.content_type);
}

const ResolveCase kResolveCases[] = {
    {"Empty", "", "/index.html", "text/html"},
    {"Root", "/", "/index.html", "text/html"},
    {"PopupWithoutExtension", "/popup", "/popup.html", "text/html"},
    {"PopupWithTrailingSlash", "/popup/", "/popup.html", "text/html"},
    {"ScriptWithTrailingSlash", "/assets/main-abc.js/", "/assets/main-abc.js", "text/javascript"},
    {"PercentEncodedHyphens", "/velmo%2Dlogo%2dcolor%2D32.png", "/velmo-logo-color-32.png", "image/png"},
    {"FolderIndex", "/docs", "/docs/index.html", "text/html"},
    {"UnknownPathGetsMainPage", "/settings/account", "/index.html", "text/html"},
    {"BadPercentSequence", "/%zz%", "/index.html", "text/html"},
    {"CorruptStreamCountsAsMissing", "/broken.js", "/index.html", "text/html"},
    {"FontBySignature", "/fonts/inter/Inter.woff2", "/fonts/inter/Inter.woff2", "font/woff2"},
    {"CaseSensitive", "/INDEX.html", "/index.html", "text/html"},
};

INSTANTIATE_TEST_SUITE_P(Requests, ResolveAsset, testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveAsset, AnswersNothingFromAnEmptyTable) {
  EXPECT_FALSE(resolve_asset({}, "/").has_value());
}

TEST(ContentType, SignatureWinsOverExtension) {
  EXPECT_EQ(content_type_for("/logo.js", kPng), "image/png");
  EXPECT_EQ(content_type_for("/x.css", "body{}"), "text/css");
  EXPECT_EQ(content_type_for("/x.unknown", "??"), "application/octet-stream");
}

TEST(PercentDecode, InvalidBytesBecomeReplacementCharacter) {
  EXPECT_EQ(percent_decode("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode("/%FF"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The program's own table: every asset comes back byte for byte as the build wrote it.
TEST(EmbeddedAssets, EveryAssetDecompressesToItsBuiltFile) {
  const std::filesystem::path dist = VELMO_WEB_DIST;
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  bool has_index = false, has_popup = false;
  for (const auto& e : table) {
    SCOPED_TRACE(e.path);
    auto plain = brotli_decode(e.data, e.size);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, read_all(dist / std::string(e.path).substr(1)));
    has_index |= std::string_view(e.path) == "/index.html";
    has_popup |= std::string_view(e.path) == "/popup.html";
  }
  EXPECT_TRUE(has_index);
  EXPECT_TRUE(has_popup);
}

}  // namespace
}  // namespace velmo::shell
