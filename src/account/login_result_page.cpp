/*
 * Builds the HTML page that ends a browser sign-in and decides which of its two forms a request
 * gets. login_page_for_request judges the request's path and query, and render_login_result_page
 * then fills the template's placeholders for that outcome. Translated texts are HTML-escaped
 * before they go in. The finished page tries to close its own tab after 700 ms.
 */
#include "account/login_result_page.hpp"

#include "account/oauth_redirect.hpp"
#include "settings/native_localization.hpp"

namespace briva::account {

namespace {

// The mark inside the round icon comes in for "__MARK__" before the
// placeholders are filled, so no translated text can inject one.
constexpr std::string_view kPageTemplate =
    R"(<!doctype html><html lang="__LANG__"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><title>__TITLE__</title><style>)"
    R"(body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;background:#fafafa;color:color-mix(in srgb,#050a0f 62%,#fafafa)})"
    R"(.card{max-width:440px;padding:40px 32px;text-align:center})"
    R"(.icon{width:64px;height:64px;border-radius:50%;background:__COLOUR__;margin:0 auto 22px;display:flex;align-items:center;justify-content:center})"
    R"(h1{font-size:21px;font-weight:600;color:#050a0f;margin:0 0 10px}p{font-size:14px;line-height:1.55;color:color-mix(in srgb,#050a0f 55%,#fafafa);margin:0})"
    R"(</style></head><body><div class="card"><div class="icon"><svg width="32" height="32" viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"><path d="__MARK__"/></svg></div>)"
    R"(<h1>__HEADING__</h1><p>__RETURN__</p></div><script>setTimeout(function(){try{window.close()}catch(e){}},700)</script></body></html>)";

// The search goes on behind the inserted value, so a value that contains its own placeholder
// cannot loop for ever. With a match at 10 and a value of 2 characters, the next search starts at
// 12.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string render_login_result_page(std::string_view locale, LoginPageKind kind) {
  const bool signed_in = kind == LoginPageKind::SignedIn;
  // Resolved once, so the page's lang attribute and its three translated texts use the same
  // locale.
  const auto lang = settings::native_catalog_locale(locale);
  std::string page(kPageTemplate);
  // Blue with a tick for a sign-in, red with a cross for a failure.
  replace_all(page, "__COLOUR__", signed_in ? "#0247b9" : "#b42318");
  replace_all(page, "__MARK__", signed_in ? "M5 13l4 4L19 7" : "M6 6l12 12M18 6L6 18");
  replace_all(page, "__LANG__", lang);
  replace_all(page, "__TITLE__", html_escape(settings::translate_native_text(lang, "Brivaneth")));
  replace_all(page, "__HEADING__", html_escape(settings::translate_native_text(lang, signed_in ? kSignedInHeading : kSignInFailedHeading)));
  replace_all(page, "__RETURN__", html_escape(settings::translate_native_text(lang, signed_in ? kSignedInReturn : kSignInFailedReturn)));
  return page;
}

LoginPageKind login_page_for_request(std::string_view target, std::string_view expected_state) {
  const auto question = target.find('?');
  // Without a "?" the position is npos and substr gives the whole target. "/callback?code=a" has
  // the path "/callback" and goes on to the query check; "/callback/" differs from it and fails at
  // once.
  if (target.substr(0, question) != "/callback") return LoginPageKind::Failed;
  // A bare "/callback" is parsed as an empty query, since npos + 1 would wrap to 0 and hand over
  // the path.
  const auto query = parse_callback_query(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
  return callback_code(query, expected_state) ? LoginPageKind::SignedIn : LoginPageKind::Failed;
}

}  // namespace briva::account
