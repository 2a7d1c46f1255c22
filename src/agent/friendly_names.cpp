/*
 * Turns the raw name of a program or service into one a person can read, by trying rules from
 * specific to general and taking the first that answers. startup_friendly_name drives the chain:
 * fixed application ids, then names built like reversed domains, then the table of known services,
 * then vendor prefixes with the remainder split into words. An empty string from a rule helper
 * means that the rule does not apply and the next one runs. The command line is consulted only
 * when the name is empty or when no rule matches and the name does not already look readable.
 */
#include "agent/friendly_names.h"

#include "platform/json.h"
#include "platform/unicode_text.h"

#include <algorithm>
#include <vector>

namespace velmo::agent {

namespace {

struct AppIdRow {
  std::string_view prefix;
  std::string_view result;
};
// Prefixes are compared with the lower-cased name, so they must be written in lower case. A
// trailing dot demands a complete label, while com.microsoft.teams without one also matches
// com.microsoft.teams2.
constexpr AppIdRow kAppIds[] = {
    {"org.whispersystems.", "Signal"}, {"com.microsoft.teams", "Microsoft Teams"},
    {"com.microsoft.onedrive", "OneDrive"}, {"com.docker.", "Docker"},
    {"com.1password.", "1Password"}, {"com.spotify.", "Spotify"},
    {"com.slack.", "Slack"},
};

constexpr std::string_view kReverseDomainLabels[] = {"io", "co", "ai", "com", "org", "net", "app", "dev"};

struct ServiceRow {
  std::string_view key;
  std::string_view result;
};
// Keys are compared whole with lower-cased candidates, so a key containing a capital letter would
// never match.
constexpr ServiceRow kKnownServices[] = {
    {"rtkaudservice", "Realtek Audio Service"},
    {"rtkauduservice", "Realtek Audio Service"},
    {"rtkauduservice64", "Realtek Audio Service"},
    {"rtkntservice", "Realtek NT Service"},
    {"igfxtray", "Intel Graphics Tray"},
    {"igfxpers", "Intel Graphics Persistence"},
    {"hkcmd", "Intel Hotkey Command"},
    {"intelgraphicssoftware", "Intel Graphics Service"},
    {"intelgraphicssoftwareservice", "Intel Graphics Service"},
    {"hpmsgsvc", "HP Message Service"},
    {"hpsupportsolutionsframeworkservice", "HP Support Assistant"},
    {"hpsvcsscan", "HP Services Scan"},
    {"touchpointanalyticsclientservice", "HP Analytics Service"},
    {"officeclicktorun", "Office Click-to-Run"},
    {"microsoftstartfeedprovider", "Microsoft Start Feed"},
    {"microsoftstartfeed", "Microsoft Start Feed"},
    {"microsoftedgeupdate", "Microsoft Edge Update"},
    {"msedge", "Microsoft Edge"},
    {"msedgewebview2", "Microsoft Edge WebView2"},
    {"explorer", "Windows Explorer"},
    {"conhost", "Console Host"},
    {"svchost", "Windows Service Host"},
    {"csrss", "Client Server Runtime"},
    {"smss", "Session Manager"},
    {"lsass", "Security Authority"},
    {"services", "Service Control Manager"},
    {"taskhost", "Task Host"},
    {"taskhostw", "Task Host"},
    {"lockapp", "Lock Screen"},
    {"searchindexer", "Windows Search Indexer"},
    {"searchhost", "Windows Search"},
    {"searchapp", "Windows Search"},
    {"wudfhost", "Windows Driver Framework Host"},
    {"shellexperiencehost", "Windows Shell"},
    {"startmenuexperiencehost", "Start Menu"},
    {"applicationframehost", "Windows App Host"},
    {"runtimebroker", "Runtime Broker"},
    {"systemsettings", "Windows Settings"},
    {"sihost", "Shell Infrastructure Host"},
    {"ctfmon", "Text Input Services"},
    {"audiodg", "Windows Audio"},
    {"spoolsv", "Print Spooler"},
    {"dwm", "Desktop Window Manager"},
    {"textinputhost", "Windows Text Input"},
    {"dataexchangehost", "Data Exchange Host"},
};
// Adding or removing a row means changing this count as well, or the build stops.
static_assert(std::size(kKnownServices) == 45);

struct VendorRow {
  std::string_view prefix;
  std::string_view vendor;
  bool any_next;  // any character may follow the prefix (else a capital letter or digit)
};
// The intel row needs a capital or digit next, so that a word such as intelligent is not split; hp
// accepts anything, which lets hpaudsvc through.
constexpr VendorRow kVendors[] = {
    {"rtk", "Realtek", false}, {"intel", "Intel", false}, {"hp", "HP", true}, {"igfx", "Intel Graphics", false}};

struct Abbreviation {
  std::string_view abbr;
  std::string_view word;
};
// Keep svcs before svc: the first match wins, and svc would otherwise take three letters and leave
// a stray s.
constexpr Abbreviation kAbbreviations[] = {
    {"svcs", "Services"}, {"svc", "Service"}, {"msg", "Message"}, {"aud", "Audio"}, {"auth", "Authentication"}};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string without_char(std::string_view s, char drop) {
  std::string out;
  for (char c : s)
    if (c != drop) out += c;
  return out;
}

std::string_view known_service(std::string_view candidate) {
  for (const auto& row : kKnownServices)
    if (row.key == candidate) return row.result;
  return {};
}

// Looks the name up in several shapes. Each suffix is cut from the full name or from its dotless
// form, not from an already shortened one. For example, rtkaud.service loses its dot, becomes
// rtkaudservice and finds Realtek Audio Service.
std::string known_services_rule(const std::string& n) {
  const std::string l = text::lower(n);
  const std::string d = without_char(l, '.');
  std::vector<std::string> candidates = {l, d};
  for (const std::string* sp : {&l, &d}) {
    const std::string& s = *sp;
    auto cut = [&](std::string_view suffix) { candidates.push_back(s.substr(0, s.size() - suffix.size())); };
    if (s.size() > 4 && ends_with(s, ".exe")) cut(".exe");
    // The length checks around these cuts leave at least one character, so a name that is nothing
    // but a suffix adds no empty candidate.
    if (s.size() >= 8) {
      if (s.size() > 8 && ends_with(s, ".service")) cut(".service");
      if (ends_with(s, "service")) cut("service");
      if (s.size() > 8 && ends_with(s, "provider")) cut("provider");
    }
    if (s.size() > 2 && ends_with(s, "64")) cut("64");
    if (s.size() >= 2 && ends_with(s, "w")) cut("w");
  }
  // Removes both endings at once, because the cuts above take only one: igfxtray64.exe gives
  // igfxtray.
  if (l.size() > 6 && ends_with(l, "64.exe")) candidates.push_back(l.substr(0, l.size() - 6));
  // The sorted order decides which candidate wins if several are in the table; a shortened form
  // comes before the longer name it begins.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  for (const auto& c : candidates)
    if (auto hit = known_service(c); !hit.empty()) return std::string(hit);
  return {};
}

// Words of a run that starts with a small letter: known abbreviations become words, the text
// between them is capitalised.
std::string expand_abbreviations(const std::string& r) {
  const std::string s = text::lower(r);
  auto abbreviation_at = [&](std::size_t pos) -> const Abbreviation* {
    for (const auto& a : kAbbreviations)
      if (s.compare(pos, a.abbr.size(), a.abbr) == 0 && s.size() - pos >= a.abbr.size()) return &a;
    return nullptr;
  };
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (const Abbreviation* a = abbreviation_at(pos)) {
      words.emplace_back(a->word);
      pos += a->abbr.size();
      continue;
    }
    // Collects text up to the next abbreviation or the end, so printsvcs yields Print and then
    // Services. Stepping by bytes is enough because abbreviations are ASCII and cannot start
    // inside a multi-byte UTF-8 character.
    std::size_t next = pos + 1;
    while (next < s.size() && !abbreviation_at(next)) ++next;
    words.push_back(capitalize_first(std::string_view(s).substr(pos, next - pos)));
    pos = next;
  }
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Words of a run in camel case: "CpHDCPSvc" -> "Cp HDCP Svc".
std::string split_camel_case(const std::string& r) {
  std::string spaced;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const char c = r[i];
    // A capital starts a word after a small letter or digit, or when a small letter follows it.
    // The last case ends a run of capitals: in CpHDCPSvc the S gets a space because v follows,
    // while D, C and P get none.
    if (i > 0 && ascii_upper(c)) {
      const char before = r[i - 1];
      const bool after_small = i + 1 < r.size() && ascii_lower(r[i + 1]);
      if (ascii_lower(before) || ascii_digit(before) || after_small) spaced += ' ';
    }
    spaced += c;
  }
  // Rebuilds the text with single spaces, so that whitespace already in the input does not add to
  // the spaces just inserted.
  std::string out;
  std::size_t i = 0;
  while (i < spaced.size()) {
    std::size_t len = 0;
    if (text::is_space(text::decode_at(spaced, i, len))) {
      i += len;
      continue;
    }
    std::size_t start = i;
    while (i < spaced.size() && !text::is_space(text::decode_at(spaced, i, len))) i += len;
    out += (out.empty() ? "" : " ") + spaced.substr(start, i - start);
  }
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

// Puts the vendor's name before the split remainder. IntelAudioService64 loses its prefix and the
// 64, AudioService becomes two words, and the result is Intel Audio Service.
std::string vendor_rule(const std::string& n) {
  for (const auto& v : kVendors) {
    // The name must be longer than the prefix, which also makes reading the next character valid.
    if (n.size() <= v.prefix.size() || !text::starts_with_ascii_nocase(n, v.prefix)) continue;
    const char next = n[v.prefix.size()];
    if (!v.any_next && !ascii_upper(next) && !ascii_digit(next)) continue;
    std::string r = n.substr(v.prefix.size());
    if (ends_with(text::lower(r), "64")) r.resize(r.size() - 2);
    r = without_char(r, '.');
    std::string words;
    // A small first letter means there are no capitals to split at from the start, so known
    // abbreviations mark the words instead.
    if (!r.empty()) words = ascii_lower(r[0]) ? expand_abbreviations(r) : split_camel_case(r);
    words = text::trim(replace_all(words, "Software Service", "Service"));
    return std::string(v.vendor) + " " + words;
  }
  return {};
}

}  // namespace

std::string capitalize_first(std::string_view in) {
  // Works on valid UTF-8, so that the length decoded below covers the whole first character and
  // the remainder starts on a boundary.
  const std::string s = to_valid_utf8(in);
  if (s.empty()) return {};
  std::size_t len = 0;
  text::decode_at(s, 0, len);
  return text::upper(std::string_view(s).substr(0, len)) + s.substr(len);
}

std::string startup_executable_basename(std::string_view command) {
  const std::string c = text::trim(command);
  if (c.empty()) return {};
  std::string program;
  if (c[0] == '"') {
    const std::size_t close = c.find('"', 1);
    // A quoted program may contain spaces and runs to the closing quote, or to the end of the text
    // if that quote is absent. An unquoted one stops at the first whitespace.
    program = c.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    std::size_t i = 0;
    while (i < c.size()) {
      std::size_t len = 0;
      if (text::is_space(text::decode_at(c, i, len))) break;
      i += len;
    }
    program = c.substr(0, i);
  }
  if (const std::size_t slash = program.find_last_of("/\\"); slash != std::string::npos)
    program = program.substr(slash + 1);
  std::string base = text::trim(program);
  // Strips quotes left at either end before the .exe test, which a trailing quote would defeat.
  // Text made only of quotes becomes empty.
  const std::size_t first = base.find_first_not_of('"');
  base = first == std::string::npos ? std::string() : base.substr(first, base.find_last_not_of('"') - first + 1);
  base = text::lower(base);
  if (ends_with(base, ".exe")) base.resize(base.size() - 4);
  return base;
}

std::string startup_friendly_name(std::string_view name_in, std::string_view command) {
  std::string n = text::trim(name_in);
  // The marker is nine characters long and is matched in any letter case; the rules below see only
  // what follows it.
  if (text::starts_with_ascii_nocase(n, "disabled_")) n = n.substr(9);

  if (n.empty()) return capitalize_first(startup_executable_basename(command));

  const std::string lowered = text::lower(n);
  // Runs before the reversed-domain rule, which would reduce com.microsoft.teams to its last
  // label, teams.
  for (const auto& row : kAppIds)
    if (lowered.rfind(row.prefix, 0) == 0) return std::string(row.result);

  // Also has to precede the reversed-domain rule. com.github.copilot becomes GitHub Copilot, while
  // a last label of app or desktop says nothing useful and gives plain GitHub.
  if (text::starts_with_ascii_nocase(n, "com.github.")) {
    const std::string rest = n.substr(11);
    const std::size_t dot = rest.rfind('.');
    const std::string label = text::lower(dot == std::string::npos ? rest : rest.substr(dot + 1));
    if (label.empty() || label == "app" || label == "desktop") return "GitHub";
    return "GitHub " + capitalize_first(label);
  }

  constexpr std::string_view kElectron = "electron.app.";
  // The strict length test keeps the result from being empty. Everything after the prefix is
  // returned, including further dots.
  if (n.size() > kElectron.size() && n.compare(0, kElectron.size(), kElectron) == 0) return n.substr(kElectron.size());

  {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = n.find('.', start)) != std::string::npos; start = dot + 1) parts.push_back(n.substr(start, dot - start));
    parts.push_back(n.substr(start));
    // At least three labels and a known first one are required, so io.example.Tool gives Tool,
    // while a file name such as tool.exe falls through. A trailing dot leaves an empty last label
    // and also falls through.
    if (parts.size() >= 3 && !parts.back().empty()) {
      const std::string first = text::lower(parts.front());
      for (auto label : kReverseDomainLabels)
        if (first == label) return parts.back();
    }
  }

  // The table goes first because its names are better than split ones:
  // HPSupportSolutionsFrameworkService is HP Support Assistant here, but the vendor rule would
  // only space out its words.
  if (std::string hit = known_services_rule(n); !hit.empty()) return hit;
  if (std::string hit = vendor_rule(n); !hit.empty()) return hit;

  // A space or a leading capital is taken as a sign that the name is already readable. The empty
  // case returned earlier, so the first character exists.
  if (n.find(' ') != std::string::npos || ascii_upper(n[0])) return n;
  if (std::string base = startup_executable_basename(command); !base.empty()) return capitalize_first(base);
  return n;
}

}  // namespace velmo::agent
