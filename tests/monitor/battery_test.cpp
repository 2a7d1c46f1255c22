/*
 * Checks how battery readings are combined and written out, by laying out a power-supply folder
 * per case and comparing the resulting JSON text exactly. Each case's files go into the fixture
 * tree first, then one read produces a single LinuxBattery, and both the report and the info
 * answer are built from that same value. Because whole strings are compared, key order, number
 * format and explicit nulls are part of the contract, not just the figures.
 */
#include "monitor/battery.h"

#include "fixture_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmo::battery {
namespace {

using monitor_testing::FixtureTree;

// One folder of the power-supply class: its name and its attribute files.
struct Supply {
  std::string name;
  // Contents keep their trailing newline as in sysfs, so every status or number here also
  // exercises the trimming done by the reader.
  std::map<std::string, std::string> files;
};

struct Case {
  const char* name;
  std::vector<Supply> supplies;
  // Capacities come out in mWh. With charge files, µAh times µV is divided by 10^9: 4000000 ×
  // 11400000 gives 45600, and the design figure 4400000 gives 50160, hence a health of 90.909 %.
  // Without a voltage the product can't be formed and all three stay null.
  const char* report;  // the get_battery_report answer text
  // The estimate is energy over power: 30000000 / 10000000 = 3.0 hours, given even when the
  // combined status is Full, but not when it is Charging. If power is 0, charge over the magnitude
  // of the current is used instead: 2000000 / 1000000 = 2.0, though the file holds -1000000.
  const char* info;    // the get_battery_info answer text; "" when not checked
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }


std::map<std::string, std::string> battery(std::map<std::string, std::string> files) {
  // emplace leaves an existing key alone, so a case that passes its own type would keep it.
  files.emplace("type", "Battery\n");
  return files;
}

// Shared by the cases with no folder, with mains only, and with a battery of Device scope, which
// must all look the same to the caller.
const char* kAbsent =
    R"({"present":false,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
    R"("cycle_count":null,"charge_percent":null,"status":null})";
const char* kAbsentInfo =
    R"({"present":false,"charge_percent":null,"health_percent":null,"cycle_count":null,"design_capacity_mwh":null,)"
    R"("full_charge_capacity_mwh":null,"status":null,"estimated_hours_remaining":null})";

// Some rows pin down limits. A design of 999 µWh becomes 0 mWh, and health is then null instead of
// a ratio to zero. Energy figures exclude charge figures across batteries: 40000 mWh stands alone,
// without the 36000 mWh the other battery's charge would give. In the saturating row each product
// exceeds 64 bits and is held at 2^64 - 1; two of those over 10^9, rounded down, make 36893488147.
// Unreadable or negative figures become null, while an empty or unrecognised status becomes
// Unknown.
const Case kCases[] = {
    {"NoPowerSupplyFolder", {}, kAbsent, kAbsentInfo},
    {"OnlyMains", {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}}}, kAbsent, kAbsentInfo},
    {"DeviceScopeBatteryLeftOut",
     {{"hidpp_battery_0", battery({{"scope", "Device\n"}, {"capacity", "40\n"}, {"status", "Discharging\n"}})}},
     kAbsent, kAbsentInfo},
    {"ChargeFilesTimesVoltage",
     {{"BAT0", battery({{"charge_full", "4000000\n"}, {"charge_full_design", "4400000\n"}, {"voltage_now", "11400000\n"},
                        {"status", "Charging\n"}, {"capacity", "50\n"}})}},
     R"({"present":true,"design_capacity_mwh":50160,"full_charge_capacity_mwh":45600,)"
     R"("health_percent":90.9090909090909,"cycle_count":null,"charge_percent":50.0,"status":"Charging"})",
     ""},
    {"ChargeFilesWithoutVoltage",
     {{"BAT0", battery({{"charge_full", "4000000\n"}, {"charge_full_design", "4400000\n"}, {"status", "Full\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Full"})",
     ""},
    {"FullAboveDesignIsCappedAt100",
     {{"BAT0", battery({{"energy_full", "52000000\n"}, {"energy_full_design", "50000000\n"}})}},
     R"({"present":true,"design_capacity_mwh":50000,"full_charge_capacity_mwh":52000,"health_percent":100.0,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Unknown"})",
     ""},
    {"DesignBelowOneMilliwattHour",
     {{"BAT0", battery({{"energy_full", "500\n"}, {"energy_full_design", "999\n"}})}},
     R"({"present":true,"design_capacity_mwh":0,"full_charge_capacity_mwh":0,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Unknown"})",
     ""},
    {"TwoBatteriesMeanCapacityLargestCycles",
     {{"BAT0", battery({{"capacity", "50\n"}, {"cycle_count", "120\n"}, {"status", "Full\n"}})},
      {"BAT1", battery({{"capacity", "75\n"}, {"cycle_count", "300\n"}, {"status", "Discharging\n"},
                        {"energy_now", "30000000\n"}, {"power_now", "10000000\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
     R"("cycle_count":300,"charge_percent":62.5,"status":"Full"})",
     R"({"present":true,"charge_percent":62.5,"health_percent":null,"cycle_count":300,"design_capacity_mwh":null,)"
     R"("full_charge_capacity_mwh":null,"status":"Full","estimated_hours_remaining":3.0})"},
    {"ChargingWinsAndGivesNoEstimate",
     {{"BAT0", battery({{"status", "Charging\n"}})},
      {"BAT1", battery({{"status", "Discharging\n"}, {"energy_now", "30000000\n"}, {"power_now", "10000000\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Charging"})",
     R"({"present":true,"charge_percent":null,"health_percent":null,"cycle_count":null,"design_capacity_mwh":null,)"
     R"("full_charge_capacity_mwh":null,"status":"Charging","estimated_hours_remaining":null})"},
    {"LowerCaseStatusIsUnknown",
     {{"BAT0", battery({{"status", "charging\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Unknown"})",
     ""},
    {"ZeroPowerFallsBackToChargeAndANegativeCurrent",
     {{"BAT0", battery({{"status", "Discharging\n"}, {"energy_now", "30000000\n"}, {"power_now", "0\n"},
                        {"charge_now", "2000000\n"}, {"current_now", "-1000000\n"}})}},
     "", R"({"present":true,"charge_percent":null,"health_percent":null,"cycle_count":null,"design_capacity_mwh":null,)"
         R"("full_charge_capacity_mwh":null,"status":"Discharging","estimated_hours_remaining":2.0})"},
    {"ZeroPowerWithoutChargeFilesGivesNoEstimate",
     {{"BAT0", battery({{"status", "Discharging\n"}, {"energy_now", "30000000\n"}, {"power_now", "0\n"}})}},
     "", R"({"present":true,"charge_percent":null,"health_percent":null,"cycle_count":null,"design_capacity_mwh":null,)"
         R"("full_charge_capacity_mwh":null,"status":"Discharging","estimated_hours_remaining":null})"},
    {"EnergyOfOneBatteryBeatsChargeOfTheOther",
     {{"BAT0", battery({{"energy_full", "40000000\n"}, {"voltage_now", "12000000\n"}})},
      {"BAT1", battery({{"charge_full", "3000000\n"}, {"voltage_now", "12000000\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":40000,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Unknown"})",
     ""},
    {"BatteryNotNamedBat",
     {{"CMB0", battery({{"capacity", "81\n"}, {"status", "Not charging\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":81.0,"status":"Not charging"})",
     ""},
    {"MalformedAndNegativeFiguresAreNotReported",
     {{"BAT0", battery({{"capacity", "eighty\n"}, {"cycle_count", "-1\n"}, {"energy_full", "-5\n"},
                        {"energy_full_design", "\n"}, {"status", "\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":null,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Unknown"})",
     ""},
    {"ChargeTimesVoltageSaturates",
     {{"BAT0", battery({{"charge_full", "9223372036854775807\n"}, {"voltage_now", "9223372036854775807\n"}})},
      {"BAT1", battery({{"charge_full", "9223372036854775807\n"}, {"voltage_now", "9223372036854775807\n"}})}},
     R"({"present":true,"design_capacity_mwh":null,"full_charge_capacity_mwh":36893488147,"health_percent":null,)"
     R"("cycle_count":null,"charge_percent":null,"status":"Unknown"})",
     ""},
};

// FixtureTree is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class BatteryReadings : public FixtureTree, public ::testing::WithParamInterface<Case> {};

TEST_P(BatteryReadings, AnswersOverFixturePowerSupplies) {
  const Case& c = GetParam();
  for (const auto& s : c.supplies)
    for (const auto& [file, text] : s.files) put("sys/class/power_supply/" + s.name + "/" + file, text);
  const LinuxBattery b = read_linux_battery(roots_);
  // The first character decides whether a text is compared, so both pointers must be non-null in
  // every row.
  if (*c.report) {
    EXPECT_EQ(dump_compact(battery_report(b)), c.report);
  }
  if (*c.info) {
    EXPECT_EQ(dump_compact(battery_info(b)), c.info);
  }
}

// Row names become test names, so GoogleTest needs them unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, BatteryReadings, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::battery
