/*
 * Checks the Linux services against the real system: XDG folders, the opener, the single instance
 * socket, thread names, system information and starting a copy of the program. Nearly everything
 * runs in temporary folders with small shell scripts as the started programs, and paths get their
 * variables from a map instead of the environment. Tests that start a program wait for a file it
 * writes, then check through /proc that no child of this process remains. That check covers the
 * whole process, so a child left behind by one test can fail a later one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/channel.hpp"
#include "platform/linux/opener_xdg.hpp"
#include "platform/linux/paths_xdg.hpp"
#include "platform/linux/single_instance_linux.hpp"
#include "platform/linux/system_info_linux.hpp"
#include "platform/linux/thread_name_linux.hpp"
#include "platform/services.hpp"

namespace briva::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns a fresh folder and deletes it with all its contents at the end. It cannot be copied, since
// two owners would delete the same folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "briva-platform-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so the pattern holds the real
    // path afterwards. The folder is made with mode 0700, which the privacy checks below depend
    // on.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // With an error code remove_all reports a failed delete there instead of throwing out of a
    // destructor.
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  // lstat looks at a symbolic link itself and not at its target. A path that cannot be read gives
  // 0, so a missing folder never passes for one with mode 0700.
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Polls for a file another process writes (by rename, so it appears whole).
bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look after the deadline catches a file that appeared during the last sleep.
  return fs::exists(path);
}

// Processes whose parent is this test process, zombies included.
std::vector<pid_t> our_children() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Only names made wholly of digits are processes; entries such as "self" or "meminfo" are
    // passed over.
    if (end == entry->d_name || *end != '\0') continue;
    std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
    // The program name stands in parentheses and may itself hold spaces or a closing one, so the
    // fields are counted from the last one. In "42 (a) b) S 7" that leaves "S 7": state S, parent
    // 7.
    auto close = stat.rfind(')');
    // A process can end between listing the folder and reading its entry; the text is then empty
    // and the entry is skipped.
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    if (parent == ::getpid()) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return children;
}

// True only when this process has no children at all, running or finished. A finished child stays
// in /proc until it is waited for, so this notices a zombie.
bool children_all_reaped(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (our_children().empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return our_children().empty();
}

// ---------------------------------------------------------------- Paths

PathsXdg paths_with(std::map<std::string, std::string> vars, fs::path fallback_root = "/nonexistent-root") {
  PathsXdgOptions options;
  options.app_identifier = "com.brivaneth.assistant";
  options.product_name = "Brivaneth Test";
  // The lambda owns its copy of the map, so the paths object can outlive the call. A name not in
  // the map is unset, which differs from one set to an empty string; the tests use both.
  options.env = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  options.fallback_runtime_root = std::move(fallback_root);
  return PathsXdg(std::move(options));
}

TEST(PathsXdg, AppFoldersFollowXdgVariablesAndFallBackToHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* config;
    const char* data;
  };
  // The config and data folders are resolved separately, each from its own variable. A relative or
  // empty value is treated as if the variable were not set, so the folder falls back to the one
  // under HOME.
  const Case cases[] = {
      {"xdg variables", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_DATA_HOME", "/x/data"}},
       "/x/cfg/com.brivaneth.assistant", "/x/data/com.brivaneth.assistant"},
      {"home only", {{"HOME", "/h"}}, "/h/.config/com.brivaneth.assistant",
       "/h/.local/share/com.brivaneth.assistant"},
      {"relative xdg values are ignored", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./d"}},
       "/h/.config/com.brivaneth.assistant", "/h/.local/share/com.brivaneth.assistant"},
      {"empty xdg values are ignored", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}},
       "/h/.config/com.brivaneth.assistant", "/h/.local/share/com.brivaneth.assistant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto paths = paths_with(c.vars);
    auto config = paths.app_config_dir();
    auto data = paths.app_data_dir();
    ASSERT_TRUE(config.ok()) << config.error();
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*config, fs::path(c.config));
    EXPECT_EQ(*data, fs::path(c.data));
  }
}

TEST(PathsXdg, ComputingFoldersCreatesNothing) {
  TempDir temp;
  auto paths = paths_with({{"HOME", temp.path().string()}});
  ASSERT_TRUE(paths.app_config_dir().ok());
  ASSERT_TRUE(paths.app_data_dir().ok());
  EXPECT_FALSE(paths.documents_dir().has_value());
  // Asking for a folder only computes its path; the home folder must still be empty after all
  // three calls.
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(PathsXdg, IdentifierThatIsNotOneFolderNameIsRefused) {
  // The identifier becomes the last part of the path. An empty one would name the shared parent
  // folder, ".." would climb out of it, and "a/b" would be two levels.
  for (const char* id : {"", "..", "a/b"}) {
    PathsXdgOptions options;
    options.app_identifier = id;
    options.env = [](std::string_view name) -> std::optional<std::string> {
      if (name == "HOME") return "/h";
      return std::nullopt;
    };
    PathsXdg paths(options);
    EXPECT_FALSE(paths.app_config_dir().ok()) << id;
    EXPECT_FALSE(paths.app_data_dir().ok()) << id;
  }
}

TEST(PathsXdg, HomeComesFromHomeVariableElseThePasswdEntry) {
  EXPECT_EQ(paths_with({{"HOME", "/somewhere/me"}}).home_dir(), fs::path("/somewhere/me"));
  struct passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(paths_with({}).home_dir(), fs::path(entry->pw_dir));
  // An empty HOME counts as unset and leads to the passwd entry of the effective user.
  EXPECT_EQ(paths_with({{"HOME", ""}}).home_dir(), fs::path(entry->pw_dir));
}

TEST(UserDirsFile, DocumentsEntryIsParsedLikeTheShellWouldReadIt) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<fs::path> expected;
  };
  // Only the text is judged, so the folders need not exist. `$HOMEWORK` must not be read as
  // `$HOME` followed by "WORK", a longer key must not match by its beginning, and `$HOME/` alone
  // yields no folder. With two assignments the last one counts, as in a shell.
  const Case cases[] = {
      {"home relative", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", "/home/u/Documents"},
      {"spaces inside quotes", "XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n", "/home/u/My Documents"},
      {"braced home", "XDG_DOCUMENTS_DIR=\"${HOME}/Docs\"\n", "/home/u/Docs"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\"\"\n", "/home/u/a \"b\""},
      {"unquoted", "XDG_DOCUMENTS_DIR=$HOME/Plain\n", "/home/u/Plain"},
      {"among comments and other keys",
       "# XDG_DOCUMENTS_DIR=\"$HOME/commented\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
       "/home/u/Dokumente"},
      {"later assignment wins", "XDG_DOCUMENTS_DIR=\"$HOME/old\"\nXDG_DOCUMENTS_DIR=\"$HOME/new\"\n",
       "/home/u/new"},
      {"no trailing newline", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "/home/u/Docs"},
      {"only commented", "# XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
      {"only other keys", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"longer key", "XDG_DOCUMENTS_DIRS=\"$HOME/Documents\"\n", std::nullopt},
      {"home itself means disabled", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
      {"relative", "XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
      {"another variable", "XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(documents_dir_from_user_dirs(c.text, "/home/u"), c.expected);
  }
}

// Each step adds a stronger source and leaves the weaker ones in place, so the result shows which
// one wins. The order of the steps therefore matters.
TEST(PathsXdg, DocumentsFolderLookupOrder) {
  TempDir temp;
  fs::path home = temp.path() / "home";
  fs::path config = temp.path() / "config";
  // The configuration folder exists from the start but without a user-dirs file, so the first
  // lookup meets a missing file.
  fs::create_directories(home / ".config");
  fs::create_directories(config);

  // Nothing configured and no ~/Documents: no documents folder.
  EXPECT_EQ(paths_with({{"HOME", home.string()}}).documents_dir(), std::nullopt);

  // ~/Documents is the fallback once it exists.
  fs::create_directories(home / "Documents");
  EXPECT_EQ(paths_with({{"HOME", home.string()}}).documents_dir(), home / "Documents");

  // The user-dirs file under ~/.config beats the fallback, even for a folder
  // not created yet.
  write_file(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n");
  EXPECT_EQ(paths_with({{"HOME", home.string()}}).documents_dir(), home / "Papiers");

  // With XDG_CONFIG_HOME set, the file is read from there instead.
  write_file(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Unterlagen\"\n");
  // The file under ~/.config still says Papiers, so Unterlagen can only come from the other
  // folder.
  EXPECT_EQ(paths_with({{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}}).documents_dir(),
            home / "Unterlagen");

  // The environment variable beats the file.
  EXPECT_EQ(paths_with({{"HOME", home.string()},
                        {"XDG_CONFIG_HOME", config.string()},
                        {"XDG_DOCUMENTS_DIR", "$HOME/FromEnv"}})
                .documents_dir(),
            home / "FromEnv");
}

TEST(PathsXdg, RuntimeDirUsesXdgRuntimeDirOnlyWhenPrivate) {
  TempDir temp;
  fs::path private_dir = temp.path() / "run-private";
  fs::path loose_dir = temp.path() / "run-loose";
  ASSERT_EQ(::mkdir(private_dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(loose_dir.c_str(), 0700), 0);
  // mkdir's mode is cut down by the umask, while chmod sets exactly 0755 whatever the umask is.
  ASSERT_EQ(::chmod(loose_dir.c_str(), 0755), 0);
  fs::path root = temp.path() / "fallback-root";
  fs::create_directories(root);

  auto chosen = paths_with({{"XDG_RUNTIME_DIR", private_dir.string()}}, root).runtime_dir();
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, private_dir);

  // A folder open to others, a relative path and a missing folder all lead to the fallback without
  // an error.
  for (const std::string& unusable : {loose_dir.string(), std::string("relative/run"),
                                      (temp.path() / "missing").string()}) {
    SCOPED_TRACE(unusable);
    auto paths = paths_with({{"XDG_RUNTIME_DIR", unusable}}, root);
    auto fallback = paths.runtime_dir();
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    // The name is built from the product name in lower case with a hyphen for the space, so
    // "Brivaneth Test" gives "brivaneth-test-runtime-" and then the effective user id, which keeps
    // users apart in a shared root.
    EXPECT_EQ(*fallback, root / ("brivaneth-test-runtime-" + std::to_string(::geteuid())));
  }
  EXPECT_EQ(mode_of(loose_dir), 0755u);  // left as it was
}

TEST(PathsXdg, RuntimeFallbackIsCreatedPrivateAndReused) {
  TempDir temp;
  // A strict umask must not leave the folder without owner access.
  ::mode_t old_umask = ::umask(0777);
  // A umask of 0777 strips every permission bit from a new folder, so mkdir alone would leave mode
  // 0000. The umask belongs to the whole process and is put back before the first assertion, which
  // could leave the test early.
  auto paths = paths_with({}, temp.path());
  auto first = paths.runtime_dir();
  ::umask(old_umask);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, paths.fallback_runtime_dir());
  EXPECT_EQ(first->parent_path(), temp.path());
  EXPECT_EQ(mode_of(*first), 0700u);
  // The second call finds the folder already there and must accept it, since it is private and
  // ours.
  auto second = paths.runtime_dir();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, *first);
}

TEST(PathsXdg, RuntimeFallbackRefusesAFolderThatIsNotPrivate) {
  TempDir temp;
  auto paths = paths_with({}, temp.path());
  // Every case below puts something else at this one path and removes it again, so that the next
  // case starts with the path free.
  fs::path fallback = paths.fallback_runtime_dir();

  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(fallback.c_str(), 0755), 0);
  auto loose = paths.runtime_dir();
  ASSERT_FALSE(loose.ok());
  EXPECT_NE(loose.error().find("0755"), std::string::npos) << loose.error();
  EXPECT_EQ(mode_of(fallback), 0755u);  // refused, not repaired
  fs::remove(fallback);

  // A symlink to a private folder of ours is still refused: someone else
  // could have planted it.
  fs::path target = temp.path() / "elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  fs::create_directory_symlink(target, fallback);
  auto linked = paths.runtime_dir();
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().find("symbolic link"), std::string::npos) << linked.error();
  fs::remove(fallback);

  // A plain file in the folder's place is refused as well.
  write_file(fallback, "");
  EXPECT_FALSE(paths.runtime_dir().ok());
  fs::remove(fallback);

  // The checks above have already run by now; only the last case is skipped for an ordinary user.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  // The mode is still 0700, so the owner alone is the reason for refusing it.
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  auto foreign = paths.runtime_dir();
  ASSERT_FALSE(foreign.ok());
  EXPECT_NE(foreign.error().find("owned by uid 65534"), std::string::npos) << foreign.error();
}

// ---------------------------------------------------------------- Opener

// A program that records its argument count and arguments, one per line.
fs::path argv_recorder(const fs::path& dir) {
  fs::path script = dir / "record-argv";
  fs::path out = dir / "argv";
  // The count on the first line tells one argument from several: an argument with a line break
  // inside would otherwise look like two. The file is written under another name and moved, so a
  // waiting test never reads half of it.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + out.string() + ".tmp' && mv '" + out.string() +
                         ".tmp' '" + out.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(OpenerXdg, OverrideReceivesTheTextAndNothingIsStarted) {
  TempDir temp;
  std::vector<std::string> opened;
  OpenerXdg opener(argv_recorder(temp.path()).string(), [&](const std::string& text) { opened.push_back(text); });
  ASSERT_TRUE(opener.open("http://127.0.0.1:4000/w/abc/index.html").ok());
  ASSERT_TRUE(opener.open("/tmp/notes file.txt").ok());
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:4000/w/abc/index.html", "/tmp/notes file.txt"}));
  // Absence can only be shown by waiting: the recorder gets 200 ms to leave its file, and none may
  // appear.
  EXPECT_FALSE(wait_for_file(temp.path() / "argv", 200ms));
}

TEST(OpenerXdg, RefusesTextsTheOpenerWouldMisread) {
  TempDir temp;
  int calls = 0;
  OpenerXdg with_override("xdg-open", [&](const std::string&) { ++calls; });
  OpenerXdg spawning(argv_recorder(temp.path()).string());
  // A leading dash would be taken for an option and a zero byte would end the argument early. The
  // length 3 is given because the string would otherwise stop at that zero byte and be just "a".
  for (const std::string& text : {std::string("-x"), std::string("--help"), std::string(""),
                                  std::string("a\0b", 3)}) {
    EXPECT_FALSE(with_override.open(text).ok()) << text;
    EXPECT_FALSE(spawning.open(text).ok()) << text;
  }
  // The check comes before the override is called, so both ways of opening refuse the same texts.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(wait_for_file(temp.path() / "argv", 200ms));
}

TEST(OpenerXdg, PassesTheTextAsOneArgumentWithoutAShellAndReapsTheChild) {
  TempDir temp;
  fs::path pwned = temp.path() / "pwned";
  // If a shell ever read this text, the semicolon, the `$(...)` or the backquotes would create the
  // "pwned" file. The quotes and the star would also be changed on the way.
  const std::string text = "http://127.0.0.1:9/a b;touch " + pwned.string() + " $(touch " + pwned.string() +
                           ") `touch " + pwned.string() + "` 'q' \"dq\" *";
  OpenerXdg opener(argv_recorder(temp.path()).string());
  auto opened = opener.open(text);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(wait_for_file(temp.path() / "argv", 5s));
  // The leading 1 shows that the spaces did not split the text.
  EXPECT_EQ(read_file(temp.path() / "argv"), "1\n" + text + "\n");
  EXPECT_FALSE(fs::exists(pwned));
  EXPECT_TRUE(children_all_reaped(2s)) << "a finished opener was left as a zombie";
}

fs::path script_in(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path script = dir / name;
  write_file(script, "#!/bin/sh\n" + body + "\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST(OpenerXdg, AnOpenerThatFailsIsAnErrorNamingHowItEnded) {
  TempDir temp;
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: opened
  };
  // The error is the opener's path, a space and the way it ended. The script kills itself with
  // `$$`, its own process id, to give the signal case.
  const std::vector<Case> cases = {
      {"no browser", "exit 3", "exited with status 3"},
      {"opened", "exit 0", ""},
      {"killed", "kill -9 $$", "was killed by signal 9"},
  };
  for (const auto& c : cases) {
    // Each case writes its body over the same script file, which is possible because the previous
    // opener has ended by the time open returns.
    auto script = script_in(temp.path(), "opener", c.body);
    auto opened = OpenerXdg(script.string()).open("http://127.0.0.1:9/");
    if (c.error.empty()) {
      EXPECT_TRUE(opened.ok()) << c.name << ": " << opened.error();
    } else {
      ASSERT_FALSE(opened.ok()) << c.name;
      EXPECT_EQ(opened.error(), script.string() + " " + c.error) << c.name;
    }
  }
  EXPECT_TRUE(children_all_reaped(2s));
}

TEST(OpenerXdg, AnOpenerStillRunningAfterTheWaitCountsAsOpenedAndIsReapedLater) {
  TempDir temp;
  const fs::path release = temp.path() / "release";
  // The script runs until the test creates the release file, so the test decides when it ends
  // instead of relying on a sleep. Its exit status 1 comes too late to turn the result into an
  // error.
  auto script = script_in(temp.path(), "browser", "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done; exit 1");
  // The empty function means no override, and 50 ms is how long open waits. The opener object is a
  // temporary and is gone after this line, so the child has to be reaped without it.
  EXPECT_TRUE(OpenerXdg(script.string(), {}, 50ms).open("http://127.0.0.1:9/").ok());
  EXPECT_FALSE(our_children().empty()) << "the opener should still be running";
  write_file(release, "");
  EXPECT_TRUE(children_all_reaped(5s)) << "an opener that outlived the wait was left as a zombie";
}

TEST(OpenerXdg, MissingProgramIsAnError) {
  // A full path and a bare name looked up on PATH fail in different places, and both must come
  // back as an error.
  OpenerXdg opener("/nonexistent/brivaneth-no-such-opener");
  EXPECT_FALSE(opener.open("http://127.0.0.1/").ok());
  OpenerXdg bare("brivaneth-no-such-opener-in-path");
  EXPECT_FALSE(bare.open("http://127.0.0.1/").ok());
}

// ---------------------------------------------------------------- Single instance

SingleInstanceTimings fast_timings() {
  SingleInstanceTimings timings;
  // With 300 ms in all and 20 ms between tries there is room for about fifteen attempts.
  // read_timeout has to stay well below reply_timeout: a later launch may have to sit out a silent
  // client before it is served.
  timings.connect_window = 300ms;
  timings.connect_retry_delay = 20ms;
  timings.reply_timeout = 3s;
  timings.read_timeout = 200ms;
  return timings;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The folder is not created here: in most tests the first acquire makes it, and tests that need
  // a special state create it themselves first.
  fs::path dir() const { return temp_.path() / "brivaneth"; }
  fs::path socket_path() const { return dir() / "instance.sock"; }

  std::unique_ptr<SingleInstanceLinux> make() const {
    return std::make_unique<SingleInstanceLinux>(dir(), fast_timings());
  }

  // Acquires as primary; handovers land in `received`.
  std::unique_ptr<SingleInstanceLinux> make_primary() {
    auto instance = make();
    // Sender and notice are captured by copy, so a later change of `notice_` does not reach a
    // primary that is already running. A test must set it before calling this.
    auto role = instance->acquire({{"self"}, "/"}, [sender = sender_, notice = notice_](InstanceHandover handover) {
      (void)sender.try_send(std::move(handover));
      return notice;
    });
    EXPECT_TRUE(role.ok()) << role.error();
    if (role.ok()) {
      EXPECT_EQ(*role, SingleInstance::Role::Primary);
    }
    return instance;
  }

  // A later launch: must come back as Secondary; returns what the primary answered.
  std::string hand_over(const InstanceHandover& handover) {
    auto later = make();
    // The callback is only for a primary. If it runs here, two instances both believe they are the
    // first.
    auto role = later->acquire(handover, [](InstanceHandover) {
      ADD_FAILURE() << "a secondary got a handover";
      return std::string();
    });
    EXPECT_TRUE(role.ok()) << role.error();
    if (role.ok()) {
      EXPECT_EQ(*role, SingleInstance::Role::Secondary);
    }
    return later->primary_notice();
  }

  TempDir temp_;
  std::string notice_;  // what the primary answers a later launch
  // Must stand before the two references below, which are bound to its halves in the order of
  // declaration.
  std::pair<Sender<InstanceHandover>, Receiver<InstanceHandover>> channel_ =
      make_unbounded_channel<InstanceHandover>();
  Sender<InstanceHandover>& sender_ = channel_.first;
  Receiver<InstanceHandover>& received_ = channel_.second;
};

TEST_F(SingleInstanceTest, LaterLaunchesHandTheirArgumentsToTheFirst) {
  auto primary = make_primary();
  EXPECT_EQ(mode_of(dir()), 0700u);

  // The handover travels as one line, so the argument with a line break inside shows that it is
  // escaped on the way. The last argument is "café" in UTF-8.
  InstanceHandover first{{"--open", "meeting notes.txt", "a;b", "line\nbreak", "caf\xc3\xa9"}, "/home/u/My Work"};
  hand_over(first);
  // "ok" comes after the callback, so the handover is already here.
  auto got = received_.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, first.args);
  EXPECT_EQ(got->cwd, first.cwd);

  // A launch without arguments is still a handover and must arrive with an empty list, not be
  // dropped.
  hand_over({{}, "/"});
  got = received_.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->args.empty());
  EXPECT_EQ(got->cwd, "/");
}

TEST_F(SingleInstanceTest, TheLaterLaunchGetsThePrimarysNoticeOnOneLine) {
  struct Case {
    const char* name;
    std::string notice;
    std::string expected;
  };
  // The answer is a single line, so line breaks are taken out: "two\nlines\r" arrives as
  // "twolines". A notice one byte over the limit is dropped whole instead of being cut, while one
  // of exactly the limit arrives complete.
  const std::vector<Case> cases = {
      {"none", "", ""},
      {"a window address", "window home: http://127.0.0.1:4000/w/abc/home.html", "window home: http://127.0.0.1:4000/w/abc/home.html"},
      {"line breaks removed", "two\nlines\r", "twolines"},
      {"too long for one answer", std::string(kMaxNoticeBytes + 1, 'x'), ""},
      {"longest allowed", std::string(kMaxNoticeBytes, 'y'), std::string(kMaxNoticeBytes, 'y')},
  };
  for (const auto& c : cases) {
    notice_ = c.notice;
    auto primary = make_primary();
    EXPECT_EQ(hand_over({{}, "/"}), c.expected) << c.name;
    // The next case needs a new primary on the same folder with its own notice, so this one gives
    // up its role first.
    primary->release();
  }
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextLaunchBecomePrimary) {
  auto primary = make_primary();
  primary->release();
  EXPECT_FALSE(fs::exists(socket_path()));

  // The first object still exists here: release alone has to free the role, without the
  // destructor.
  auto next = make_primary();
  hand_over({{"again"}, "/"});
  auto got = received_.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, std::vector<std::string>{"again"});

  // Destroying the instance releases it too.
  next.reset();
  auto after = make();
  auto role = after->acquire({{}, "/"}, [](InstanceHandover) { return std::string(); });
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::Primary);
}

TEST_F(SingleInstanceTest, StaleSocketFileDoesNotBlockANewPrimary) {
  // Made by hand with mode 0700, because any looser mode would be refused before the socket is
  // looked at.
  ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
  {
    // What a crashed primary leaves behind: a bound socket file nobody listens on.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts out as zeros and the copy stops one byte short, so the path always ends
    // with a zero byte.
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // Closing a bound socket does not remove its file; this makes sure the stale file really is
  // there before the new primary starts.
  ASSERT_TRUE(fs::exists(socket_path()));

  auto primary = make_primary();
  hand_over({{"x"}, "/"});
  EXPECT_TRUE(received_.try_recv().has_value());
}

TEST_F(SingleInstanceTest, FolderThatIsNotPrivateIsRefused) {
  ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  auto instance = make();
  auto role = instance->acquire({{}, "/"}, [](InstanceHandover) { return std::string(); });
  EXPECT_FALSE(role.ok());
  // The folder is refused before anything is created in it.
  EXPECT_FALSE(fs::exists(dir() / "instance.lock"));
}

TEST_F(SingleInstanceTest, HeldLockWithoutAListenerIsAnErrorAfterRetrying) {
  ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
  int lock_fd = ::open((dir() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  // An flock belongs to the opened file and not to the process, so this descriptor shuts out the
  // instance below although both live in one process.
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);

  auto instance = make();
  auto started = std::chrono::steady_clock::now();
  auto role = instance->acquire({{}, "/"}, [](InstanceHandover) { return std::string(); });
  auto waited = std::chrono::steady_clock::now() - started;
  ::close(lock_fd);
  ASSERT_FALSE(role.ok());
  EXPECT_NE(role.error().find("does not answer"), std::string::npos) << role.error();
  // The wait must last at least the whole 300 ms window, which shows that the first failed connect
  // was not taken as final.
  EXPECT_GE(waited, fast_timings().connect_window);
}

TEST_F(SingleInstanceTest, LockFreedWhileRetryingMakesTheWaiterPrimary) {
  ASSERT_EQ(::mkdir(dir().c_str(), 0700), 0);
  int lock_fd = ::open((dir() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  ASSERT_EQ(::flock(lock_fd, LOCK_EX | LOCK_NB), 0);
  std::thread unlocker([lock_fd] {
    // Closing the only descriptor frees the lock. 60 ms falls well inside the 300 ms window, so
    // the waiter must try the lock again between its attempts to connect, or it would never become
    // primary.
    std::this_thread::sleep_for(60ms);
    ::close(lock_fd);
  });
  auto instance = make();
  auto role = instance->acquire({{}, "/"}, [](InstanceHandover) { return std::string(); });
  unlocker.join();
  ASSERT_TRUE(role.ok()) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::Primary);
}

// Connects to the primary's socket, writes `payload`, and returns what
// comes back before the primary closes the connection.
std::string raw_exchange(const fs::path& socket_path, const std::string& payload) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "<connect failed>";
  }
  // Five seconds per read keep a primary that never closes the connection from hanging the test.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::size_t sent = 0;
  while (sent < payload.size()) {
    // Without MSG_NOSIGNAL, writing to a connection the primary has already closed would end the
    // whole test process with SIGPIPE. A send may also take only part of the data, hence the loop.
    ssize_t n = ::send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the primary may hang up on an oversized line
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[256];
  // Zero means the primary closed the connection and a negative value an error or the timeout;
  // either ends the reading.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

TEST_F(SingleInstanceTest, BadHandoversAreDroppedAndTheListenerKeepsServing) {
  auto primary = make_primary();
  struct Case {
    const char* name;
    std::string payload;
  };
  // The raw strings hold no real line break, so "\n" is appended as an ordinary literal. The last
  // payload is the same valid form as the accepted one further down and fails only for its missing
  // line end, after read_timeout.
  const Case cases[] = {
      {"not json", "hello there\n"},
      {"args not strings", R"({"args":[1,2],"cwd":"/"})" "\n"},
      {"cwd missing", R"({"args":["a"]})" "\n"},
      {"not an object", R"(["a"])" "\n"},
      {"longer than the limit", R"({"args":[")" + std::string(kMaxHandoverBytes, 'a') + R"("],"cwd":"/"})" "\n"},
      {"no end of line before the timeout", R"({"args":["a"],"cwd":"/"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty answer means that the connection was made and closed without "ok"; a listener that
    // had died would show up as "<connect failed>".
    EXPECT_EQ(raw_exchange(socket_path(), c.payload), "");
    EXPECT_FALSE(received_.try_recv().has_value());
  }
  // The same wire form, well made, is accepted.
  EXPECT_EQ(raw_exchange(socket_path(), R"({"args":["a"],"cwd":"/"})" "\n"), "ok\n");
  EXPECT_TRUE(received_.try_recv().has_value());
  hand_over({{"still here"}, "/"});
  auto got = received_.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, std::vector<std::string>{"still here"});
}

TEST_F(SingleInstanceTest, SilentClientDoesNotLockOutLaterLaunches) {
  auto primary = make_primary();
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The silent connection is still open and came first. It is given up after the 200 ms read
  // timeout, long before the 3 s the later launch waits for its answer.
  hand_over({{"after silence"}, "/"});
  ::close(silent);
  EXPECT_TRUE(received_.try_recv().has_value());
}

TEST(HandoverWire, RoundTripsAndRefusesWrongShapes) {
  InstanceHandover handover{{"a b", "quote\"d", "new\nline", ""}, "/x y"};
  std::string line = encode_handover(handover);
  ASSERT_EQ(line.back(), '\n');
  // The first newline must also be the last byte: the one inside the third argument has to be
  // written as a JSON escape.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "the line protocol needs exactly one newline";
  auto decoded = decode_handover(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->args, handover.args);
  EXPECT_EQ(decoded->cwd, handover.cwd);

  // Bytes that are not UTF-8 cannot travel in JSON; encoding must not throw.
  EXPECT_TRUE(decode_handover(encode_handover({{"bad \xff byte"}, "/"})).ok());

  // One wrong shape each: no text, broken JSON, an array at the top, `args` as a string, a null
  // among the arguments, a number as `cwd`, and no `args` at all.
  for (const char* bad : {"", "{", "[]", R"({"args":"a","cwd":"/"})", R"({"args":["a",null],"cwd":"/"})",
                          R"({"args":[],"cwd":7})", R"({"cwd":"/"})"}) {
    EXPECT_FALSE(decode_handover(bad).ok()) << bad;
  }
}

// ---------------------------------------------------------------- Assembly

TEST(PlatformServices, BuildsEveryServiceAndHonoursTheOpenerOverride) {
  std::vector<std::string> opened;
  ServiceOptions options;
  options.app_identifier = "com.brivaneth.assistant.test";
  options.product_name = "Brivaneth";
  // The override also keeps the test from opening a real browser on the machine it runs on.
  options.opener_override = [&](const std::string& text) { opened.push_back(text); };
  Services services = make_platform_services(options);
  ASSERT_TRUE(services.paths && services.opener && services.single_instance && services.web_host);

  auto config = services.paths->app_config_dir();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->filename(), "com.brivaneth.assistant.test");
  ASSERT_TRUE(services.opener->open("http://127.0.0.1:1/").ok());
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:1/"});
}

// ---------------------------------------------------------------- Threads, system, spawn

std::string os_name_of_current_thread() {
  char name[64] = {};
  // Asks the system and not the program's own record, so a test can compare the two.
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "<error>";
  return name;
}

TEST(ThreadName, LogicalNameIsKeptWholeWhileTheOsGetsFifteenBytes) {
  const std::string logical = "briva-transcript-uploader-0001";  // 30 bytes
  ASSERT_EQ(logical.size(), 30u);
  std::string kept;
  std::string os;
  std::string before;
  // A new thread has no logical name yet, hence the empty `before`, and the test runner's own
  // thread keeps its name.
  std::thread([&] {
    before = current_thread_name();
    set_current_thread_name(logical);
    kept = current_thread_name();
    os = os_name_of_current_thread();
  }).join();
  EXPECT_EQ(before, "");
  EXPECT_EQ(kept, logical);
  // Linux holds 16 bytes for a thread name with the closing zero, which leaves 15: here
  // "briva-transcrip".
  EXPECT_EQ(os, logical.substr(0, 15));
}

TEST(ThreadName, OsNameIsNeverCutInsideAUtf8Character) {
  struct Case {
    std::string logical;
    std::string os;
  };
  const Case cases[] = {
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"abcdefghijklmn\xc3\xa9tail", "abcdefghijklmn"},          // é spans bytes 14-15
      {"abcdefghijkl\xe2\x82\xac-more", "abcdefghijkl\xe2\x82\xac"},  // € ends at byte 15
      {"abcdefghijklm\xe2\x82\xac", "abcdefghijklm"},               // € spans bytes 13-15
      {"abcdefghijk\xf0\x9f\x8e\x99xyz", "abcdefghijk\xf0\x9f\x8e\x99"},  // 4-byte char fits
      {"abcdefghijklmn\xf0\x9f\x8e\x99", "abcdefghijklmn"},         // 4-byte char does not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_thread_name(c.logical), c.os) << c.logical;
  }

  // Each é takes two bytes, so "réunion-écout" is exactly 15 bytes and the cut falls before an
  // "e", between two whole characters.
  const std::string logical = "réunion-écouteur-audio";
  std::string os;
  std::thread([&] {
    set_current_thread_name(logical);
    os = os_name_of_current_thread();
  }).join();
  EXPECT_EQ(os, os_thread_name(logical));
  EXPECT_LE(os.size(), 15u);
  EXPECT_EQ(logical.compare(0, os.size(), os), 0);
  // In UTF-8 every byte after the first of a character has the form 10xxxxxx. If the first byte
  // left out looks like that, the character before it was split.
  EXPECT_NE(static_cast<unsigned char>(logical[os.size()]) & 0xC0, 0x80) << "cut inside a character";
}

TEST(SystemInfo, ReportsLinuxAndAKnownArchitectureName) {
  auto info = system_info();
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.arch.empty());
  // Several machine names can lead to one architecture, and "armv7l" stays as it is.
  const std::pair<const char*, const char*> machines[] = {
      {"x86_64", "x64"}, {"aarch64", "arm64"}, {"arm64", "arm64"}, {"i686", "x86"},
      {"i386", "x86"},   {"riscv64", "riscv64"}, {"armv7l", "armv7l"},
  };
  for (auto [machine, arch] : machines) EXPECT_EQ(arch_name(machine), arch) << machine;
}

// The variable carries the path of the file the started copy has to write, so it serves as both
// the switch and the address.
constexpr const char* kSpawnSelfMarker = "BRIVA_SPAWN_SELF_TEST_MARKER";

// Runs only inside the copy SpawnSelf starts: records the command line it
// was given.
TEST(SpawnSelfChild, RecordsItsCommandLine) {
  const char* marker = std::getenv(kSpawnSelfMarker);
  if (marker == nullptr) GTEST_SKIP() << "runs only when started by the SpawnSelf test";
  fs::path out(marker);
  // /proc/self/cmdline holds the arguments as the system received them, each ended by a zero byte.
  write_file(out.string() + ".tmp", read_file("/proc/self/cmdline"));
  fs::rename(out.string() + ".tmp", out);
}

TEST(SpawnSelf, StartsThisProgramWithTheGivenArgumentsAndEnvironment) {
  TempDir temp;
  fs::path marker = temp.path() / "child-cmdline";
  ASSERT_EQ(::setenv(kSpawnSelfMarker, marker.c_str(), 1), 0);
  // The first entry becomes the program name the copy sees. The filter is essential: without it
  // the copy would run every test, this one included, and start further copies of itself.
  const std::vector<std::string> args = {"briva-restarted", "--gtest_filter=SpawnSelfChild.*",
                                         "an argument; with $(spaces)"};
  // The copy inherits the environment of this moment. The variable is removed right after, so that
  // the child test is skipped again in this process.
  auto started = spawn_self(args);
  ::unsetenv(kSpawnSelfMarker);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_for_file(marker, 8s)) << "the copy did not run or did not see the environment";

  std::string expected;
  // The zero byte is added after every argument, the last one included, to match the form of the
  // recorded file.
  for (const auto& arg : args) expected += arg + '\0';
  EXPECT_EQ(read_file(marker), expected);
  EXPECT_TRUE(children_all_reaped(5s));
}

}  // namespace
}  // namespace briva::platform
