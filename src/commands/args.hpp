#pragma once
// Reading command arguments by key, with the exact error texts the pages
// see. A missing key fails a required kind; a missing key or JSON null makes
// an optional kind absent; a value of the wrong type is a type error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/command_context.hpp"

namespace briva::commands {

using records::CommandContext;
using records::Json;
using records::JsonResult;

class ArgReader {
 public:
  // `payload` is null when the page sent a raw byte payload.
  ArgReader(std::string_view command, const Json* payload) : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_bool(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> opt_u32(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<Json> json(std::string_view key) const;
  Result<std::optional<Json>> opt_json(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
  // An object (optional record) or array of objects (list of records); the
  // body reads the fields.
  Result<std::optional<Json>> opt_record(std::string_view key) const;
  Result<std::optional<Json>> opt_record_list(std::string_view key) const;
  Result<Json> record_list(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {reason}"
  Error invalid(std::string_view key, std::string_view reason) const;

 private:
  // The value under the key; nullptr when missing. An error for byte payloads.
  Result<const Json*> find(std::string_view key) const;

  std::string_view command_;
  const Json* payload_;
};

}  // namespace briva::commands
