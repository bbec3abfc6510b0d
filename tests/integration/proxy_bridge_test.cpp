// The proxy commands in the real program, called over the pages' bridge
// sockets: each one must put exactly the described request on the wire of
// the fake backend (which also plays the account portal).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "support/signed_in_program.hpp"

namespace briva::test {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kSecret = SignedInProgram::kSecret;
constexpr std::string_view kAccessToken = SignedInProgram::kAccessToken;
const std::string kMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
const std::string kRequestId = "11111111-2222-4333-8444-555555555555";

// Returns nullopt for a missing header, so a test can tell "not sent" from "sent empty". The
// contains check has to come first, because operator[] on a const Json with an absent key is
// undefined behaviour.
std::optional<std::string> header(const Json& request, const std::string& name) {
  if (!request["headers"].contains(name)) return std::nullopt;
  return request["headers"][name].get<std::string>();
}

class ProxyBridgeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test meets a null home_. The page
  // is asked for after start() has succeeded.
  void SetUp() override {
    std::string problem;
    ASSERT_TRUE(program_.start(&problem)) << problem;
    home_ = &program_.home();
  }

  std::unique_ptr<PageBridge> overlay() { return program_.overlay(); }
  Json ok(PageBridge& bridge, const std::string& command, const Json& payload) { return program_.ok(bridge, command, payload); }
  std::string failure(PageBridge& bridge, const std::string& command, const Json& payload) {
    return program_.failure(bridge, command, payload);
  }
  std::filesystem::path journal_folder() const { return program_.journal_folder(); }

  SignedInProgram program_;
  // Refers into program_, so it has to stay declared after it.
  FakeBackend& backend_ = program_.backend;
  PageBridge* home_ = nullptr;
};

TEST_F(ProxyBridgeTest, MeetingsApiAndAttachments) {
  // The id is asked from the program itself and compared below with the header that reaches the
  // backend.
  const std::string session_id = ok(*home_, "get_session_id", Json::object()).get<std::string>();
  const std::string bearer = "Bearer " + std::string(kAccessToken);

  // The fake backend's list, with no meeting registered.
  EXPECT_EQ(ok(*home_, "meetings_api_request", {{"method", "GET"}, {"path", "/api/meetings?limit=3"}, {"body", nullptr}}), Json::array());
  // Requests are looked up by path without the query, while the recorded url still carries
  // "?limit=3".
  auto listed = backend_.requests("/api/meetings").at(0);
  EXPECT_EQ(listed["url"], "/api/meetings?limit=3");
  EXPECT_EQ(header(listed, "authorization"), bearer);
  EXPECT_EQ(header(listed, "x-client-session"), session_id);
  EXPECT_EQ(header(listed, "x-client-os"), "linux");
  // The listing must not carry the app secret; the knowledge upload below goes through the same
  // command and must carry it.
  EXPECT_FALSE(header(listed, "x-app-secret"));

  const Json text{{"profile_id", "base"}, {"doc_name", "notes.txt"}, {"text", "notes"}, {"original_bytes", 5}};
  ok(*home_, "meetings_api_request", {{"method", "POST"}, {"path", "/api/kb/upload-text"}, {"body", text}});
  auto upload = backend_.requests("/api/kb/upload-text").at(0);
  EXPECT_EQ(header(upload, "x-app-secret"), kSecret);
  // The comparison is on text, not on parsed JSON, so key order and spacing count too. dump()
  // writes object keys in sorted order, whatever their order in the initializer above.
  EXPECT_EQ(upload["body"], text.dump());

  const Json ask{{"question", "Итоги?"}, {"context_contract", "full-v1"}, {"client_request_id", kRequestId}};
  // The page names the plain "/ask" path. With the "full-v1" contract in the body, the request is
  // expected at "/ask/full-context" instead, with the body unchanged.
  auto answer = ok(*home_, "meetings_api_request", {{"method", "POST"}, {"path", "/api/meetings/" + kMeeting + "/ask"}, {"body", ask}});
  EXPECT_EQ(answer["context"]["version"], "full-v1");
  auto asked = backend_.requests("/api/meetings/" + kMeeting + "/ask/full-context").at(0);
  EXPECT_EQ(asked["body"], ask.dump());
  // One question costs exactly one look-up of the contract.
  EXPECT_EQ(backend_.requests("/api/coach/context-contract").size(), 1u);

  // The overlay reads profiles, not account data.
  auto main = overlay();
  ASSERT_TRUE(main);
  ok(*main, "meetings_api_request", {{"method", "GET"}, {"path", "/api/profiles"}});
  // What a path allows depends on the calling window as well: the same command that has just read
  // the profiles is refused here.
  EXPECT_EQ(failure(*main, "meetings_api_request", {{"method", "GET"}, {"path", "/api/account/sessions"}}), "unauthorized: home window only");
  // "%2F" is an encoded slash. It is refused in its encoded form, and the error repeats the path
  // as the page wrote it.
  EXPECT_EQ(failure(*home_, "meetings_api_request", {{"method", "GET"}, {"path", "/api/profiles/a%2Fb"}}),
            "path traversal not allowed: /api/profiles/a%2Fb");

  // The name mixes Cyrillic letters, a space and double quotes, since a raw quote would end the
  // quoted filename in a multipart header.
  const Json files = Json::array({{{"name", "план \"A\".txt"}, {"dataBase64", encode_base64_standard("plan")}, {"mediaType", "text/plain"}}});
  auto with_files = ok(*home_, "meeting_ask_with_attachments",
                       {{"meetingId", kMeeting}, {"question", "Что в файле?"}, {"userMode", "coach"}, {"smart", true}, {"files", files}});
  // The quotes arrive as %22, while the Cyrillic letters and the space stay as they are.
  EXPECT_EQ(with_files["files"], Json::array({"план %22A%22.txt"}));
  auto multipart = backend_.requests("/api/meetings/" + kMeeting + "/ask-with-attachments").at(0);
  std::vector<std::string> fields;
  for (const auto& part : multipart["parts"]) fields.push_back(part["name"].get<std::string>());
  // The order of the parts is checked as well as their names: "userMode" from the page becomes
  // "user_mode", and the file comes last, which is why index 3 below is the file.
  EXPECT_EQ(fields, (std::vector<std::string>{"question", "user_mode", "smart", "files"}));
  EXPECT_EQ(multipart["parts"][3]["text"], "plan");
  EXPECT_EQ(header(multipart, "authorization"), bearer);
  // Unlike the listing at the top of this test, the multipart request goes out without the session
  // header.
  EXPECT_FALSE(header(multipart, "x-client-session"));

  const auto attachment = "/api/meetings/" + kMeeting + "/attachments/" + kRequestId;
  // The content comes back to the page as base64, so bytes beyond ASCII, such as the two of
  // "\xC3\xA9", survive the JSON reply unchanged.
  EXPECT_EQ(ok(*home_, "meeting_attachment_content", {{"meetingId", kMeeting}, {"attachmentId", kRequestId}}),
            encode_base64_standard("attachment bytes \xC3\xA9"));
  EXPECT_EQ(ok(*home_, "meeting_attachment_text", {{"meetingId", kMeeting}, {"attachmentId", kRequestId}}), (Json{{"text", "attachment text"}}));
  EXPECT_EQ(header(backend_.requests(attachment + "/content").at(0), "authorization"), bearer);
}

TEST_F(ProxyBridgeTest, AccountDeletionAndTheLocalWipe) {
  // Stands for local data of the account; the wipe further down has to remove the folder together
  // with this file.
  std::filesystem::create_directories(journal_folder());
  std::ofstream(journal_folder() / (kMeeting + ".journal")) << "x";

  EXPECT_EQ(ok(*home_, "account_deletion_api_request", {{"method", "GET"}, {"path", "/api/account/deletion/preflight"}}),
            (Json{{"can_start", true}, {"preflight_token", "preflight-1"}}));
  EXPECT_EQ(header(backend_.requests("/api/account/deletion/preflight").at(0), "authorization"), "Bearer " + std::string(kAccessToken));
  // No re-authentication happened in this run.
  EXPECT_EQ(failure(*home_, "account_deletion_api_request",
                    {{"method", "POST"}, {"path", "/api/account/deletion/start"}, {"body", {{"confirmed", true}}}, {"idempotencyKey", kRequestId}}),
            "fresh reauthentication required");
  // The refusal comes from the program itself, before anything is sent.
  EXPECT_TRUE(backend_.requests("/api/account/deletion/start").empty());
  // The method is part of the rule: the same path is accepted with GET a few lines below.
  EXPECT_EQ(failure(*home_, "account_deletion_api_request", {{"method", "DELETE"}, {"path", "/api/account/deletion/status"}}),
            "account deletion path not allowed: DELETE /api/account/deletion/status");

  // Shows that the preflight and the two refused calls left the folder alone; without this check
  // its absence later would not prove that the completed status removed it.
  ASSERT_TRUE(std::filesystem::exists(journal_folder()));
  backend_.script({{"path", "/api/account/deletion/status"}, {"body", {{"state", "completed"}, {"outcome", "completed"}}}});
  EXPECT_EQ(ok(*home_, "account_deletion_api_request", {{"method", "GET"}, {"path", "/api/account/deletion/status"}})["state"], "completed");
  // Checked without waiting, so the wipe has to be done by the time the page gets its answer.
  EXPECT_FALSE(std::filesystem::exists(journal_folder()));

  EXPECT_EQ(ok(*home_, "meetings_api_request", {{"method", "DELETE"}, {"path", "/api/account"}, {"body", nullptr}}), nullptr);
  EXPECT_EQ(backend_.requests("/api/account").at(0)["method"], "DELETE");
}

TEST_F(ProxyBridgeTest, AccountPortalAvatarAndCatalogue) {
  // Checks the headers of a portal request: the bearer token must be present or absent as asked,
  // and none of the five headers meant for the program's own backend may appear.
  const auto only_bearer = [](const Json& request, bool bearer) {
    EXPECT_EQ(header(request, "authorization"), bearer ? std::optional<std::string>("Bearer " + std::string(kAccessToken)) : std::nullopt);
    for (const char* name : {"x-app-secret", "x-client-os", "x-app-version", "x-device-fingerprint", "x-client-session"})
      EXPECT_FALSE(header(request, name)) << name;
  };
  // The method is given in lower case on purpose; the command must accept it.
  EXPECT_EQ(ok(*home_, "sp_api_request", {{"method", "get"}, {"path", "/api/v1/users/me"}})["email"], "user@example.test");
  only_bearer(backend_.requests("/api/v1/users/me").at(0), true);
  // An empty key still counts as a given one, so it is refused rather than ignored.
  EXPECT_EQ(failure(*home_, "sp_api_request", {{"method", "GET"}, {"path", "/api/v1/users/me"}, {"idempotencyKey", ""}}),
            "Idempotency-Key is not allowed for this endpoint");

  auto profile = ok(*home_, "sp_upload_avatar", {{"fileName", "me.png"}, {"mime", "image/png"}, {"dataBase64", encode_base64_standard("png!")}});
  EXPECT_TRUE(profile["avatar_url"].is_string());
  EXPECT_EQ(ok(*home_, "sp_delete_avatar", Json::object())["avatar_url"], nullptr);
  const auto avatar = backend_.requests("/api/v1/users/me/avatar");
  // Fatal on a wrong count, because the lines below index both entries: the upload first, then the
  // deletion.
  ASSERT_EQ(avatar.size(), 2u);
  EXPECT_EQ(avatar[0]["url"], "/api/v1/users/me/avatar");
  EXPECT_EQ(avatar[0]["parts"][0]["disposition"], "form-data; name=\"file\"; filename=\"me.png\"");
  EXPECT_EQ(avatar[0]["parts"][0]["content_type"], "image/png");
  EXPECT_EQ(avatar[1]["method"], "DELETE");
  for (const auto& request : avatar) only_bearer(request, true);

  auto main = overlay();
  ASSERT_TRUE(main);
  EXPECT_EQ(failure(*main, "sp_delete_avatar", Json::object()), "unauthorized: home window only");
  // The catalogue is open to the overlay, which was refused the avatar command just above, and its
  // request must go out without the account's token.
  EXPECT_EQ(ok(*main, "sp_localization_request", {{"locale", "ja"}})["locale"], "ja");
  only_bearer(backend_.requests("/api/v1/localization/catalog/ja").at(0), false);
}

}  // namespace
}  // namespace briva::test
