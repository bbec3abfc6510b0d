// The account-portal commands: the base URL, the allow-list, what the
// portal receives (only the bearer token, or nothing for catalogues), the
// avatar limits and the answer reading.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/commands.hpp"
#include "account/portal_avatar.hpp"
#include "account/portal_proxy.hpp"
#include "base/base64.hpp"
#include "proxy_world.hpp"

namespace briva::account {
namespace {

using shell::Json;
using testing::run_task;

// Only these headers reach the portal besides the transport's own.
void expect_only_bearer(const Json& request, bool bearer = true) {
  // A missing header reads as nullopt, so one comparison covers both cases: the exact token, or no
  // authorization header at all.
  EXPECT_EQ(testing::recorded_header(request, "authorization"), bearer ? std::optional<std::string>("Bearer access-user-1") : std::nullopt);
  for (const char* name : {"x-app-secret", "x-client-os", "x-client-arch", "x-app-version", "x-device-fingerprint", "x-client-session",
                           "idempotency-key", "user-agent"})
    EXPECT_FALSE(testing::recorded_header(request, name)) << name;
}

// Each case passes the environment value and the compiled default directly; the last check goes
// through the real variable.
TEST(PortalBase, EnvironmentValueIsTakenAsItStandsLessTrailingSlashes) {
  const std::string compiled = "https://portal.test";
  EXPECT_EQ(resolve_sp_api_base_url(std::nullopt, compiled), compiled);
  // A value of blanks, the no-break space included, counts as unset. The compiled default loses
  // its trailing slash as well.
  EXPECT_EQ(resolve_sp_api_base_url(std::string(" \t\u00a0"), compiled + "/"), compiled);
  EXPECT_EQ(resolve_sp_api_base_url(std::string(""), compiled), compiled);
  EXPECT_EQ(resolve_sp_api_base_url(std::string("http://127.0.0.1:9///"), compiled), "http://127.0.0.1:9");
  // Blanks around a real value are kept, and the final space keeps the slash before it from being
  // a trailing one.
  EXPECT_EQ(resolve_sp_api_base_url(std::string(" http://127.0.0.1:9/ "), compiled), " http://127.0.0.1:9/ ");
  // "///" is not blank, so it is taken and stripped to nothing; there is no fall back to the
  // default.
  EXPECT_EQ(resolve_sp_api_base_url(std::string("///"), compiled), "");

  ::setenv("BRIVA_SP_API_BASE", "http://127.0.0.1:7/base//", 1);
  // Only the slashes at the end go; the path part "/base" stays.
  EXPECT_EQ(sp_api_base_url(), "http://127.0.0.1:7/base");
  ::unsetenv("BRIVA_SP_API_BASE");
}

TEST(PortalBase, MethodsAreUpperCasedAndPathsComparedExactly) {
  EXPECT_EQ(upper_case_method("get"), "GET");
  EXPECT_EQ(upper_case_method("Put"), "PUT");
  // The letter outside ASCII must change too, which upper-casing byte by byte in UTF-8 would not
  // do.
  EXPECT_EQ(upper_case_method("pöst"), "PÖST");
  EXPECT_TRUE(find_portal_endpoint("GET", "/api/v1/orgs/me"));
  // Each of these four differs from a listed endpoint in one respect: trailing slash, letter case,
  // query string, method.
  EXPECT_FALSE(find_portal_endpoint("GET", "/api/v1/users/me/"));
  EXPECT_FALSE(find_portal_endpoint("GET", "/api/v1/Users/me"));
  EXPECT_FALSE(find_portal_endpoint("GET", "/api/v1/users/me?x=1"));
  EXPECT_FALSE(find_portal_endpoint("DELETE", "/api/v1/users/me"));
}

class PortalTest : public ::testing::Test {
 protected:
  PortalTest() { world_.sign_in(); }

  // The key is optional in the strict sense: nullopt means none was given, while an empty string
  // is a given key and is refused as such.
  records::JsonResult request(const std::string& method, const std::string& path, Json body = nullptr,
                               std::optional<std::string> key = std::nullopt, const std::string& window = "home") {
    return run_task(world_.app(), sp_api_request(world_.context(window), method, path, std::move(body), std::move(key)));
  }
  // The file name contains a space and quotes on purpose, so that the upload test can check how
  // they are written into the part's header.
  records::JsonResult upload(const std::string& mime, const std::string& data, const std::string& window = "home") {
    return run_task(world_.app(), sp_upload_avatar(world_.context(window), "me \"1\".png", mime, data));
  }

  testing::ProxyWorld world_;
};

TEST_F(PortalTest, AnAllowedRequestCarriesOnlyTheBearerToken) {
  // The method is given in lower case and recorded as "GET" below.
  auto profile = request("get", "/api/v1/users/me");
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile.value()["email"], "user@example.test");
  auto changed = request("PUT", "/api/v1/users/me", Json{{"name", "Ada"}});
  EXPECT_EQ(changed.value()["name"], "Ada");
  // The name comes from the PUT before, since this one sends nothing: the fake portal keeps the
  // profile between requests.
  EXPECT_EQ(request("put", "/api/v1/users/me").value()["name"], "Ada");  // a null body sends none

  const auto all = world_.backend.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(testing::request_lines(all), (std::vector<std::pair<std::string, std::string>>{
                                             {"GET", "/api/v1/users/me"}, {"PUT", "/api/v1/users/me"}, {"PUT", "/api/v1/users/me"}}));
  for (const auto& r : all) expect_only_bearer(r);
  EXPECT_EQ(all[1]["body"], R"({"name":"Ada"})");
  EXPECT_EQ(testing::recorded_header(all[1], "content-type"), "application/json");
  // A null body becomes an empty one without a content type, not the JSON text "null".
  EXPECT_EQ(all[2]["body"], "");
  EXPECT_FALSE(testing::recorded_header(all[2], "content-type"));
}

TEST_F(PortalTest, Refusals) {
  // The refusal names the upper-cased method and the path exactly as given, query string included.
  EXPECT_EQ(request("GET", "/api/v1/users/me/").error(), "path not allowed: GET /api/v1/users/me/");
  EXPECT_EQ(request("get", "/api/v1/Users/me").error(), "path not allowed: GET /api/v1/Users/me");
  EXPECT_EQ(request("GET", "/api/v1/users/me?a=1").error(), "path not allowed: GET /api/v1/users/me?a=1");
  EXPECT_EQ(request("delete", "/api/v1/users/me").error(), "path not allowed: DELETE /api/v1/users/me");
  EXPECT_EQ(request("GET", "/api/v1/users/me", nullptr, std::nullopt, "main").error(), "unauthorized: home window only");
  // This endpoint is allowed, so the empty key alone causes the refusal.
  EXPECT_EQ(request("GET", "/api/v1/users/me", nullptr, "").error(), "Idempotency-Key is not allowed for this endpoint");
  EXPECT_TRUE(world_.backend.requests().empty());

  // The key is refused before any token is looked for.
  testing::ProxyWorld signed_out;
  auto reply = run_task(signed_out.app(), sp_api_request(signed_out.context(), "GET", "/api/v1/users/me", nullptr, std::string("")));
  EXPECT_EQ(reply.error(), "Idempotency-Key is not allowed for this endpoint");
  // The same request without the key gets as far as the token check, which shows that the first
  // refusal came from the key.
  reply = run_task(signed_out.app(), sp_api_request(signed_out.context(), "GET", "/api/v1/users/me", nullptr, std::nullopt));
  EXPECT_EQ(reply.error(), "not authenticated");
}

TEST_F(PortalTest, AnswerReading) {
  EXPECT_EQ(request("POST", "/api/v1/auth/send-verification").value(), Json(nullptr));  // 204
  // Each script serves one request, so the answers below are used up in turn on the same path.
  world_.backend.script({{"path", "/api/v1/orgs/me"}, {"body", ""}, {"times", 1}});
  EXPECT_EQ(request("GET", "/api/v1/orgs/me").value(), Json(nullptr));
  world_.backend.script({{"path", "/api/v1/orgs/me"}, {"body", "<html>"}, {"times", 1}});
  EXPECT_EQ(request("GET", "/api/v1/orgs/me").error().rfind("parse JSON: ", 0), 0u);
  const std::string long_body(600, 'e');
  world_.backend.script({{"path", "/api/v1/orgs/me"}, {"status", 500}, {"body", long_body}, {"times", 1}});
  // The body of 600 characters is cut to its first 500.
  EXPECT_EQ(request("GET", "/api/v1/orgs/me").error(), "HTTP 500: " + long_body.substr(0, 500));
  world_.backend.script({{"path", "/api/v1/orgs/me"}, {"status", 401}, {"body", "expired"}, {"times", 1}});
  EXPECT_EQ(request("GET", "/api/v1/orgs/me").error(), "HTTP 401: expired");
  // The four scripted answers account for four requests; a retry with a renewed token after the
  // 401 would make five.
  EXPECT_EQ(world_.backend.requests("/api/v1/orgs/me").size(), 4u);  // no second attempt after the 401

  // Built by hand and read directly, so the invalid byte is certain to be in the body that is
  // read.
  net::HttpResponse broken;
  broken.status = 502;
  broken.body = "bad \xff byte";
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, the three bytes EF BF BD, and
  // the text around it is kept.
  EXPECT_EQ(read_sp_api_response(broken).error(), "HTTP 502: bad \xEF\xBF\xBD byte");
  ::setenv("BRIVA_SP_API_BASE", "http://127.0.0.1:9", 1);
  EXPECT_EQ(request("GET", "/api/v1/orgs/me").error().rfind("network: ", 0), 0u);
}

TEST_F(PortalTest, AvatarChecksComeBeforeTheNetwork) {
  const auto png = encode_base64_standard("png");
  // The type must match exactly: "image/jpg" is refused, while the upload test below passes with
  // "image/jpeg".
  EXPECT_EQ(upload("image/jpg", png).error(), "Подойдёт PNG, JPG или WebP.");
  // Both type and size are wrong here; the type is reported, so it is checked first.
  EXPECT_EQ(upload("IMAGE/PNG", std::string(kMaxAvatarBase64Chars + 1, 'A')).error(), "Подойдёт PNG, JPG или WebP.");
  // '!' is not a base64 character, yet the size is reported: the length of the text is checked
  // before decoding.
  EXPECT_EQ(upload("image/png", std::string(kMaxAvatarBase64Chars + 1, '!')).error(), "Файл больше 2 МБ. Выберите картинку поменьше.");
  // One byte over the limit still fits the character limit, because base64 fills up groups of four
  // characters. Only a second check on the decoded bytes can catch it.
  const auto over = encode_base64_standard(std::string(kMaxAvatarBytes + 1, 'p'));
  ASSERT_LE(over.size(), kMaxAvatarBase64Chars);
  EXPECT_EQ(upload("image/webp", over).error(), "Файл больше 2 МБ. Выберите картинку поменьше.");
  EXPECT_EQ(upload("image/png", "cG5n").value()["avatar_url"].is_string(), true);  // "png"
  EXPECT_EQ(upload("image/png", "cG4").error().rfind("файл не прочитался: ", 0), 0u);   // padding missing
  EXPECT_EQ(upload("image/png", "-_8=").error().rfind("файл не прочитался: ", 0), 0u);  // URL-safe alphabet
  EXPECT_EQ(upload("image/png", png, "main").error(), "unauthorized: home window only");
  // Of all the uploads above only the valid one was sent.
  EXPECT_EQ(world_.backend.requests().size(), 1u);
}

TEST_F(PortalTest, AvatarUploadAndRemoval) {
  // Exactly the limit, which is still accepted; one byte more is refused in the test above.
  const std::string picture(kMaxAvatarBytes, 'p');
  auto uploaded = upload("image/jpeg", encode_base64_standard(picture));
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  EXPECT_TRUE(uploaded.value()["avatar_url"].is_string());
  auto removed = run_task(world_.app(), sp_delete_avatar(world_.context()));
  EXPECT_EQ(removed.value()["avatar_url"], nullptr);
  EXPECT_EQ(run_task(world_.app(), sp_delete_avatar(world_.context("main"))).error(), "unauthorized: home window only");

  const auto all = world_.backend.requests("/api/v1/users/me/avatar");
  // Three calls but two requests: the removal from the "main" window was refused locally.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["method"], "POST");
  ASSERT_EQ(all[0]["parts"].size(), 1u);
  const auto& part = all[0]["parts"][0];
  // The quotes become %22, as a bare one would end the quoted file name early; the space stays as
  // it is.
  EXPECT_EQ(part["disposition"], "form-data; name=\"file\"; filename=\"me %221%22.png\"");
  EXPECT_EQ(part["content_type"], "image/jpeg");
  // The size is that of the decoded picture, so the portal receives bytes and not base64 text.
  EXPECT_EQ(part["size"], kMaxAvatarBytes);
  EXPECT_EQ(all[1]["method"], "DELETE");
  EXPECT_EQ(all[1]["body"], "");
  for (const auto& r : all) expect_only_bearer(r);
}

TEST_F(PortalTest, CataloguesArePublic) {
  // Locales are compared exactly: "pt-br" is refused where "pt-BR" is served. This world is signed
  // in, so the refusal has nothing to do with a token.
  for (const char* locale : {"pt-br", "EN", "uk", ""})
    EXPECT_EQ(run_task(world_.app(), sp_localization_request(world_.context(), locale)).error(), "unsupported locale") << locale;
  testing::ProxyWorld signed_out;
  // Neither a session nor the home window is needed for a catalogue.
  auto catalog = run_task(signed_out.app(), sp_localization_request(signed_out.context("meeting-prompt"), "pt-BR"));
  ASSERT_TRUE(catalog.ok()) << catalog.error();
  EXPECT_EQ(catalog.value()["locale"], "pt-BR");
  const auto sent = signed_out.backend.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["url"], "/api/v1/localization/catalog/pt-BR");
  expect_only_bearer(sent[0], false);
}

}  // namespace
}  // namespace briva::account
