#pragma once
// The updater: reads the manifest at the configured endpoint, downloads the
// offered package with progress and verifies its minisign signature against
// the configured key, then installs it (package_install.hpp). Every step is
// blocking: run them on the blocking pool.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_get.hpp"
#include "update/minisign.hpp"
#include "update/package_install.hpp"
#include "update/semver.hpp"

namespace briva::update {

struct UpdaterSettings {
  std::string endpoint;    // the manifest's URL
  std::string public_key;  // see parse_minisign_public_key
  std::string current_version;
  std::string platform;  // manifest key of this machine, "linux-x64"
  std::filesystem::path data_dir;
  std::string program_name = "briva-assistant";
  net::HttpGetSettings http;
};

struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
};

struct VerifiedPackage {
  std::string version;
  std::string bytes;
};

// http or https; plain http only to this machine (127.0.0.0/8, ::1,
// "localhost").
Status check_update_url(std::string_view url);

class Updater {
 public:
  // Fails on a missing or malformed endpoint, key or running version.
  static Result<Updater> create(UpdaterSettings settings);

  // The newer version the manifest offers for this platform, or nothing when
  // the manifest's version is not newer than the running one.
  Result<std::optional<AvailableUpdate>> check(const net::StopRequested& stop) const;

  // The package, once its signature holds: made with the configured key and
  // carrying the offered version in its trusted comment.
  Result<VerifiedPackage> download(const AvailableUpdate& update, const net::BlockCallback& on_block,
                                   const net::StopRequested& stop) const;

  Result<InstalledPackage> install(const VerifiedPackage& package) const;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater(UpdaterSettings settings, MinisignPublicKey key, SemVer current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  SemVer current_;
};

}  // namespace briva::update
