/*
 * Adds up a download's chunks and picks the totals to report.
 */
#include "update/update_progress.hpp"

namespace briva::update {

std::optional<DownloadProgress> DownloadProgressStep::add(std::size_t chunk_bytes, std::optional<std::uint64_t> total_bytes) {
  received_ += chunk_bytes;
  const bool first = !last_reported_;
  // After a report at 1,000 bytes, 263,143 is still too few and 263,144 is reported.
  const bool stepped = last_reported_ && received_ - *last_reported_ > kStepBytes;
  // Once a report has reached the total, this no longer triggers.
  const bool reached_total = total_bytes && received_ >= *total_bytes && (!last_reported_ || *last_reported_ < *total_bytes);
  if (!first && !stepped && !reached_total) return std::nullopt;
  last_reported_ = received_;
  return DownloadProgress{received_, total_bytes};
}

}  // namespace briva::update
