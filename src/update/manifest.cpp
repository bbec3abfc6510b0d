/*
 * Turns the text of an update manifest into an UpdateManifest, stopping at the first thing that is
 * wrong with a message that says what. The text passes a depth check and a parse, then the
 * version, the two optional texts and the platform table are checked in turn. URLs and signatures
 * are only copied as text; nothing is fetched or verified.
 */
#include "update/manifest.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_shape.hpp"
#include "update/semver.hpp"

namespace briva::update {

namespace {

// A missing key and a JSON null both give an empty optional, while a value of another type is an
// error rather than being treated as absent.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return err(fmt::format("\"{}\" is not text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  if (!json_depth_within(text)) return err("nested too deeply");
  // With exceptions switched off, a syntax error comes back as a discarded value, which the next
  // line tests.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return err("not JSON");
  if (!json.is_object()) return err("not a JSON object");
  UpdateManifest manifest;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return err("\"version\" is missing or not text");
  manifest.version = version->get<std::string>();
  // The parsed form is thrown away; the manifest keeps the version exactly as written.
  if (!parse_semver(manifest.version)) return err(fmt::format("\"{}\" is not a semantic version", manifest.version));
  auto notes = optional_text(json, "notes");
  if (!notes) return err(notes.error());
  manifest.notes = *notes;
  auto pub_date = optional_text(json, "pub_date");
  if (!pub_date) return err(pub_date.error());
  manifest.pub_date = *pub_date;
  auto platforms = json.find("platforms");
  if (platforms == json.end() || !platforms->is_object()) return err("\"platforms\" is missing or not an object");
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return err(fmt::format("platform \"{}\" is not an object", name));
    auto url = entry.find("url");
    auto signature = entry.find("signature");
    if (url == entry.end() || !url->is_string() || signature == entry.end() || !signature->is_string())
      return err(fmt::format("platform \"{}\" needs text \"url\" and \"signature\"", name));
    manifest.platforms[name] = PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
  }
  return manifest;
}

}  // namespace briva::update
