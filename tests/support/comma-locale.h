// A test fixture under a locale whose decimal separator is a comma, made
// for the test (the machine need have none installed): localedef from the
// i18n sources, read through LOCPATH. Skipped when it cannot be made.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

class CommaLocale : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("comma-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string made = (dir_ / "de_DE.UTF-8").string();
    const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(made + "/LC_NUMERIC"))
      GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 (scripts/setup installs locales)";
    setenv("LOCPATH", dir_.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 cannot be set";
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};
