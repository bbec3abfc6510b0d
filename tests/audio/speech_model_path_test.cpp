/*
 * Checks where the voice model is looked up and when a candidate is accepted, by laying out small
 * text files in a temporary folder and comparing the chosen path and the log. The fixture gives
 * each case a fresh root and an empty log; search() points at two folders under it, and the case
 * decides which files exist. The digest and the program's resource folder are checked without the
 * fixture.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "audio/vad_model_path.hpp"
#include "fake_audio.hpp"
#include "platform/resource_dir.hpp"
#include "speech_fixtures.hpp"

namespace briva::audio {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(path) << text;
}

class VadModelPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::make_temp_dir("briva-model-path");
    // Cases count log lines exactly, so earlier ones must go.
    logs.clear();
  }
  void TearDown() override { fs::remove_all(root); }

  // Only names the folders; a case that writes no file searches paths that do not exist.
  VadModelSearch search() {
    VadModelSearch s;
    s.resource_dir = root / "res";
    s.current_dir = root / "cwd";
    return s;
  }

  fs::path root;
  test::LogRecorder& logs = test::LogRecorder::installed();
};

TEST_F(VadModelPath, ResourceFolderComesFirst) {
  write(root / "res" / "silero_vad.onnx", "a");
  write(root / "res" / "resources" / "silero_vad.onnx", "b");
  // The text "a" is no model, yet it is accepted: the digest is not demanded of the resource
  // folder.
  EXPECT_EQ(find_vad_model_path(search()), root / "res" / "silero_vad.onnx");
  // One line although two files exist: the search stops at the first hit.
  EXPECT_EQ(logs.messages(log::Level::Info), (std::vector<std::string>{"vad model candidate"}));
  EXPECT_EQ(logs.field("vad model candidate", "exists"), "true");
}

TEST_F(VadModelPath, ResourcesSubfolderIsSecond) {
  write(root / "res" / "resources" / "silero_vad.onnx", "b");
  write(root / "cwd" / "resources" / "silero_vad.onnx", "c");
  EXPECT_EQ(find_vad_model_path(search()), root / "res" / "resources" / "silero_vad.onnx");
  EXPECT_EQ(logs.field("vad model candidate", "exists"), "false");  // the first candidate
  // One miss and one hit; the copy in the working folder is not looked at.
  EXPECT_EQ(logs.messages(log::Level::Info).size(), 2u);
}

TEST_F(VadModelPath, WorkingFolderModelMustBeTheShippedOne) {
  const auto planted = root / "cwd" / "resources" / "silero_vad.onnx";
  write(planted, "not the model");
  EXPECT_EQ(find_vad_model_path(search()), std::nullopt);
  EXPECT_TRUE(logs.has(log::Level::Warn, "vad model candidate skipped: not the shipped model"));

  auto s = search();
  // With the planted file's own digest as the expected one, the same file passes, so its content
  // alone decided.
  s.working_dir_model_sha256 = *file_sha256(planted);
  EXPECT_EQ(find_vad_model_path(s), planted);
}

TEST_F(VadModelPath, NoCandidateDisablesTheGate) {
  VadModelSearch nothing_known;
  EXPECT_EQ(find_vad_model_path(nothing_known), std::nullopt);
  // With no folder known there are no candidates, so none is logged.
  EXPECT_TRUE(logs.messages(log::Level::Info).empty());
  EXPECT_TRUE(logs.has(log::Level::Warn, "no Silero VAD model found on any candidate path — VAD disabled"));

  logs.clear();
  EXPECT_EQ(find_vad_model_path(search()), std::nullopt);
  // Two candidates under the resource folder and one under the working folder.
  EXPECT_EQ(logs.messages(log::Level::Info).size(), 3u);
}

TEST(FileSha256, KnownDigest) {
  const auto dir = test::make_temp_dir("briva-sha");
  write(dir / "abc", "abc");
  EXPECT_EQ(file_sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that cannot be read gives no digest instead of throwing.
  EXPECT_EQ(file_sha256(dir / "missing"), std::nullopt);
  fs::remove_all(dir);
}

TEST(ProgramResourceDir, BuildTreeOrInstalledShareFolder) {
  const auto root = test::make_temp_dir("briva-prefix");
  // Nothing has been created under the root yet, so this answer does not depend on the executable
  // existing.
  EXPECT_EQ(platform::resource_dir_for_executable(root / "build" / "src" / "app" / "briva-assistant"),
            root / "build" / "src" / "app");
  // An executable in bin/ without its share folder stays self-contained.
  EXPECT_EQ(platform::resource_dir_for_executable(root / "bin" / "briva-assistant"), root / "bin");
  // Must come after the check above: the same executable path gives another answer once this
  // folder exists.
  fs::create_directories(root / "share" / "briva-assistant");
  EXPECT_EQ(platform::resource_dir_for_executable(root / "bin" / "briva-assistant"), root / "share" / "briva-assistant");
  fs::remove_all(root);

  auto own = platform::program_resource_dir();
  // Stops here when there is no folder, as the next line dereferences it.
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(fs::exists(*own / "silero_vad.onnx")) << "the build stages the model beside this test";
}

}  // namespace
}  // namespace briva::audio
