/*
 * Stores the session as numbered parts plus a counter, and puts the in-memory cache in front of
 * them. Functions that take a CredentialStore work on the entries alone, without locks or caches;
 * those that take an AuthRuntime build on them. A save moves the counter to "0", writes the parts
 * and then sets the real count, so a reader accepts only a finished set.
 */
#include "account/token_store.hpp"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/utf8_text.hpp"

namespace briva::account {

namespace {

using platform::CredentialEntry;
using platform::CredentialStore;

// Omits the separator while the output is empty, which suits the failure texts here, as each has a
// prefix.
std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

}  // namespace

std::string token_part_account(std::size_t index) { return fmt::format("{}-{}", kTokenCounterAccount, index); }

std::optional<std::uint64_t> parse_token_counter(std::string_view text) {
  auto trimmed = trim_white_space(utf8_lossy(text));
  std::string_view digits(trimmed);
  // from_chars does not accept a leading "+", so it is taken off first: "+3" gives 3, and "+"
  // alone gives none.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be digits: "3x" stops early and a value above 64 bits reports an error,
  // and both give none.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Result<std::optional<TokenBundle>> read_stored_bundle(CredentialStore& store) {
  auto counter_entry = store.open(kTokenService, kTokenCounterAccount);
  if (!counter_entry) return err("хранилище ключей: " + counter_entry.error().text);
  auto counter = counter_entry.value()->get_password();
  if (!counter) {
    // Only a missing entry means signed out; other store failures are returned as errors, so a
    // store that cannot be read is not mistaken for an absent session.
    if (counter.error().no_entry()) return std::optional<TokenBundle>();
    return err("чтение сессии: " + counter.error().text);
  }
  const auto count = parse_token_counter(counter.value());
  // The limit also bounds the loop below when the counter is damaged. A counter of "0" passes, but
  // leaves the JSON empty, which does not parse and so reads as none.
  if (!count || *count > kMaxTokenParts) return std::optional<TokenBundle>();

  std::string json;
  for (std::size_t i = 0; i < *count; ++i) {
    auto entry = store.open(kTokenService, token_part_account(i));
    if (!entry) return err(fmt::format("хранилище ключей (часть {}): {}", i, entry.error().text));
    auto part = entry.value()->get_password();
    if (!part) {
      if (part.error().no_entry()) return std::optional<TokenBundle>();
      return err(fmt::format("чтение сессии (часть {}): {}", i, part.error().text));
    }
    json += part.value();
  }
  return parse_stored_bundle(json);
}

Status write_stored_bundle(CredentialStore& store, const TokenBundle& bundle) {
  auto json = stored_bundle_json(bundle);
  if (!json) return err("сериализация токенов: " + json.error());
  // A JSON text of 2,500 scalars gives parts of 1,000, 1,000 and 500 and a counter of "3". The
  // size check comes before the first write, so a bundle that is too large leaves the stored one
  // as it was.
  const auto chunks = split_by_scalars(*json, kTokenPartScalars);
  if (chunks.size() > kMaxTokenParts)
    return err(fmt::format("токен слишком большой: {} частей > лимит {}", chunks.size(), kMaxTokenParts));

  auto write_counter = [&](const std::string& value) -> Status {
    auto counter = store.open(kTokenService, kTokenCounterAccount);
    if (!counter) return err("хранилище ключей: " + counter.error().text);
    if (auto done = counter.value()->set_password(value); !done) return err("не удалось сохранить вход: " + done.error().text);
    return {};
  };

  // Without this, replacing three parts with two and stopping after the first would leave a
  // counter of "3" over one new and two old parts.
  if (auto zero = write_counter("0"); !zero) return zero;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto entry = store.open(kTokenService, token_part_account(i));
    if (!entry) return err(fmt::format("хранилище ключей (часть {}): {}", i, entry.error().text));
    if (auto done = entry.value()->set_password(chunks[i]); !done)
      return err(fmt::format("не удалось сохранить вход (часть {}): {}", i, done.error().text));
  }
  // Written last, as this is what makes the new parts readable.
  if (auto counted = write_counter(std::to_string(chunks.size())); !counted) return counted;

  // Parts of a longer earlier bundle; they end at the first gap.
  for (std::size_t i = chunks.size(); i < kMaxTokenParts; ++i) {
    // Failures here do not fail the save, since the new session is complete and parts past the
    // counter are not read. Going from five parts to two removes 2, 3 and 4 and ends at 5, which
    // has no entry.
    auto entry = store.open(kTokenService, token_part_account(i));
    if (!entry) break;
    auto removed = entry.value()->delete_credential();
    if (!removed && removed.error().no_entry()) break;
  }
  return {};
}

// Collects failures and carries on, so one stubborn part does not keep the others in place. A
// missing entry counts as removed, so erasing an already empty store succeeds.
Status erase_stored_bundle(CredentialStore& store) {
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < kMaxTokenParts; ++i) {
    auto entry = store.open(kTokenService, token_part_account(i));
    if (!entry) continue;
    auto removed = entry.value()->delete_credential();
    // A gap does not end the sweep: parts above it would stay behind.
    if (!removed && !removed.error().no_entry()) failures.push_back(fmt::format("часть {}: {}", i, removed.error().text));
  }
  auto counter = store.open(kTokenService, kTokenCounterAccount);
  if (!counter) return err("хранилище ключей: " + counter.error().text);
  auto removed = counter.value()->delete_credential();
  if (!removed && !removed.error().no_entry()) failures.push_back("счётчик: " + removed.error().text);
  if (!failures.empty()) return err("выход из сессии не завершён: " + join(failures, "; "));
  return {};
}

Result<std::optional<TokenBundle>> load_token_bundle(AuthRuntime& runtime) {
  if (auto cached = runtime.cached_bundle()) return std::optional<TokenBundle>(std::move(cached));
  auto stored = read_stored_bundle(*runtime.deps.credentials);
  // Only a bundle that was found is cached; after none or an error the next call reads the store
  // again.
  if (stored && stored.value()) runtime.set_cached_bundle(stored.value());
  return stored;
}

Status save_token_bundle(AuthRuntime& runtime, const TokenBundle& bundle) { return write_stored_bundle(*runtime.deps.credentials, bundle); }

// The caches go first, so the cached copy is dropped even when erasing the store fails. The claims
// lock is released before token_store_write_lock is taken, so this function does not hold the two
// together. Unlike save_token_bundle, it takes the write lock itself.
Status clear_stored_session(AuthRuntime& runtime) {
  runtime.set_cached_bundle(std::nullopt);
  {
    auto claims = runtime.lock_user_claims_cache();
    runtime.user_claims_cache.reset();
  }
  std::lock_guard write(runtime.token_store_write_lock);
  return erase_stored_bundle(*runtime.deps.credentials);
}

}  // namespace briva::account
