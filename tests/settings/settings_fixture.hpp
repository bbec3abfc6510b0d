#pragma once
// An app with temporary per-user folders and helpers to look at and plant
// the quick-settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/quick_settings.hpp"
#include "support/test_shell.hpp"

namespace briva::settings {

class SettingsFileTest : public ::testing::Test {
 protected:
  SettingsFileTest() : test_(testing::make_test_app(dir_.path(), {})) {}

  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  std::filesystem::path file() const { return config_dir() / "quick_settings.json"; }
  std::filesystem::path temporary() const { return config_dir() / "quick_settings.json.tmp"; }

  void write_file(const std::string& text) {
    std::filesystem::create_directories(config_dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The stored record as the readers see it.
  QuickSettings stored() const {
    auto parsed = parse_quick_settings(read_file());
    EXPECT_TRUE(parsed.ok()) << parsed.error();
    return parsed.ok() ? *parsed : QuickSettings{};
  }

  shell::App& app() { return *test_.app; }

  testing::TempDir dir_;
  testing::TestApp test_;
};

}  // namespace briva::settings
