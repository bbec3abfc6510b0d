/*
 * Looks a key up in a JSON payload and converts its value to the wanted type, or returns an error
 * text that names the key and the command. The public readers share one path: find fetches the
 * value, one of two macros settles a missing key or null, and the reader then checks the type
 * before it converts. Lists are accepted or refused as a whole.
 */
#include "commands/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/json_describe.hpp"

namespace briva::commands {

namespace {
std::string type_error(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}
}  // namespace

// Adds the outer sentence, so callers pass the bare cause, as type_error or unsigned_value give
// it; an already wrapped text would be nested.
Error ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return err(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Success has two forms: a pointer to the value, or nullptr when the key is missing. The pointer
// leads into the caller's payload, which must outlive its use.
Result<const Json*> ArgReader::find(std::string_view key) const {
  if (payload_ == nullptr)
    return invalid(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  if (!payload_->is_object()) return invalid(key, type_error(*payload_, "a map"));
  auto it = payload_->find(key);
  if (it == payload_->end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

// Expands inside a reader and returns from it on failure. Past this point `**found` is the JSON
// value; a JSON null still gets through, and the type check that follows refuses it, except in
// json, which has none.
#define BRIVA_FIND_REQUIRED(found, key)                                                                       \
  auto found = find(key);                                                                                     \
  if (!found) return Error{found.error()};                                                                    \
  if (*found == nullptr) return invalid(key, fmt::format("command {} missing required key {}", command_, key));

// The empty optional is a success, not an error, and it ends the reader early, so past this point
// `**found` is never null.
#define BRIVA_FIND_OPTIONAL(found, key)                   \
  auto found = find(key);                                 \
  if (!found) return Error{found.error()};                \
  if (*found == nullptr || (*found)->is_null()) return {std::nullopt};

Result<std::string> ArgReader::text(std::string_view key) const {
  BRIVA_FIND_REQUIRED(found, key)
  if (!(*found)->is_string()) return invalid(key, type_error(**found, "a string"));
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> ArgReader::opt_text(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  if (!(*found)->is_string()) return invalid(key, type_error(**found, "a string"));
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  BRIVA_FIND_REQUIRED(found, key)
  if (!(*found)->is_boolean()) return invalid(key, type_error(**found, "a boolean"));
  return (*found)->get<bool>();
}

Result<std::optional<bool>> ArgReader::opt_bool(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  if (!(*found)->is_boolean()) return invalid(key, type_error(**found, "a boolean"));
  return std::optional<bool>((*found)->get<bool>());
}

namespace {
// Integer kinds accept JSON integers only: 1.0 and 1.5 are type errors.
Result<std::uint64_t> unsigned_value(const Json& value, std::uint64_t max, std::string_view name) {
  // For u32 the largest value let through is 4294967295; 4294967296 gives "invalid value: integer
  // `4294967296`, expected u32".
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > max) return err(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    return v;
  }
  // Reached by integers stored as signed. The sign is tested before the cast, because -1 cast to
  // 64 unsigned bits would become 18446744073709551615 and pass as a u64.
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return err(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    if (static_cast<std::uint64_t>(v) > max) return err(fmt::format("invalid value: integer `{}`, expected {}", v, name));
    return static_cast<std::uint64_t>(v);
  }
  return err(type_error(value, name));
}
}  // namespace

Result<std::uint32_t> ArgReader::u32(std::string_view key) const {
  BRIVA_FIND_REQUIRED(found, key)
  auto v = unsigned_value(**found, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return invalid(key, v.error());
  // The cast loses nothing, as unsigned_value has already refused what does not fit 32 bits.
  return static_cast<std::uint32_t>(*v);
}

Result<std::optional<std::uint32_t>> ArgReader::opt_u32(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  auto v = unsigned_value(**found, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!v) return invalid(key, v.error());
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v));
}

Result<std::uint64_t> ArgReader::u64(std::string_view key) const {
  BRIVA_FIND_REQUIRED(found, key)
  auto v = unsigned_value(**found, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!v) return invalid(key, v.error());
  return *v;
}

Result<std::optional<std::uint64_t>> ArgReader::opt_u64(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  auto v = unsigned_value(**found, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!v) return invalid(key, v.error());
  return std::optional<std::uint64_t>(*v);
}

Result<double> ArgReader::number(std::string_view key) const {
  // Integers are accepted as well: 3 is read as 3.0.
  BRIVA_FIND_REQUIRED(found, key)
  if (!(*found)->is_number()) return invalid(key, type_error(**found, "f64"));
  return (*found)->get<double>();
}

Result<Json> ArgReader::json(std::string_view key) const {
  // Null counts as a value here, whereas opt_json turns it into an absent one.
  BRIVA_FIND_REQUIRED(found, key)
  return **found;
}

Result<std::optional<Json>> ArgReader::opt_json(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  return std::optional<Json>(**found);
}

Result<std::optional<std::vector<std::string>>> ArgReader::opt_text_list(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  if (!(*found)->is_array()) return invalid(key, type_error(**found, "a sequence"));
  std::vector<std::string> out;
  // An empty array gives a present, empty list, which differs from an absent one. One item that is
  // not a string fails the whole call.
  for (const auto& item : **found) {
    if (!item.is_string()) return invalid(key, type_error(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

Result<std::optional<Json>> ArgReader::opt_record(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  if (!(*found)->is_object()) return invalid(key, type_error(**found, "a map"));
  return std::optional<Json>(**found);
}

// Checks that the items are objects but hands the array on as it came, so the fields inside are
// still unchecked.
Result<std::optional<Json>> ArgReader::opt_record_list(std::string_view key) const {
  BRIVA_FIND_OPTIONAL(found, key)
  if (!(*found)->is_array()) return invalid(key, type_error(**found, "a sequence"));
  for (const auto& item : **found)
    if (!item.is_object()) return invalid(key, type_error(item, "a map"));
  return std::optional<Json>(**found);
}

Result<Json> ArgReader::record_list(std::string_view key) const {
  BRIVA_FIND_REQUIRED(found, key)
  if (!(*found)->is_array()) return invalid(key, type_error(**found, "a sequence"));
  for (const auto& item : **found)
    if (!item.is_object()) return invalid(key, type_error(item, "a map"));
  return **found;
}

#undef BRIVA_FIND_REQUIRED
#undef BRIVA_FIND_OPTIONAL

}  // namespace briva::commands
