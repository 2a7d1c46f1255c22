#pragma once
// The optional ".env" file: found in the working directory or the nearest parent that has one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::dotenv {

// The variables of a .env text in file order, up to (not including) the first line that cannot be
// parsed. Blank lines and "#" comments are skipped; "export " may lead; values may be quoted.
std::vector<std::pair<std::string, std::string>> parse(std::string_view text);

// The nearest ".env" from `start` upwards, if any.
std::optional<std::filesystem::path> find(const std::filesystem::path& start);

// Loads the nearest .env into the environment, taking only the variables named in `allowed` and
// never replacing one already set. Every failure is ignored. Main thread, before other threads exist.
void load(const std::filesystem::path& start, const std::vector<std::string>& allowed);

}  // namespace velmo::dotenv
