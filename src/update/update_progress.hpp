#pragma once
// When a download reports progress: for the first chunk, then whenever more
// than 262,143 bytes arrived since the last report, and for the chunk that
// reaches the known total.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace briva::update {

struct DownloadProgress {
  std::uint64_t bytes_downloaded = 0;
  std::optional<std::uint64_t> total_bytes;
};

class DownloadProgressStep {
 public:
  static constexpr std::uint64_t kStepBytes = 262'143;
  // Adds a chunk; the progress to report, if this chunk is one to report.
  std::optional<DownloadProgress> add(std::size_t chunk_bytes, std::optional<std::uint64_t> total_bytes);

 private:
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> last_reported_;
};

}  // namespace briva::update
