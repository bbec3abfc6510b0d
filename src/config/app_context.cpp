/*
 * Assembles the fixed record the shell starts from: identity, security policy, one window, plugin
 * settings and the page callback. `app_context` is the entry point and fills the record from the
 * constants, `main_window_entry` and `shell_open_pattern`. Host names go through `escape_host`
 * before they enter the URL pattern.
 */
#include "config/app_context.hpp"

#include <fmt/format.h>

#include "config/deployment_settings.hpp"

namespace briva::config {

namespace {
// Dots in host names match only dots.
std::string escape_host(std::string_view host) {
  std::string out;
  for (char c : host) {
    // "a.b" becomes "a\.b"; unescaped, the pattern would also admit "axb". Dots are the only
    // characters escaped, so a host with another regex metacharacter would need more here.
    if (c == '.') out += "\\.";
    else out.push_back(c);
  }
  return out;
}
}  // namespace

shell::WindowConfig main_window_entry() {
  shell::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 560;
  w.height = 400;
  w.min_width = 560;
  w.min_height = 400;
  // Equal minimum and maximum pin the width at 560; the height has only a lower bound.
  w.max_width = 560;
  w.visible = false;
  w.focus = false;
  w.focusable = true;
  w.decorations = false;
  w.transparent = true;
  w.shadow = false;
  w.always_on_top = true;
  w.content_protected = true;
  w.resizable = false;
  w.maximizable = false;
  w.minimizable = true;
  w.closable = true;
  w.drag_drop_enabled = false;
  return w;
}

std::string shell_open_pattern() {
  const auto site = escape_host(kWebsiteHost);
  const auto signin = escape_host(kSignInHost);
  const auto webmail = escape_host(kWebmailHost);
  const auto messenger = escape_host(kMessengerHost);
  const auto second = escape_host(kSecondMessengerHost);
  const auto social = escape_host(kSocialHost);
  // The outer group makes `^` and `$` hold for each alternative. After a site, sign-in or webmail
  // host only "/" or the end may follow, so a longer host that merely begins with one of them does
  // not match.
  return fmt::format(
      "^(?:https://(?:{}|{})(?:/.*)?|https://{}(?:/.*)?|https://{}/{}|https://{}/\\+{}|https://{}/{}|mailto:[^\\s<>\"]+)$",
      site, signin, webmail, messenger, kSupportPhone, second, kSupportPhone, social, escape_host(kSocialAccount));
}

shell::Context app_context(std::function<shell::PageResponse(const shell::PageRequest&)> pages) {
  shell::Context context;
  context.product_name = std::string(kProductName);
  context.identifier = std::string(kIdentifier);
  context.version = std::string(kVersion);
  context.security_policy = std::string(kSecurityPolicy);
  context.windows.push_back(main_window_entry());
  context.plugins["shell"] = {{"open", shell_open_pattern()}};
  context.plugins["updater"] = {{"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
                                {"pubkey", std::string(kUpdatePubkey)}};
  context.pages = std::move(pages);
  return context;
}

}  // namespace briva::config
