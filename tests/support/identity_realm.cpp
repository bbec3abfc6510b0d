/*
 * Starts a Node script as a child process and talks to it over loopback HTTP. The constructor
 * blocks until the child prints one JSON line, and the port and both base addresses come from that
 * line, so the other methods have nothing to do but build requests from them. Control calls go to
 * /__control/ routes below website_base() and throw unless the expected status comes back, while
 * refresh() hands its reply over unchecked.
 */
#include "support/identity_realm.hpp"

#include <cstdlib>
#include <stdexcept>

#include "support/test_paths.hpp"

namespace briva::test {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("IdentityRealm: " + what); }

// Keeps letters, digits and - _ . ~ and turns each other byte into % and two hex digits: "a+b"
// becomes "a%2Bb". Left bare, a plus would be read as a space in form data and an ampersand would
// start a new field.
std::string form_escape(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative from 0x80 up, and the shift below would then index outside
    // kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4U];
      out += kHex[byte & 0x0FU];
    }
  }
  return out;
}

// A request that got no answer has status 0, so it fails here too.
void expect_status(const HttpReply& reply, long status, const std::string& what) {
  if (reply.status != status) fail(what + " answered " + std::to_string(reply.status) + ": " + reply.body);
}

}  // namespace

IdentityRealm::IdentityRealm() {
  const char* path = std::getenv("PATH");
  // This map is the child's whole environment, not an addition to ours. PATH has to be in it,
  // since env looks node up there.
  std::map<std::string, std::string> env{{"PATH", path ? path : "/usr/bin:/bin"}};
  if (const char* home = std::getenv("HOME")) env["HOME"] = home;
  process_ = std::make_unique<ProgramProcess>("/usr/bin/env",
                                              std::vector<std::string>{"env", "node", source_dir() + "/local-stack/identity-realm.mjs",
                                                                       "--ignore-stdin"},
                                              env);
  // Earlier output lines that don't begin with a brace are dropped. No line means the time ran out
  // or stdout closed, and the child's stderr then goes into the message.
  auto line = process_->wait_for_line("{", std::chrono::seconds(20));
  if (!line) fail("did not report its port: " + process_->errors());
  // Bad JSON, a missing key and a wrong type all end in the catch below. When the constructor
  // throws, process_ is already built, so its destructor still ends the child.
  try {
    const auto ready = nlohmann::json::parse(*line);
    port_ = ready.at("port").get<std::uint16_t>();
    issuer_ = ready.at("issuer").get<std::string>();
    oidc_base_ = ready.at("oidc_base").get<std::string>();
  } catch (const nlohmann::json::exception& error) {
    fail(std::string("unreadable ready line: ") + error.what());
  }
}

IdentityRealm::~IdentityRealm() = default;

std::string IdentityRealm::website_base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void IdentityRealm::login_as(const std::string& account) {
  nlohmann::json body = {{"account", account}};
  expect_status(http_request("POST", website_base() + "/__control/login-as", body.dump()), 204, "login-as");
}

void IdentityRealm::deny_logins() {
  expect_status(http_request("POST", website_base() + "/__control/login-as", R"({"deny":true})"), 204, "login-as");
}

void IdentityRealm::reset() { expect_status(http_request("POST", website_base() + "/__control/reset"), 204, "reset"); }

nlohmann::json IdentityRealm::requests(const std::string& path) const {
  std::string url = website_base() + "/__control/requests";
  if (!path.empty()) url += "?path=" + form_escape(path);
  auto reply = http_request("GET", url);
  expect_status(reply, 200, "requests");
  return nlohmann::json::parse(reply.body);
}

// The status isn't checked, so a test can look at a refused refresh as well as a granted one.
HttpReply IdentityRealm::refresh(const std::string& refresh_token) const {
  return http_request("POST", oidc_base_ + "/token",
                      "grant_type=refresh_token&client_id=briva-assistant-desktop&refresh_token=" + form_escape(refresh_token),
                      {"Content-Type: application/x-www-form-urlencoded"});
}

}  // namespace briva::test
