#pragma once
// The update manifest (format in docs/UPDATES.md): the newest version and,
// per platform, where its package is and the package's minisign signature.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace briva::update {

struct PlatformPackage {
  std::string url;
  std::string signature;  // the ".minisig" text or its base64
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage> platforms;  // "linux-x64" …
};

// Refuses anything but an object with a semantic "version" and a "platforms"
// object whose entries have text "url" and "signature". Unknown keys are
// ignored.
Result<UpdateManifest> parse_update_manifest(std::string_view text);

}  // namespace briva::update
