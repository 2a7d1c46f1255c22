#pragma once
// Runs a block under a German number locale (decimal comma), as GTK sets it from the user's
// environment, and restores the C locale afterwards. When the system has not generated the locale,
// it is built once per test process into a temporary folder with localedef (removed at exit), so the
// machine is left unchanged.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>

namespace velmo::monitor_testing {

class GermanNumbers {
 public:
  GermanNumbers() {
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!active_ && !private_folder().empty()) {
      ::setenv("LOCPATH", private_folder().c_str(), 1);
      active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    if (active_) std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));
  }
  ~GermanNumbers() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    ::unsetenv("LOCPATH");
  }
  GermanNumbers(const GermanNumbers&) = delete;
  GermanNumbers& operator=(const GermanNumbers&) = delete;
  // True when the locale is in force and really writes a decimal comma.
  bool active() const { return active_ && std::string(std::localeconv()->decimal_point) == ","; }

 private:
  static const std::string& private_folder() {
    static const std::string dir = [] {
      char tmpl[] = "/tmp/velmo-locale-XXXXXX";
      if (!::mkdtemp(tmpl)) return std::string();
      std::string d = tmpl;
      static std::string to_remove;
      to_remove = d;
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(to_remove, ec);
      });
      const std::string cmd = "localedef -i de_DE -f UTF-8 " + d + "/de_DE.UTF-8 >/dev/null 2>&1";
      return std::system(cmd.c_str()) == 0 ? d : std::string();
    }();
    return dir;
  }
  bool active_ = false;
};

}  // namespace velmo::monitor_testing
