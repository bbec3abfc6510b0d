#pragma once
// Where journals live: "<local data dir>/meeting-recovery-v1/<owner hash>/
// <meeting id>.journal", with temporary "<meeting id>.compact-<n>" and
// "<meeting id>.reset-<n>" siblings while a journal is rewritten.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace briva::history {

inline constexpr std::string_view kRecoveryStoreRoot = "meeting-recovery-v1";
inline constexpr std::string_view kJournalExtension = ".journal";

// A canonical UUID text: 36 characters, "-" at 8, 13, 18 and 23,
// hexadecimal digits (either case) everywhere else.
bool is_valid_meeting_id(std::string_view text);

// "<owner hash>/<meeting id>": the journal's name in the registry and the
// additional data of its encryption.
std::string journal_identity(std::string_view owner_hash, std::string_view meeting_id);

std::filesystem::path owner_folder(const std::filesystem::path& data_dir, std::string_view owner_hash);
std::filesystem::path journal_path(const std::filesystem::path& owner_folder, std::string_view meeting_id);

// The journal path with its extension replaced by "<kind><number>", kind
// "compact-" or "reset-".
std::filesystem::path journal_temporary_path(const std::filesystem::path& journal, std::string_view kind, std::uint64_t number);

// The meeting ids the folder's journal files are named after (valid UTF-8
// names ending ".journal" whose stem is a meeting id), in listing order;
// other entries are skipped, a listing error is returned.
Result<std::vector<std::string>> list_journal_meeting_ids(const std::filesystem::path& folder);

// A random unsigned 64-bit number for a temporary name.
std::uint64_t random_temporary_number();

}  // namespace briva::history
