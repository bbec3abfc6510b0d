#include "update/update_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace briva::update {
namespace {

std::vector<std::uint64_t> reported(const std::vector<std::size_t>& chunks, std::optional<std::uint64_t> total) {
  DownloadProgressStep step;
  std::vector<std::uint64_t> out;
  for (auto chunk : chunks) {
    if (auto report = step.add(chunk, total)) {
      EXPECT_EQ(report->total_bytes, total);
      out.push_back(report->bytes_downloaded);
    }
  }
  return out;
}

std::vector<std::size_t> chunks_of(std::size_t total, std::size_t size) {
  std::vector<std::size_t> chunks;
  for (std::size_t at = 0; at < total; at += size) chunks.push_back(std::min(size, total - at));
  return chunks;
}

TEST(DownloadProgressStep, ReportsTheFirstChunkEveryQuarterMebibyteAndTheKnownTotal) {
  const auto chunks = chunks_of(1'000'000, 65'536);
  EXPECT_EQ(reported(chunks, 1'000'000), (std::vector<std::uint64_t>{65'536, 327'680, 589'824, 851'968, 1'000'000}));
  // Without a total the last chunk is reported only by the step rule.
  EXPECT_EQ(reported(chunks, std::nullopt), (std::vector<std::uint64_t>{65'536, 327'680, 589'824, 851'968}));
}

TEST(DownloadProgressStep, TheStepIsMoreThan262143Bytes) {
  EXPECT_EQ(reported({1, 262'143, 1}, std::nullopt), (std::vector<std::uint64_t>{1, 262'145}));
  EXPECT_EQ(reported({1, 262'144}, std::nullopt), (std::vector<std::uint64_t>{1, 262'145}));
  // A single chunk that is the whole download is reported once.
  EXPECT_EQ(reported({500}, 500), (std::vector<std::uint64_t>{500}));
  // The chunk reaching the total after a step report is still reported.
  EXPECT_EQ(reported({10, 300'000, 5}, 300'015), (std::vector<std::uint64_t>{10, 300'010, 300'015}));
}

}  // namespace
}  // namespace briva::update
