/*
 * Takes an update from manifest to installed package in steps that feed each other: check yields
 * an offer, download turns it into verified bytes, and install passes those bytes on. create
 * validates the settings first, so the later steps work with an already parsed key and running
 * version. The steps keep no progress in the object; the caller carries each result to the next.
 * check holds the package's URL to the same rule that create applies to the endpoint.
 */
#include "update/updater.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "update/manifest.hpp"

namespace briva::update {

namespace {

bool loopback_host(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return (url.host_ipv4_address().to_uint() >> 24) == 127;
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: {
      std::string host = url.host();
      std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return host == "localhost";
    }
    default:
      return false;
  }
}

}  // namespace

Status check_update_url(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return err(fmt::format("\"{}\" is not a URL", url));
  const auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
    return err(fmt::format("\"{}\" is neither http nor https", url));
  if (!parsed->has_authority() || parsed->host().empty()) return err(fmt::format("\"{}\" names no host", url));
  // Boost.URL 1.81 ends an IPv4 host early and takes the rest as the path
  // ("http://127.0.0.1.example.com/" reads as host 127.0.0.1), while libcurl
  // would ask for the whole name. A path must begin with "/".
  if (const auto path = parsed->encoded_path(); !path.empty() && path.front() != '/')
    return err(fmt::format("\"{}\" is not a URL", url));
  if (scheme == boost::urls::scheme::http && !loopback_host(*parsed))
    return err(fmt::format("\"{}\" uses plain http to another machine", url));
  return {};
}

Result<Updater> Updater::create(UpdaterSettings settings) {
  // Tested before parsing, so an unconfigured endpoint gets its own message rather than "is not a
  // URL".
  if (settings.endpoint.empty()) return err("no update endpoint configured");
  if (auto ok = check_update_url(settings.endpoint); !ok) return err(fmt::format("update endpoint: {}", ok.error()));
  auto key = parse_minisign_public_key(settings.public_key);
  if (!key) return err(key.error());
  auto current = parse_semver(settings.current_version);
  if (!current) return err(fmt::format("the running version \"{}\" is not a semantic version", settings.current_version));
  if (settings.data_dir.empty()) return err("no data folder to install into");
  return Updater(std::move(settings), *key, std::move(*current));
}

Result<std::optional<AvailableUpdate>> Updater::check(const net::StopRequested& stop) const {
  constexpr std::string_view kFetch = "could not fetch the update manifest";
  auto fetched = net::http_get(settings_.endpoint, settings_.http, net::BlockCallback{}, stop);
  if (!fetched) return err(fmt::format("{} → {}", kFetch, fetched.error()));
  if (fetched->status < 200 || fetched->status > 299)
    return err(fmt::format("{} → the server answered with status {}", kFetch, fetched->status));
  auto manifest = parse_update_manifest(fetched->body);
  if (!manifest) return err(fmt::format("invalid update manifest → {}", manifest.error()));
  // Runs before the platform lookup: with 1.2.0 running, a manifest at 1.2.0 that lacks this
  // platform is simply no update, while one at 1.3.0 that lacks it is an error. The dereference
  // relies on parse_update_manifest accepting only versions that parse_semver accepts.
  if (compare_semver(*parse_semver(manifest->version), current_) <= 0) return std::optional<AvailableUpdate>();
  auto package = manifest->platforms.find(settings_.platform);
  if (package == manifest->platforms.end())
    return err(fmt::format("the update manifest offers {} but no package for {}", manifest->version, settings_.platform));
  if (auto ok = check_update_url(package->second.url); !ok) return err(fmt::format("invalid update manifest → {}", ok.error()));
  return std::optional<AvailableUpdate>(
      AvailableUpdate{manifest->version, package->second.url, package->second.signature, manifest->notes});
}

Result<VerifiedPackage> Updater::download(const AvailableUpdate& update, const net::BlockCallback& on_block,
                                          const net::StopRequested& stop) const {
  // The signature is read first: a package without a usable one is never
  // fetched.
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return err(signature.error());
  auto fetched = net::http_get(update.url, settings_.http, on_block, stop);
  if (!fetched) return err(fetched.error());
  if (fetched->status < 200 || fetched->status > 299)
    return err(fmt::format("Download request failed with status: {}", fetched->status));
  // Covers the whole body in memory, so the caller gets either the complete verified bytes or an
  // error, never a part.
  if (auto verified = verify_minisign(key_, *signature, fetched->body); !verified) return err(verified.error());
  // The version is signed too, so an older package cannot be offered as
  // this one.
  auto signed_version = trusted_comment_version(signature->trusted_comment);
  if (!signed_version) return err(signed_version.error());
  // Compared as text, not by version precedence: "1.3.0+a" does not match "1.3.0".
  if (*signed_version != update.version)
    return err(fmt::format("the package is signed as version {}, not {}", *signed_version, update.version));
  return VerifiedPackage{update.version, std::move(fetched->body)};
}

Result<InstalledPackage> Updater::install(const VerifiedPackage& package) const {
  // Installs the bytes as given without verifying them again, so `package` must be one that
  // download returned.
  return install_package(package.bytes, package.version, settings_.data_dir, settings_.program_name);
}

}  // namespace briva::update
