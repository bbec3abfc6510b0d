/*
 * Checks the Linux autostart entry from two sides. The quoting tests pass paths through
 * desktop_exec_quote and read them back with a small parser written here, so a path must survive
 * the round trip as one argument. The fixture tests create, hide and remove a real entry in a
 * temporary folder of their own and read the state back through is_enabled.
 */
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/autostart_xdg.hpp"

namespace briva::platform {
namespace {

namespace fs = std::filesystem;

// Reads an Exec value back the way a desktop does: first the string-value
// escapes, then the Exec quoting. Returns the arguments.
std::vector<std::string> desktop_exec_arguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Ordinary characters are copied, and so is a lone backslash at the very end, which has
    // nothing to escape.
    if (value[i] != '\\' || i + 1 == value.size()) {
      unescaped.push_back(value[i]);
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 's': unescaped.push_back(' '); break;
      case 'n': unescaped.push_back('\n'); break;
      case 't': unescaped.push_back('\t'); break;
      case 'r': unescaped.push_back('\r'); break;
      case '\\': unescaped.push_back('\\'); break;
      default:
        // An unknown escape keeps its backslash, so that the second pass can still see it as part
        // of the Exec quoting.
        unescaped.push_back('\\');
        unescaped.push_back(next);
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  // The flag any records that an argument has begun. It lets "" count as an empty argument, while
  // several spaces in a row add none.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        // A closing quote does not end the argument; only a space outside quotes or the end of the
        // value does.
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size() && std::string("\"`$\\").find(unescaped[i + 1]) != std::string::npos) {
        // Inside quotes a backslash escapes only these four characters. Four backslashes in the
        // file become two in the first pass and one here.
        current.push_back(unescaped[++i]);
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        // A doubled percent sign stands for one, since a single one would begin a field code such
        // as %f.
        current.push_back(unescaped[++i]);
      } else {
        current.push_back(c);
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current.push_back(c);
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

TEST(DesktopExecQuote, EveryPathComesBackAsOneArgument) {
  // Each path aims at one hazard: spaces, the four characters escaped inside quotes, percent
  // signs, shell characters, control characters and text outside ASCII.
  const std::string paths[] = {
      "/usr/bin/briva-assistant",
      "/home/user/My Apps/briva assistant",
      R"(/opt/a"b`c$d\e)",
      "/opt/100%/bin",
      "/opt/odd;|&<>~*?#()'name",
      "/opt/line\nbreak\tand\rreturn",
      "/opt/Программы/ассистент",
  };
  for (const auto& path : paths) {
    const auto quoted = desktop_exec_quote(path);
    EXPECT_EQ(quoted.find('\n'), std::string::npos) << "a value is one line";
    EXPECT_EQ(desktop_exec_arguments(quoted), std::vector<std::string>{path}) << quoted;
  }
}

TEST(DesktopExecQuote, WritesTheEscapesOfTheFormat) {
  // A backslash is four in the file, a dollar sign two backslashes and the sign.
  EXPECT_EQ(desktop_exec_quote(R"(/a b\c$d%e"f)"), R"("/a b\\\\c\\$d%%e\\"f")");
}

// Every test gets a new folder, so entries cannot leak between tests or into the user's real
// autostart folder.
class AutostartXdgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "briva-autostart-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and the path
    // is stored only after it has succeeded.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot hide the result
    // of the test.
    fs::remove_all(root_, ec);
  }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path root_;
};

TEST_F(AutostartXdgTest, EnableWritesAnEntryThatDisableRemoves) {
  // The folder does not exist yet, so enable has to create it. The space in the program path makes
  // the quotes in the Exec line necessary.
  AutostartXdg autostart(root_ / "autostart", "Brivaneth", "/opt/My Apps/briva-assistant");
  ASSERT_EQ(*autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_EQ(*autostart.is_enabled(), true);
  EXPECT_EQ(autostart.entry_path(), root_ / "autostart" / "Brivaneth.desktop");
  const auto entry = read(autostart.entry_path());
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/briva-assistant\"\n"), std::string::npos) << entry;
  // No temporary file may remain beside the finished entry.
  EXPECT_FALSE(fs::exists(autostart.entry_path().string() + ".tmp"));

  ASSERT_TRUE(autostart.enable().ok()) << "enabling twice is fine";
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_EQ(*autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable().ok()) << "disabling a missing entry is fine";
}

TEST_F(AutostartXdgTest, AnEntryHiddenByTheDesktopCountsAsOff) {
  AutostartXdg autostart(root_, "Brivaneth", "/usr/bin/briva-assistant");
  ASSERT_TRUE(autostart.enable().ok());
  // The unnamed stream is closed at the end of the statement, so the added line is on disk before
  // is_enabled reads the file.
  std::ofstream(autostart.entry_path(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(*autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable().ok()) << "enabling again rewrites the entry";
  EXPECT_EQ(*autostart.is_enabled(), true);
}

TEST_F(AutostartXdgTest, AnUnwritableFolderIsAnError) {
  // A regular file in the folder's place makes enable fail for every user. Removed permissions
  // would not stop a test that runs as root.
  const auto blocker = root_ / "autostart";
  std::ofstream(blocker) << "a file where the folder should be";
  AutostartXdg autostart(blocker, "Brivaneth", "/usr/bin/briva-assistant");
  const auto status = autostart.enable();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("autostart: ", 0), 0u) << status.error();
}

}  // namespace
}  // namespace briva::platform
