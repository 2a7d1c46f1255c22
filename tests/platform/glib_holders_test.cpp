// The GLib holders drop exactly the reference they own: a leak or a double unref shows in the
// object's finalisation (or in GLib's critical warnings, fatal here).
#include "platform/glib_holders.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

namespace velmo {
namespace {

class GlibHolders : public testing::Test {
 protected:
  void SetUp() override {
    previous_fatal_ = g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }
  void TearDown() override { g_log_set_always_fatal(previous_fatal_); }

  // A fresh object that reports its finalisation through `finalized_`.
  GObject* watched() {
    GObject* o = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(o, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized_);
    return o;
  }
  bool finalized_ = false;
  GLogLevelFlags previous_fatal_{};
};

// Reads a file that does not exist, with its error going to `slot`.
bool load_missing(GFile* file, GError** slot) {
  char* contents = nullptr;
  gsize length = 0;
  const bool ok = g_file_load_contents(file, nullptr, &contents, &length, nullptr, slot);
  g_free(contents);
  return ok;
}

TEST_F(GlibHolders, TakeAdoptsTheOnlyReferenceAndDropsItOnce) {
  {
    auto held = glib::take(watched());
    ASSERT_TRUE(held);
    EXPECT_EQ(G_OBJECT(held.get())->ref_count, 1u);
  }
  EXPECT_TRUE(finalized_);
}

TEST_F(GlibHolders, ShareAddsAReferenceSoTheOwnerKeepsItsOwn) {
  GObject* owner_ref = watched();
  {
    auto shared = glib::share(owner_ref);
    EXPECT_EQ(owner_ref->ref_count, 2u);
  }
  EXPECT_FALSE(finalized_) << "the owner's reference must survive the holder";
  EXPECT_EQ(owner_ref->ref_count, 1u);
  g_object_unref(owner_ref);
  EXPECT_TRUE(finalized_);
}

TEST_F(GlibHolders, NullStaysNull) {
  EXPECT_FALSE(glib::take<GObject>(nullptr));
  EXPECT_FALSE(glib::share<GObject>(nullptr));
  EXPECT_FALSE(glib::take_chars(nullptr));
}

TEST_F(GlibHolders, OwnedErrorServesOneCallAfterAnother) {
  glib::OwnedError err;
  EXPECT_FALSE(err);
  EXPECT_EQ(err.message_or("none"), "none");
  auto missing = glib::take(g_file_new_for_path("/nonexistent-velmo-holder-test/file"));
  EXPECT_FALSE(load_missing(missing.get(), err.out()));
  ASSERT_TRUE(err);
  EXPECT_TRUE(g_error_matches(err.get(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
  // A second call into the same holder: GLib asserts that the slot is empty, which out() ensures.
  EXPECT_FALSE(load_missing(missing.get(), err.out()));
  EXPECT_TRUE(err);
  glib::OwnedError moved = std::move(err);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(err);  // NOLINT(bugprone-use-after-move): the moved-from holder is empty
}

}  // namespace
}  // namespace velmo
