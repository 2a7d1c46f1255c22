/*
 * Reduces the machine's power supplies to one battery reading and turns that reading into two JSON
 * answers. fold_batteries filters the supplies, gathers everything it can in one pass, and only
 * then derives means, fallbacks, status and remaining hours from the totals. Throughout, a figure
 * no battery reported stays distinct from a reported zero: it travels as an empty optional and
 * ends as a JSON null. battery_report and battery_info both take their capacities and health from
 * figures().
 */
#include "monitor/battery.h"

#include <algorithm>
#include <limits>

namespace velmo::battery {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A kernel attribute as an unsigned figure; a negative one counts as not reported.
std::optional<std::uint64_t> unsigned_of(const std::optional<std::int64_t>& v) {
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

// kMax - b cannot wrap, so the test itself is exact; a sum beyond the range sticks at kMax instead
// of turning into a small, plausible figure.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // The test for zero guards the division. With integer division, b > kMax / a holds exactly when
  // a * b would not fit.
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// A total that remembers whether anything was added, so one battery reporting 0 yields 0 while no
// report at all yields an empty value.
struct Sum {
  std::uint64_t total = 0;
  bool any = false;
  void add(const std::optional<std::uint64_t>& v) {
    if (!v) return;
    total = saturating_add(total, *v);
    any = true;
  }
  std::optional<std::uint64_t> value() const { return any ? std::optional(total) : std::nullopt; }
};

bool system_battery(const readings::PowerSupply& p) { return p.type == "Battery" && p.scope != "Device"; }

}  // namespace

LinuxBattery fold_batteries(const std::vector<readings::PowerSupply>& supplies) {
  // The pointers refer into `supplies`, which must stay unchanged during the call; the list is
  // walked a second time by from_charge.
  std::vector<const readings::PowerSupply*> batteries;
  for (const auto& p : supplies)
    if (system_battery(p)) batteries.push_back(&p);
  LinuxBattery out;
  // Leaves the optionals empty, status included, which keeps the rule that status is absent
  // exactly when nothing is present.
  if (batteries.empty()) return out;
  out.present = true;

  double capacity_sum = 0;
  unsigned capacity_count = 0;
  bool charging = false, full = false, discharging = false, not_charging = false;
  Sum energy_full, energy_full_design, energy_now, power_now, charge_now, current_now, voltage;
  unsigned voltage_count = 0;
  std::optional<std::uint64_t> cycles;
  for (const auto* b : batteries) {
    // A missing or negative capacity is left out of the divisor too: 80 and -1 average to 80, not
    // 40.
    if (auto c = unsigned_of(b->capacity)) {
      capacity_sum += static_cast<double>(*c);
      ++capacity_count;
    }
    // The flags only record that some battery is in a state; which one wins is settled after the
    // loop, so the order of the batteries has no influence.
    charging |= b->status == "Charging";
    full |= b->status == "Full";
    discharging |= b->status == "Discharging";
    not_charging |= b->status == "Not charging";
    energy_full.add(unsigned_of(b->energy_full));
    energy_full_design.add(unsigned_of(b->energy_full_design));
    energy_now.add(unsigned_of(b->energy_now));
    power_now.add(unsigned_of(b->power_now));
    charge_now.add(unsigned_of(b->charge_now));
    // Some batteries report the discharge current as a negative figure; its size is what counts.
    if (b->current_now) {
      const std::int64_t c = *b->current_now;
      // Negating the smallest 64-bit integer would overflow, so one is added before the negation
      // and given back in unsigned arithmetic: -5 becomes 4, then 5.
      current_now.add(c < 0 ? static_cast<std::uint64_t>(-(c + 1)) + 1 : static_cast<std::uint64_t>(c));
    }
    if (auto v = unsigned_of(b->voltage_now)) {
      voltage.add(v);
      ++voltage_count;
    }
    // A reported count of 0 still gives a value, so 0 cycles and an unknown count remain different
    // answers.
    if (auto c = unsigned_of(b->cycle_count)) cycles = std::max(cycles.value_or(0), *c);
  }

  // A plain mean, not weighted by size: 90 and 50 give 70 even if one battery is much larger.
  if (capacity_count > 0) out.capacity_percent = capacity_sum / capacity_count;
  out.energy_full_uwh = energy_full.value();
  out.energy_full_design_uwh = energy_full_design.value();
  // Guards the division below. With no voltage reported, charge cannot be converted and the
  // missing energy figures stay empty.
  if (voltage_count > 0) {
    // Batteries that give charge instead of energy: charge × the mean voltage.
    const std::uint64_t mean_uv = voltage.total / voltage_count;
    // µAh times µV divided by a million is µWh: 3,000,000 µAh at 11,400,000 µV gives 34,200,000
    // µWh. Multiplying first keeps the precision that dividing either factor first would lose.
    auto from_charge = [&](auto member) {
      Sum s;
      for (const auto* b : batteries)
        if (auto c = unsigned_of(b->*member)) s.add(saturating_mul(*c, mean_uv) / 1'000'000);
      return s.value();
    };
    // Each figure falls back on its own, and only when no battery gave it as energy, so energy and
    // converted charge are never mixed in one sum.
    if (!energy_full.any) out.energy_full_uwh = from_charge(&readings::PowerSupply::charge_full);
    if (!energy_full_design.any) out.energy_full_design_uwh = from_charge(&readings::PowerSupply::charge_full_design);
  }
  out.cycle_count = cycles;

  // Precedence decides mixed states: one charging battery makes the whole reading "Charging" even
  // while another discharges. A status text outside these four leads to "Unknown".
  if (charging) out.status = "Charging";
  else if (full) out.status = "Full";
  else if (discharging) out.status = "Discharging";
  else if (not_charging) out.status = "Not charging";
  else out.status = "Unknown";

  // "Full" hides a discharging battery because it ranks higher; an estimate is still wanted when
  // one battery is full and another is draining.
  if (out.status == "Discharging" || (out.status == "Full" && discharging)) {
    if (energy_now.any && power_now.any && power_now.total != 0) {
      // µWh over µW gives hours: 40,000,000 / 10,000,000 is 4.
      out.hours_remaining = static_cast<double>(energy_now.total) / static_cast<double>(power_now.total);
    } else if (charge_now.any && current_now.any && current_now.total != 0) {
      // The same quotient from µAh over µA, used when energy or power is missing or the power adds
      // up to 0. If this pair is unusable as well, hours_remaining stays empty.
      out.hours_remaining = static_cast<double>(charge_now.total) / static_cast<double>(current_now.total);
    }
  }
  return out;
}

LinuxBattery read_linux_battery(const Roots& roots) { return fold_batteries(readings::read_power_supplies(roots)); }

namespace {

// The members start as null, so a figure that cannot be derived appears as null in the answer.
struct Figures {
  Json design = nullptr, full = nullptr, health = nullptr;
};

Figures figures(const LinuxBattery& b) {
  Figures f;
  // Integer division drops the fraction: 50,000,999 µWh becomes 50,000 mWh.
  if (b.energy_full_design_uwh) f.design = *b.energy_full_design_uwh / 1000;
  if (b.energy_full_uwh) f.full = *b.energy_full_uwh / 1000;
  // Below 1000 µWh the design figure would round down to 0 mWh and become a zero divisor.
  if (b.energy_full_uwh && b.energy_full_design_uwh && *b.energy_full_design_uwh >= 1000) {
    const double full = static_cast<double>(*b.energy_full_uwh / 1000);
    const double design = static_cast<double>(*b.energy_full_design_uwh / 1000);
    // A battery may hold more than its design: 52,000 of 50,000 mWh is 104 percent, answered as
    // 100.
    f.health = std::min(100.0, full / design * 100.0);
  }
  return f;
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json battery_report(const LinuxBattery& b) {
  // `present` gates the derived figures here and the copied ones below, so a reading marked absent
  // answers null even if its optionals hold values.
  const Figures f = b.present ? figures(b) : Figures{};
  Json j = Json::object();
  j["present"] = b.present;
  j["design_capacity_mwh"] = f.design;
  j["full_charge_capacity_mwh"] = f.full;
  j["health_percent"] = f.health;
  j["cycle_count"] = b.present ? or_null(b.cycle_count) : nullptr;
  j["charge_percent"] = b.present ? or_null(b.capacity_percent) : nullptr;
  j["status"] = b.present ? or_null(b.status) : nullptr;
  return j;
}

// Using figures() as battery_report does means the two answers agree on capacities and health for
// the same reading.
Json battery_info(const LinuxBattery& b) {
  const Figures f = b.present ? figures(b) : Figures{};
  Json j = Json::object();
  j["present"] = b.present;
  j["charge_percent"] = b.present ? or_null(b.capacity_percent) : nullptr;
  j["health_percent"] = f.health;
  j["cycle_count"] = b.present ? or_null(b.cycle_count) : nullptr;
  j["design_capacity_mwh"] = f.design;
  j["full_charge_capacity_mwh"] = f.full;
  j["status"] = b.present ? or_null(b.status) : nullptr;
  j["estimated_hours_remaining"] = b.present ? or_null(b.hours_remaining) : nullptr;
  return j;
}

}  // namespace velmo::battery
