// The installed-applications list joined to the monitoring side: the CPU power sampler's reading
// and the process's CPU history reach the attribution.
#include "app/app_energy.h"
#include "cleanup/installed_apps.h"
#include "monitor/cpu_energy.h"
#include "platform/clock.h"
#include "platform/roots.h"
#include "software_fixture.h"

#include <gtest/gtest.h>

namespace velmo::app {
namespace {

using testing_support::SoftwareTest;

class EnergyWiring : public SoftwareTest {
 protected:
  void SetUp() override {
    SoftwareTest::SetUp();
    cleanup::detail::reset_dpkg_index();
    Roots roots;
    roots.home = root_ / "home";
    roots.proc = root_ / "proc";
    roots.var = root_ / "var";
    override_roots(roots);
    put("var/lib/dpkg/status", "Package: hello\n");
    put("proc/42/stat", "42 (hello) S 1 42 42 0 -1 0 0 0 0 0 100 20 0 0 20 0 1 0 1\n");
    std::filesystem::create_symlink("/usr/bin/hello", root_ / "proc/42/exe");
    logging_tool("dpkg-query", "[ \"$1\" = --search ] && echo 'hello: /usr/bin/hello'; exit 0");
    saved_ = cpu_energy::CURRENT_MILLIWATTS.load();
  }
  void TearDown() override {
    cpu_energy::CURRENT_MILLIWATTS = saved_;
    override_roots(std::nullopt);
    SoftwareTest::TearDown();
  }
  std::vector<cleanup::InstalledApp> list() {
    cleanup::InstalledApp hello;
    hello.name = "hello";
    hello.install_location = "/var/lib/dpkg/info/hello";
    hello.running_pid_count = 7;  // the census's count
    return {hello};
  }
  std::uint64_t saved_ = 0;
};

TEST_F(EnergyWiring, NoPowerReadingLeavesTheListAsBuilt) {
  cpu_energy::CURRENT_MILLIWATTS = 0;
  EXPECT_FALSE(begin_installed_app_energy());
  EXPECT_TRUE(calls("dpkg-query").empty());
}

TEST_F(EnergyWiring, APowerReadingAttributesTheRunningProcesses) {
  cpu_energy::CURRENT_MILLIWATTS = 20'000;
  clock::FakeClock fake(1'700'000'000);
  clock::ScopedClock scoped(fake.source());
  // What an earlier call looked up is known now.
  const cleanup::SoftwareEnv env = cleanup::SoftwareEnv::from(current_roots());
  ASSERT_EQ(cleanup::dpkg_owners({"/usr/bin/hello", "/bin/hello"}, env).at("/usr/bin/hello"), std::optional<std::string>("hello"));

  const auto finish = begin_installed_app_energy();
  ASSERT_TRUE(finish);
  auto apps = list();
  finish(apps);
  EXPECT_EQ(apps[0].running_pid_count, 1u) << "replaced by the attributed processes";
  ASSERT_TRUE(apps[0].current_mw);
  EXPECT_EQ(*apps[0].current_mw, 0.0) << "no CPU used within the measured second";
  EXPECT_EQ(apps[0].window_size_seconds, 0.0) << "the CPU history was never started";
  EXPECT_FALSE(apps[0].window_avg_mw);
}

}  // namespace
}  // namespace velmo::app
