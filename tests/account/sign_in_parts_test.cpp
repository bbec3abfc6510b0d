// The pure parts of the browser sign-in: PKCE values, the browser URLs, the
// redirect checks and the callback query, and the result page.
#include <gtest/gtest.h>

#include <set>

#include "account/login_result_page.hpp"
#include "account/oauth_redirect.hpp"
#include "account/pkce.hpp"

namespace briva::account {
namespace {

// S256 is the SHA-256 of the verifier in base64url without padding: 32 bytes are 256 bits, which
// take 43 characters of 6 bits.
TEST(Pkce, ChallengeMatchesTheRfc7636Vector) {
  EXPECT_EQ(code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, VerifiersUseTheWholeUnreservedAlphabetAndStatesAre43Characters) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::set<char> seen;
  std::set<std::string> distinct;
  for (int i = 0; i < 200; ++i) {
    auto verifier = make_code_verifier();
    ASSERT_TRUE(verifier.ok());
    // RFC 7636 allows verifiers of 43 to 128 characters, so 96 lies inside the range.
    ASSERT_EQ(verifier->size(), 96u);
    for (char c : *verifier) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << c;
      seen.insert(c);
    }
    distinct.insert(*verifier);
    EXPECT_EQ(code_challenge_s256(*verifier).size(), 43u);
  }
  // 19,200 draws from 66 characters: a character never drawn means a biased generator.
  EXPECT_EQ(seen.size(), alphabet.size());
  EXPECT_EQ(distinct.size(), 200u);

  auto state = make_oauth_state();
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->size(), 43u);
  // The state uses the base64url alphabet, without the '.' and '~' that a verifier may contain, so
  // it needs no escaping in a query.
  EXPECT_EQ(state->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(*state, *make_oauth_state());
}

TEST(BrowserUrls, EncodingAndLocales) {
  // Form encoding: a space becomes '+', hex digits are lower case, and é is escaped as its two
  // UTF-8 bytes, c3 and a9. The marks ~ . _ - pass unchanged.
  EXPECT_EQ(url_encode_component("a b:/?&=é~._-"), "a+b%3a%2f%3f%26%3d%c3%a9~._-");
  EXPECT_EQ(html_escape(R"(<a href="x">'&'</a>)"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");

  // Locales match by exact spelling. "pt-br" and "EN" are not corrected to a known form but fall
  // back to "en", as an unsupported or empty locale does.
  const std::vector<std::pair<std::optional<std::string>, std::string>> locales = {
      {std::nullopt, "en"}, {"ru", "ru"}, {"pt-BR", "pt-BR"}, {"pt-br", "en"}, {"uk", "en"}, {"", "en"}, {"ko", "ko"}, {"EN", "en"}};
  for (const auto& [given, expected] : locales) EXPECT_EQ(normalize_ui_locale(given), expected) << given.value_or("<none>");
}

TEST(BrowserUrls, GoldenUrlsOfBothModes) {
  // The same parts feed both URL builders, so the two expected strings differ only in what each
  // mode adds or leaves out.
  const BrowserUrlParts parts{redirect_uri_for(54321), "STATE-_x", "CHALLENGE", "pt-BR"};
  EXPECT_EQ(parts.redirect_uri, "http://127.0.0.1:54321/callback");
  EXPECT_EQ(sign_in_browser_url("https://site.example", parts),
            "https://site.example/login?desktop=1&redirect_uri=http%3a%2f%2f127.0.0.1%3a54321%2fcallback&state=STATE-_x"
            "&code_challenge=CHALLENGE&code_challenge_method=S256&ui_locale=pt-BR");
  // max_age=0 and prompt=login are the OpenID Connect parameters that ask for a new login even if
  // the browser still has a session. The locale goes in ui_locales here, but in ui_locale for the
  // web site.
  EXPECT_EQ(reauthentication_browser_url("https://id.example/realms/brivaneth/protocol/openid-connect", parts),
            "https://id.example/realms/brivaneth/protocol/openid-connect/auth?client_id=briva-assistant-desktop"
            "&redirect_uri=http%3a%2f%2f127.0.0.1%3a54321%2fcallback&response_type=code&scope=openid+offline_access&state=STATE-_x"
            "&code_challenge=CHALLENGE&code_challenge_method=S256&max_age=0&prompt=login&ui_locales=pt-BR");
}

TEST(RedirectCheck, OnlyTheArmedCallbackPasses) {
  struct Case {
    std::string url;
    bool accepted;
  };
  // Scheme, host, port and path must match exactly, and a user name or fragment is refused.
  // "/x/../callback" fails although it would resolve to "/callback", so the path is compared as it
  // was written.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5000/callback?code=a&state=b", true},
      {"http://127.0.0.1:5000/callback", true},
      {"http://@127.0.0.1:5000/callback", true},  // an empty user name
      {"http://localhost:5000/callback", false},
      {"http://127.0.0.1:5001/callback", false},
      {"http://127.0.0.1/callback", false},  // no explicit port
      {"http://127.0.0.1:5000/callback/", false},
      {"http://127.0.0.1:5000/x/../callback", false},
      {"http://127.0.0.1:5000/Callback", false},
      {"http://127.0.0.1:5000/callback#frag", false},
      {"http://user@127.0.0.1:5000/callback", false},
      {"http://user:pw@127.0.0.1:5000/callback", false},
      {"https://127.0.0.1:5000/callback", false},
      {"http://127.0.0.2:5000/callback", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_redirect_url(c.url);
    // Each URL in the table must parse, which proves that the refusals come from the check and not
    // from the parser.
    ASSERT_TRUE(parsed.ok()) << c.url << ": " << parsed.error();
    EXPECT_EQ(check_loopback_redirect(*parsed, 5000), c.accepted) << c.url;
  }
  EXPECT_FALSE(parse_redirect_url("not a url at all").ok());
}

TEST(CallbackQuery, DecodesLikeFormData) {
  struct Case {
    std::string query;
    CallbackQuery expected;
  };
  // Pairs are split at '&' and then at the first '=', so "k=a=b" keeps "a=b" as its value. Empty
  // pairs are skipped and the last duplicate wins. Decoding comes after the split, so %3d in a
  // value cannot start a new one. Broken escapes stay as they are, and each invalid UTF-8 byte
  // becomes U+FFFD.
  const std::vector<Case> cases = {
      {"", {}},
      {"state=A&state=B", {{"state", "B"}}},
      {"a=1&&state=x&", {{"a", "1"}, {"state", "x"}}},
      {"state=a+b", {{"state", "a b"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"%73tate=%41%2B%3d", {{"state", "A+="}}},
      {"bad=%zz%4&tail=%", {{"bad", "%zz%4"}, {"tail", "%"}}},
      {"e=%ff%fe", {{"e", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"name=%D0%90%D1%8F", {{"name", "Ая"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.query), c.expected) << c.query;
}

TEST(CallbackQuery, StateIsCheckedBeforeTheErrorAndTheErrorBeforeTheCode) {
  struct Case {
    std::string query;
    std::string outcome;  // the code, or the error text
  };
  // With a wrong state, even the error in the query is not reported, since the redirect may not
  // belong to this run. Once the state fits, an error outweighs a code that came with it. A
  // missing description reads "unknown error".
  const std::vector<Case> cases = {
      {"code=C&state=S", "C"},
      {"code=C", "state mismatch — possible CSRF"},
      {"code=C&state=s", "state mismatch — possible CSRF"},
      {"error=access_denied&state=wrong", "state mismatch — possible CSRF"},
      {"error=access_denied&code=C&state=S", "keycloak error: access_denied — unknown error"},
      {"error=access_denied&state=S", "keycloak error: access_denied — unknown error"},
      {"error=login_required&error_description=Sign+in+first&state=S", "keycloak error: login_required — Sign in first"},
      {"state=S", "no authorization code in redirect"},
  };
  for (const auto& c : cases) {
    auto code = callback_code(parse_callback_query(c.query), "S");
    EXPECT_EQ(code.ok() ? *code : code.error(), c.outcome) << c.query;
  }
  // A caller that wants a callback without a state refused must therefore pass a non-empty
  // expected state.
  EXPECT_EQ(callback_code(parse_callback_query("code=C"), "").value(), "C");  // a missing state compares as empty
}

TEST(ResultPage, FilledInTheChosenLanguageAndEscaped) {
  const auto page = render_login_result_page("de", LoginPageKind::SignedIn);
  // A placeholder left in the page would mean that the template and the code that fills it have
  // drifted apart.
  for (const char* placeholder : {"__LANG__", "__TITLE__", "__HEADING__", "__RETURN__", "__MARK__", "__COLOUR__"})
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  EXPECT_NE(page.find(R"(<html lang="de">)"), std::string::npos);
  EXPECT_NE(page.find("<title>Brivaneth</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Angemeldet</h1>"), std::string::npos);
  EXPECT_NE(page.find("Sie können diesen Tab schließen und zur Brivaneth-App zurückkehren."), std::string::npos);
  EXPECT_NE(page.find(R"(d="M5 13l4 4L19 7")"), std::string::npos);
  EXPECT_NE(page.find("setTimeout(function(){try{window.close()}catch(e){}},700)"), std::string::npos);

  // "pt-br" is not the exact "pt-BR", so both the language attribute and the texts fall back to
  // English.
  const auto failed = render_login_result_page("pt-br", LoginPageKind::Failed);
  EXPECT_NE(failed.find(R"(<html lang="en">)"), std::string::npos);
  EXPECT_NE(failed.find("<h1>Sign-in failed</h1>"), std::string::npos);
  EXPECT_EQ(failed.find("Signed in"), std::string::npos);
  EXPECT_EQ(failed.find("M5 13l4 4L19 7"), std::string::npos);
  EXPECT_NE(render_login_result_page("fr", LoginPageKind::Failed).find("Revenez à l’application"), std::string::npos);
  EXPECT_NE(render_login_result_page("ru", LoginPageKind::SignedIn).find("<h1>Вход выполнен</h1>"), std::string::npos);
}

TEST(ResultPage, OnlyAGoodLookingCallbackGetsTheSignedInPage) {
  struct Case {
    std::string target;
    LoginPageKind kind;
  };
  // The signed-in page needs the exact path, the run's state, a code and no error. "/callbackx"
  // shows that a path prefix is not enough. The choice rests on the request alone, so it says
  // nothing about whether the later exchange succeeds.
  const std::vector<Case> cases = {
      {"/callback?code=C&state=S", LoginPageKind::SignedIn},
      {"/callback?error=access_denied&state=S", LoginPageKind::Failed},
      {"/callback?error=access_denied&code=C&state=S", LoginPageKind::Failed},
      {"/callback?code=C", LoginPageKind::Failed},
      {"/callback?state=S", LoginPageKind::Failed},
      {"/callback?code=C&state=T", LoginPageKind::Failed},
      {"/favicon.ico", LoginPageKind::Failed},
      {"/callbackx?code=C&state=S", LoginPageKind::Failed},
  };
  for (const auto& c : cases) EXPECT_EQ(login_page_for_request(c.target, "S"), c.kind) << c.target;
}

}  // namespace
}  // namespace briva::account
