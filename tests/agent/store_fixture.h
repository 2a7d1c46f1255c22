#pragma once
// A temporary home, configuration and data folder for each test, so no test touches the real state
// file; the store's memory is reset around every test, and a clock a test puts in force goes with
// its fixture.

#include "agent/agent_state.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/roots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace velmo::agent::testing_support {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_, v->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

class StoreTest : public ::testing::Test {
 protected:
  fs::path root;
  std::optional<ScopedEnv> tmpdir;
  std::optional<clock::FakeClock> fake_clock;
  std::optional<clock::ScopedClock> clock_in_force;  // destroyed before the clock it reads

  // Puts a fake clock starting at Unix time `unix_start` in force until the test ends.
  clock::FakeClock& use_fake_clock(std::int64_t unix_start) {
    clock_in_force.reset();
    fake_clock.emplace(unix_start);
    clock_in_force.emplace(fake_clock->source());
    return *fake_clock;
  }
  // Puts `source` in force until the test ends.
  void use_clock(clock::Source source) {
    clock_in_force.reset();
    clock_in_force.emplace(std::move(source));
  }

  void SetUp() override {
    char tmpl[] = "/tmp/velmo-agent-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "home");
    Roots r;
    r.home = root / "home";
    r.config_dir = root / "config";
    r.data_dir = root / "data";
    override_roots(r);
    tmpdir.emplace("TMPDIR", "/var/tmp");
    detail::reset_memory();
  }

  void TearDown() override {
    detail::reset_memory();
    clock_in_force.reset();
    fake_clock.reset();
    override_roots(std::nullopt);
    tmpdir.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path state_dir() const { return root / "config" / "Velmo"; }
  fs::path state_file() const { return state_dir() / "agent_state.json"; }

  void put_state_file(const std::string& text) {
    fs::create_directories(state_dir());
    std::ofstream(state_file(), std::ios::binary) << text;
  }

  std::string file_text() const {
    auto r = read_file(state_file());
    return r ? r.value() : std::string("<no file>");
  }

  // The files next to the state file whose names start with `prefix`.
  std::vector<fs::path> siblings(const std::string& prefix) const {
    std::vector<fs::path> out;
    if (!fs::exists(state_dir())) return out;
    for (const auto& e : fs::directory_iterator(state_dir()))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }
};

// The six required keys, with an empty history; `extra` goes in before the closing brace.
inline std::string minimal_state_json(const std::string& extra = "") {
  return R"({"schedule":"daily","trust_files":"auto","trust_startup":"ask","trust_processes":"skip",)"
         R"("trust_system":"ask","history":[])" +
         extra + "}";
}

// A state whose markers are all set, so reading it runs no migration.
inline std::string settled_state_json(const std::string& extra = "") {
  return minimal_state_json(
      R"(,"stats_reset_v1":true,"notification_defaults_v1":true,"notification_defaults_v2":true,)"
      R"("notification_defaults_v3":true)" +
      extra);
}

// `base` with the member `key` set to the JSON text `value` (replaced where it stands, else added).
inline std::string with_member(const std::string& base, const std::string& key, const std::string& value) {
  Json j = Json::parse(base);
  j[key] = Json::parse(value);
  return j.dump();
}

}  // namespace velmo::agent::testing_support
