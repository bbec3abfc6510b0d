/*
 * Builds the names and paths that journals go by, and recovers meeting ids from the file names in
 * an owner's folder. Path building itself does no checking and touches no file; the listing
 * applies the meeting id check to the stem of each name it keeps.
 */
#include "history/recovery_paths.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

#include "base/utf8_text.hpp"

namespace briva::history {

bool is_valid_meeting_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// A hexadecimal owner hash holds no slash, so the first slash splits an identity back into its two
// parts.
std::string journal_identity(std::string_view owner_hash, std::string_view meeting_id) {
  std::string identity(owner_hash);
  identity += '/';
  identity += meeting_id;
  return identity;
}

std::filesystem::path owner_folder(const std::filesystem::path& data_dir, std::string_view owner_hash) {
  return data_dir / kRecoveryStoreRoot / owner_hash;
}

std::filesystem::path journal_path(const std::filesystem::path& owner_folder, std::string_view meeting_id) {
  return owner_folder / (std::string(meeting_id) + std::string(kJournalExtension));
}

std::filesystem::path journal_temporary_path(const std::filesystem::path& journal, std::string_view kind, std::uint64_t number) {
  auto path = journal;
  // replace_extension adds the dot itself: "x.journal" with kind "reset-" and number 7 becomes
  // "x.reset-7".
  path.replace_extension(std::string(kind) + std::to_string(number));
  return path;
}

std::uint64_t random_temporary_number() {
  std::uint64_t number = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&number), sizeof number) == 1) return number;
  // Only names a temporary file created exclusively; a clash just fails.
  static thread_local std::mt19937_64 fallback(std::random_device{}() ^
                                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // The generator is per thread and seeded once, on the thread's first use, so it needs no lock.
  return fallback();
}

Result<std::vector<std::string>> list_journal_meeting_ids(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return err(ec.message());
  std::vector<std::string> ids;
  const std::string suffix(kJournalExtension);
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return err(ec.message());
    const std::string name = it->path().filename().string();
    // The extra 1 demands a stem of at least one character; temporary siblings drop out here
    // because they lack the suffix.
    if (!is_valid_utf8(name) || name.size() < suffix.size() + 1 || !name.ends_with(suffix)) continue;
    auto id = name.substr(0, name.size() - suffix.size());
    // A name such as "notes.journal" gets this far but is left out, as its stem is not 36
    // characters long.
    if (is_valid_meeting_id(id)) ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace briva::history
