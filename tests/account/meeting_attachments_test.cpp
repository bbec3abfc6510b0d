// Questions with attachments and attachment reads: the exact limits, the
// multipart body the backend receives, and the download limit.
#include <gtest/gtest.h>

#include <thread>

#include "account/commands.hpp"
#include "account/meeting_attachments.hpp"
#include "base/base64.hpp"
#include "proxy_world.hpp"

namespace briva::account {
namespace {

using shell::Json;
using testing::run_task;

// Drives the attachment commands against a recording backend and checks both what they return and
// what reached the wire. The first two tests call the decoding and validation helpers directly;
// the others go through MeetingAttachmentsTest, whose signed-in world is built anew for each test.
// A question passes through ask(), which runs the command to its end, and the test then reads the
// recorded requests. Scripted backend answers must be set before the call that is to receive them.
const std::string kMeetingAttachmentsMeeting = "0b8e3c1a-5d2f-4e6a-9b1c-7d8e9f0a1b2c";
const std::string kAttachment = "11111111-2222-4333-8444-555555555555";
const std::string kMeetingAttachmentsRequestId = "22222222-2222-4333-8444-555555555555";

// The content is given as a size, so a limit can be hit to the byte; the helper does the base64
// encoding.
MeetingAttachmentUpload upload(std::string name, std::size_t bytes, std::string type = "text/plain") {
  return {std::move(name), encode_base64_standard(std::string(bytes, 'a')), std::move(type)};
}

Json file_json(const std::string& name, const std::string& bytes, const std::string& type) {
  return Json{{"name", name}, {"dataBase64", encode_base64_standard(bytes)}, {"mediaType", type}};
}

TEST(MeetingAttachmentLimits, OneFileUpTo20MiBAndAllFilesUpTo50MiB) {
  // The limit applies to decoded bytes, not to the base64 text, which is about a third longer.
  // Exactly the maximum still passes.
  EXPECT_EQ(decode_attachment_files({upload("exact.bin", kMaxAttachmentBytes)}).value().at(0).size(), kMaxAttachmentBytes);
  // A valid first file does not help: the whole list fails, and the error names the file that
  // broke the limit.
  EXPECT_EQ(decode_attachment_files({upload("small.txt", 3), upload("over.bin", kMaxAttachmentBytes + 1)}).error(), "over.bin: файл больше 20 МБ");
  // Each file is below 20 MiB (20,971,520 bytes) and two together make 40,000,000, so only the
  // third takes the sum to 60,000,000, past 50 MiB (52,428,800).
  EXPECT_EQ(decode_attachment_files({upload("a", 20'000'000), upload("b", 20'000'000), upload("c", 20'000'000)}).error(),
            "Общий размер вложений больше 50 МБ");
  // The text alone is too long: refused before decoding, whatever it holds.
  EXPECT_EQ(decode_attachment_files({{"long.txt", std::string(kMaxAttachmentBase64Chars + 1, '!'), "text/plain"}}).error(),
            "long.txt: файл больше 20 МБ");
  // One string of the four is valid: YWJjZA== decodes to abcd. The others hold a foreign
  // character, lack their padding or use the URL alphabet, and all three must fail.
  for (const std::string bad : {"YWJj!A==", "YWJjZA", "YW_jZA==", "YWJjZA=="})
    EXPECT_EQ(decode_attachment_files({{"f.txt", bad, "text/plain"}}).ok(), bad == "YWJjZA==") << bad;
  EXPECT_EQ(decode_attachment_files({{"f.txt", "YWJj!A==", "text/plain"}}).error(), "f.txt: не удалось прочитать файл");
}

TEST(MeetingAttachmentLimits, UploadRecordsAndMimeTypes) {
  // Unknown keys are ignored, and an empty dataBase64 is acceptable at this stage.
  EXPECT_EQ(read_meeting_attachment_upload(Json{{"mediaType", "a/b"}, {"name", "n"}, {"dataBase64", ""}, {"x", 1}}).value().name, "n");
  // The array form is positional: name, then dataBase64, then mediaType.
  EXPECT_EQ(read_meeting_attachment_upload(Json::array({"n", "", "a/b"})).value().media_type, "a/b");
  EXPECT_EQ(read_meeting_attachment_upload(Json{{"name", "n"}, {"dataBase64", ""}}).error(),
            "invalid args `files` for command `meeting_ask_with_attachments`: missing field `mediaType`");
  EXPECT_FALSE(read_meeting_attachment_upload(Json{{"name", 1}, {"dataBase64", ""}, {"mediaType", "a/b"}}).ok());

  // The last entry has a semicolon inside a quoted parameter value, where it must not be taken for
  // the start of another parameter.
  for (const char* good : {"text/plain", "application/vnd.ms-excel", "image/svg+xml", "text/plain; charset=utf-8", "a/b;x=\"q;\""})
    EXPECT_TRUE(is_valid_mime_type(good)) << good;
  // A semicolon must be followed by a complete name=value parameter, so both a bare trailing
  // semicolon and a lone charset fail.
  for (const char* bad : {"", "text", "text/", "/plain", "text plain", "text/pl ain", "text/plain;", "text/plain; charset", "tëxt/plain"})
    EXPECT_FALSE(is_valid_mime_type(bad)) << bad;
}

class MeetingAttachmentsTest : public ::testing::Test {
 protected:
  MeetingAttachmentsTest() { world_.sign_in(); }

  // The defaults describe a plain question from the home window. A test overrides just the
  // argument whose effect it checks.
  records::JsonResult ask(Json files, std::optional<std::string> contract = std::nullopt, std::optional<std::string> request_id = std::nullopt,
                           bool smart = false, const std::string& meeting = kMeetingAttachmentsMeeting, const std::string& window = "home") {
    return run_task(world_.app(), meeting_ask_with_attachments(world_.context(window), meeting, "Что решили?", "coach", smart, std::move(files),
                                                               std::move(contract), std::move(request_id)));
  }
  records::JsonResult content(const std::string& meeting = kMeetingAttachmentsMeeting, const std::string& attachment = kAttachment) {
    return run_task(world_.app(), meeting_attachment_content(world_.context(), meeting, attachment));
  }
  records::JsonResult text(const std::string& window = "home") {
    return run_task(world_.app(), meeting_attachment_text(world_.context(window), kMeetingAttachmentsMeeting, kAttachment));
  }
  // Whether the peer sent its last answer to `path` whole, once it knows.
  std::optional<bool> reply_complete(const std::string& path) {
    // The peer learns how its sending ended separately from the client's result, so the record is
    // polled, for at most 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto recorded = world_.backend.requests(path);
      // The newest request for the path counts. Its reply_complete field is not a boolean until
      // the outcome is known, and until then the loop goes on.
      if (!recorded.empty() && recorded.back()["reply_complete"].is_boolean()) return recorded.back()["reply_complete"].get<bool>();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty optional equals neither true nor false, so a time-out fails both kinds of
    // expectation instead of passing as an incomplete reply.
    return std::nullopt;
  }
  std::string ask_path(bool full) const { return "/api/meetings/" + kMeetingAttachmentsMeeting + (full ? "/ask-with-attachments/full-context" : "/ask-with-attachments"); }

  testing::ProxyWorld world_;
};

TEST_F(MeetingAttachmentsTest, TheBackendGetsTheFieldsInOrderWithEscapedFileNames) {
  // The explicit length 3 is needed because the content starts with a zero byte, which would
  // otherwise end the string at once.
  const Json files = Json::array({file_json("отчёт \"Q1\".pdf", std::string("\x00\x01\xff", 3), "application/pdf"),
                                  file_json("a\r\nb\\c.txt", "hello", "text/plain; charset=utf-8")});
  auto answer = ask(files, "full-v1", kMeetingAttachmentsRequestId, true);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value()["answer"], "answer with files");

  const auto requests = world_.backend.requests();
  // A full-v1 question costs two requests: the context contract is fetched first, and the question
  // follows.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["url"], "/api/coach/context-contract");
  const auto& request = requests[1];
  EXPECT_EQ(request["url"], ask_path(true));
  std::vector<std::string> fields;
  for (const auto& part : request["parts"]) fields.push_back(part["name"].get<std::string>());
  // The order is part of the expectation, and several files repeat the same field name instead of
  // using an indexed one.
  EXPECT_EQ(fields, (std::vector<std::string>{"question", "user_mode", "smart", "context_contract", "client_request_id", "files", "files"}));
  const auto& parts = request["parts"];
  EXPECT_EQ(parts[0]["text"], "Что решили?");
  EXPECT_EQ(parts[1]["text"], "coach");
  EXPECT_EQ(parts[2]["text"], "true");
  EXPECT_EQ(parts[3]["text"], "full-v1");
  EXPECT_EQ(parts[4]["text"], kMeetingAttachmentsRequestId);
  // Quotes become %22 so that they cannot end the filename parameter early, while Cyrillic letters
  // stay as plain UTF-8.
  EXPECT_EQ(parts[5]["disposition"], "form-data; name=\"files\"; filename=\"отчёт %22Q1%22.pdf\"");
  EXPECT_EQ(parts[5]["content_type"], "application/pdf");
  // All three bytes arrived, so neither the zero byte nor 0xFF was cut off or re-encoded on the
  // way.
  EXPECT_EQ(parts[5]["size"], 3);
  // CR and LF are escaped as %0D%0A; sent raw, they would break the part header into extra lines.
  EXPECT_EQ(parts[6]["disposition"], "form-data; name=\"files\"; filename=\"a%0D%0Ab%5Cc.txt\"");
  EXPECT_EQ(parts[6]["content_type"], "text/plain; charset=utf-8");
  // Bearer and client headers only.
  EXPECT_EQ(testing::recorded_header(request, "authorization"), "Bearer access-user-1");
  EXPECT_TRUE(testing::recorded_header(request, "x-app-version"));
  EXPECT_FALSE(testing::recorded_header(request, "x-app-secret"));
  EXPECT_FALSE(testing::recorded_header(request, "x-client-session"));
}

TEST_F(MeetingAttachmentsTest, APlainQuestionHasNoContractFieldsAndNeedsNoReceipt) {
  auto answer = ask(Json::array({file_json("a.txt", "a", "text/plain")}));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto requests = world_.backend.requests();
  // Without a contract there is no request for the context contract beforehand, so the question is
  // the only one recorded.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["url"], ask_path(false));
  std::vector<std::string> fields;
  for (const auto& part : requests[0]["parts"]) fields.push_back(part["name"].get<std::string>());
  // With smart false the field is left out, not sent as the text false.
  EXPECT_EQ(fields, (std::vector<std::string>{"question", "user_mode", "files"}));

  // A full-v1 answer without an acceptable receipt is refused.
  world_.backend.script({{"path", ask_path(true)}, {"body", {{"answer", "x"}}}, {"times", 1}});
  EXPECT_EQ(ask(Json::array({file_json("a.txt", "a", "text/plain")}), "full-v1", kMeetingAttachmentsRequestId).error(), "coach_service_unavailable");
  // An empty 200 body is not JSON here.
  world_.backend.script({{"path", ask_path(false)}, {"body", ""}, {"times", 1}});
  // Only the prefix is fixed, because the rest is the JSON parser's own message.
  EXPECT_EQ(ask(Json::array({file_json("a.txt", "a", "text/plain")})).error().rfind("parse JSON: ", 0), 0u);
  world_.backend.script({{"path", ask_path(false)}, {"status", 413}, {"body", "too big"}, {"times", 1}});
  EXPECT_EQ(ask(Json::array({file_json("a.txt", "a", "text/plain")})).error(), "HTTP 413: too big");
}

TEST_F(MeetingAttachmentsTest, AFileOfExactly20MiBIsSent) {
  auto answer = ask(Json::array({file_json("exact.bin", std::string(kMaxAttachmentBytes, 'z'), "application/octet-stream")}));
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto request = world_.backend.requests(ask_path(false)).at(0);
  // Index 2 is the file, after question and user_mode. The size recorded is that of the raw bytes:
  // the backend gets the decoded file, not its base64 text.
  EXPECT_EQ(request["parts"][2]["size"], kMaxAttachmentBytes);
}

TEST_F(MeetingAttachmentsTest, RefusalsBeforeAnythingIsSent) {
  const auto one = Json::array({file_json("a.txt", "a", "text/plain")});
  Json six = Json::array();
  // Six is one above the limit of five; the empty array below covers the other end.
  for (int i = 0; i < 6; ++i) six.push_back(file_json("f.txt", "a", "text/plain"));

  testing::ProxyWorld signed_out;  // the file count is checked before the token
  auto none = run_task(signed_out.app(), meeting_ask_with_attachments(signed_out.context(), kMeetingAttachmentsMeeting, "q", "m", false, Json::array(),
                                                                      std::nullopt, std::nullopt));
  EXPECT_EQ(none.error(), "Выберите от одного до пяти файлов");
  EXPECT_EQ(ask(six).error(), "Выберите от одного до пяти файлов");
  EXPECT_EQ(ask(one, std::nullopt, std::nullopt, false, kMeetingAttachmentsMeeting, "main").error(), "unauthorized: home window only");
  EXPECT_EQ(ask(one, std::nullopt, std::nullopt, false, "not-a-meeting").error(), "Некорректная встреча");
  // The contract and the request id go together: this line gives an id alone, and the next three
  // give an id that is not a UUID, a contract without an id and an unknown contract version. All
  // end in the same error.
  EXPECT_EQ(ask(one, std::nullopt, kMeetingAttachmentsRequestId).error(), "coach_context_not_started");
  EXPECT_EQ(ask(one, "full-v1", "req-1").error(), "coach_context_not_started");
  EXPECT_EQ(ask(one, "full-v1").error(), "coach_context_not_started");
  EXPECT_EQ(ask(one, "full-v2", kMeetingAttachmentsRequestId).error(), "coach_context_not_started");
  // An empty media type is refused; the command does not fall back to a default type.
  EXPECT_EQ(ask(Json::array({file_json("a.txt", "a", "")})).error(), "Не удалось определить тип файла");
  EXPECT_EQ(ask(Json::array({file_json("a.txt", "a", "textplain")})).error(), "Не удалось определить тип файла");
  EXPECT_EQ(ask(Json::array({Json{{"name", "bad.txt"}, {"dataBase64", "YW Jj"}, {"mediaType", "text/plain"}}})).error(),
            "bad.txt: не удалось прочитать файл");
  // This covers the earlier calls made through ask(): not even the context contract was requested
  // for the full-v1 attempts.
  EXPECT_TRUE(world_.backend.requests().empty());
}

TEST_F(MeetingAttachmentsTest, ReadingAttachmentsBack) {
  const auto base = "/api/meetings/" + kMeetingAttachmentsMeeting + "/attachments/" + kAttachment;
  EXPECT_EQ(text().value(), (Json{{"text", "attachment text"}}));
  // The content comes back as a base64 string, so bytes outside ASCII, here C3 A9, survive the
  // trip through JSON.
  EXPECT_EQ(content().value(), encode_base64_standard("attachment bytes \xC3\xA9"));
  const auto requests = world_.backend.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["url"], base + "/text");
  EXPECT_EQ(requests[1]["url"], base + "/content");
  EXPECT_EQ(testing::recorded_header(requests[1], "authorization"), "Bearer access-user-1");
  EXPECT_FALSE(testing::recorded_header(requests[1], "x-client-session"));

  // Over the limit, with Content-Length or without: refused, and the peer
  // could not send its body to the end (the download stopped at the limit).
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    // 64 MiB is far beyond the limit, so much of the body is still unsent when the client stops
    // reading. That is what makes the incomplete reply visible on the peer's side.
    world_.backend.script({{"path", base + "/content"}, {"body_bytes", 64 * 1024 * 1024}, {"chunked", chunked}, {"times", 1}});
    EXPECT_EQ(content().error(), "Вложение превышает допустимый размер");
    EXPECT_EQ(reply_complete(base + "/content"), false);
  }
  // One byte over is enough for a refusal. Whether the peer finished is not checked here, since so
  // small an excess may already sit in socket buffers.
  world_.backend.script({{"path", base + "/content"}, {"body_bytes", kMaxAttachmentBytes + 1}, {"times", 1}});
  EXPECT_EQ(content().error(), "Вложение превышает допустимый размер");
  world_.backend.script({{"path", base + "/content"}, {"body_bytes", kMaxAttachmentBytes}, {"chunked", true}, {"times", 1}});
  // Base64 turns each started group of 3 bytes into 4 characters: 20,971,520 bytes make 6,990,507
  // groups, or 27,962,028 characters.
  EXPECT_EQ(content().value().get<std::string>().size(), (kMaxAttachmentBytes + 2) / 3 * 4);
  EXPECT_EQ(reply_complete(base + "/content"), true);

  world_.backend.script({{"path", base + "/text"}, {"body", ""}, {"times", 1}});
  EXPECT_EQ(text().error().rfind("parse JSON: ", 0), 0u);
  world_.backend.script({{"path", base + "/text"}, {"status", 404}, {"body", "gone"}, {"times", 1}});
  EXPECT_EQ(text().error(), "HTTP 404: gone");
  EXPECT_EQ(text("main").error(), "unauthorized: home window only");
  // Both ids in the path are checked, the meeting here and the attachment on the next line, and
  // they share one error text.
  EXPECT_EQ(content("x", kAttachment).error(), "Некорректное вложение");
  EXPECT_EQ(content(kMeetingAttachmentsMeeting, "y").error(), "Некорректное вложение");
}

}  // namespace
}  // namespace briva::account
