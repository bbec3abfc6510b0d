#pragma once
// Owners and their journal keys. An owner is the signed-in account's `sub`;
// on disk and in the credential store it appears only as its hash. Each
// owner has one random 32-byte key in the credential store (service
// "briva-assistant-meeting-recovery", account = owner hash), shared by all
// of that owner's journals and kept there in standard base64.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "history/recovery_journal_format.hpp"
#include "platform/credential_store.hpp"

namespace briva::history {

inline constexpr std::string_view kRecoveryKeyService = "briva-assistant-meeting-recovery";

// SHA-256 of the owner id's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string recovery_owner_hash(std::string_view owner_id);

// Reads the owner's key, or creates and stores one when there is none.
// Errors: the decoder's, "invalid recovery key size", "recovery key
// generation failed", the store's own text for a failed store, "recovery
// key store unavailable: {}" for any other store failure.
Result<RecoveryKey> obtain_recovery_key(platform::CredentialStore& store, std::string_view owner_hash);

}  // namespace briva::history
