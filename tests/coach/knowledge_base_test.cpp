// The knowledge-base commands against the fake backend: identifier checks
// before the network, URLs, strict records, the error sentences with their
// log lines, and the upload's multipart body, attempts and deadline.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/base64.hpp"
#include "coach/knowledge_base.hpp"
#include "net/http_client.hpp"
#include "support/fake_backend.hpp"
#include "support/log_recorder.hpp"
#include "support/test_shell.hpp"

namespace briva::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Json = shell::Json;

constexpr const char* kBearer = "kb-bearer-token-5d1e";
// The sentences a user sees are spelled out here, so a changed wording fails a test. The two below
// are taken from the command's own constants, and a change there passes unnoticed.
const std::string kSignIn = "Похоже, закончился вход — войдите снова и повторите.";
const std::string kRejected = "Не удалось обработать файл. Обратитесь в поддержку.";
const std::string kServerDown = "Сервер временно недоступен. Попробуйте через минуту.";
const std::string kTryAnother = "Не получилось обработать файл. Попробуйте другой.";
const std::string kTransport(coach::kKbTransport);
const std::string kShape(coach::kKbUnexpectedShape);

// Runs the knowledge-base commands on the test app's executor against the fake backend. The list_*
// helpers script one answer to the docs path, call kb_list and reduce the outcome to a string, so
// a test can state a whole case in one line. The services hold a callback that captures this, so
// the fixture must outlive every command it starts; run() ensures that by waiting for the result.
class KnowledgeBaseTest : public ::testing::Test {
 protected:
  KnowledgeBaseTest() : test_(make_test_app(dir_.path(), {})) {
    // The recorder is shared by the whole process. Without this, the exact log counts below would
    // include lines from earlier tests.
    LogRecorder::installed().clear();
    services_.http = net::http_client();
    services_.base_url = backend_.base_url() + "//";  // trailing slashes go
    // Reads signed_out_ on each call, so a test can sign out halfway through. An error returned
    // here ends the command before a request is sent.
    services_.authorize = [this](net::HttpRequest request) -> shell::Task<Result<net::HttpRequest>> {
      if (signed_out_) co_return Error{"Войдите в аккаунт"};
      request.with_bearer_auth(kBearer);
      co_return std::move(request);
    };
    // Real time, unlike the virtual clock of the stream tests: the pauses and deadlines of the
    // upload tests are really waited for.
    services_.clock = std::make_shared<coach::SteadyCoachClock>();
  }

  // Blocks the test thread until the command ends on the app's executor. It must not be called
  // from that executor's own thread, which would then wait for itself.
  Result<Json> run(shell::Task<records::JsonResult> task) {
    // A future needs a default-constructible value.
    auto wrapped = [](shell::Task<records::JsonResult> inner) -> shell::Task<std::optional<records::JsonResult>> { co_return co_await std::move(inner); };
    return *boost::asio::co_spawn(test_.app->executor(), wrapped(std::move(task)), boost::asio::use_future).get();
  }
  Result<Json> list(const std::string& profile = "p-1") { return run(coach::run_kb_list(services_, profile)); }
  // Encodes the bytes as the command expects them. Tests of malformed base64 have to call
  // run_kb_upload directly.
  Result<Json> upload(const std::string& name, const std::string& bytes, const std::string& profile = "base") {
    return run(coach::run_kb_upload(services_, name, encode_base64_standard(bytes), profile));
  }
  // The sentence of a non-2xx answer to kb_list.
  std::string list_error(int status, const std::string& body) {
    // Starts each case from a clean backend, so the answer of an earlier case cannot serve this
    // one. The log recorder is left alone, which lets a test count warnings across many calls.
    backend_.reset();
    backend_.script({{"path", "/api/kb/docs"}, {"status", status}, {"body", body}});
    auto answer = list();
    return answer ? std::string("<ok>") : answer.error();
  }
  // The kb_list answer to a 200 with this body: the reply's text or its error.
  std::string list_answer(const std::string& body) {
    backend_.reset();
    backend_.script({{"path", "/api/kb/docs"}, {"body", body}});
    auto answer = list();
    return answer ? answer.value().dump() : answer.error();
  }
  // Counts warnings since the fixture was built, not since the last command.
  std::size_t warned(const std::string& text) const { return LogRecorder::installed().count_containing(log::Level::Warn, text); }

  test::FakeBackend backend_;
  TempDir dir_;
  TestApp test_;
  coach::KbServices services_;
  bool signed_out_ = false;
};

TEST_F(KnowledgeBaseTest, IdentifiersAreCheckedBeforeAnythingIsSent) {
  EXPECT_EQ(list("").error(), "Некорректный профиль.");
  EXPECT_EQ(list("p 1").error(), "Некорректный профиль.");
  EXPECT_EQ(run(coach::run_kb_usage(services_, "p/1")).error(), "Некорректный профиль.");
  // The document id first: both wrong names the document.
  EXPECT_EQ(run(coach::run_kb_delete(services_, "a/b", "")).error(), "Некорректный файл.");
  EXPECT_EQ(run(coach::run_kb_doc_text(services_, "", "p 1")).error(), "Некорректный файл.");
  EXPECT_EQ(run(coach::run_kb_doc_text(services_, "doc-1", "")).error(), "Некорректный профиль.");
  EXPECT_EQ(upload("a.txt", "x", "p?1").error(), "Некорректный профиль.");
  // The first text lacks its padding. The second has it, but its last letter B leaves non-zero
  // bits after the final whole byte. Both must be refused, not decoded leniently.
  EXPECT_EQ(run(coach::run_kb_upload(services_, "a.txt", "YWJjZA", "base")).error(), "Не удалось прочитать файл перед загрузкой.");
  EXPECT_EQ(run(coach::run_kb_upload(services_, "a.txt", "YWJjZB==", "base")).error(), "Не удалось прочитать файл перед загрузкой.");
  // One check covers all the calls above: had any of them reached the network, the count would not
  // be zero.
  EXPECT_EQ(backend_.requests().size(), 0u);

  signed_out_ = true;  // the token's failure is the command's text, unchanged
  EXPECT_EQ(list("base").error(), "Войдите в аккаунт");
  EXPECT_EQ(backend_.requests().size(), 0u);
}

TEST_F(KnowledgeBaseTest, RoundTripThroughTheBackendWithOneSlashAndTheProfileQuery) {
  auto doc = upload("Notes.MD", "# План\nпервый шаг");
  ASSERT_TRUE(doc.ok()) << doc.error();
  // The size counts UTF-8 bytes, not characters: 2 for the hash and space, 8 for the four Cyrillic
  // letters, 1 for the newline, then 12, 1 and 6 for the second line, 30 in all. Comparing the
  // dumped text also pins the key order.
  EXPECT_EQ(doc.value().dump(), R"({"doc_id":"doc-1","doc_name":"Notes.MD","chunks":1,"bytes":30})");

  auto listed = list("base");
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed.value(), (Json{{"docs", Json::array({doc.value()})}}));
  auto text = run(coach::run_kb_doc_text(services_, "doc-1", "base"));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value().dump(), R"({"doc_name":"Notes.MD","text":"# План\nпервый шаг"})");
  auto usage = run(coach::run_kb_usage(services_, "base"));
  ASSERT_TRUE(usage.ok()) << usage.error();
  EXPECT_EQ(usage.value().dump(), R"({"used_bytes":30,"max_bytes":209715200})");
  auto deleted = run(coach::run_kb_delete(services_, "doc-1", "base"));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted.value().is_null());

  // The whole request line is compared, in order of arrival. A base URL ending in several slashes
  // must still give a single one before api, and the profile must travel as a query on everything
  // but the upload, which carries it in the form.
  std::vector<std::string> targets;
  for (const auto& r : backend_.requests()) {
    targets.push_back(r["method"].get<std::string>() + " " + r["url"].get<std::string>());
    EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kBearer);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"POST /api/kb/upload", "GET /api/kb/docs?profile_id=base",
                                               "GET /api/kb/docs/doc-1/text?profile_id=base", "GET /api/kb/usage?profile_id=base",
                                               "DELETE /api/kb/docs/doc-1?profile_id=base"}));
}

TEST_F(KnowledgeBaseTest, RecordsAreReadStrictlyAndWrittenInTheirKeyOrder) {
  EXPECT_EQ(list_answer(R"({"docs": []})"), R"({"docs":[]})");
  // Unknown keys are dropped and the known ones come out in the record's order, whatever order the
  // backend used.
  EXPECT_EQ(list_answer(R"( {"extra": 1, "docs": [{"bytes": 2, "chunks": 1, "doc_name": "a", "doc_id": "d", "x": null}]} )"),
            R"({"docs":[{"doc_id":"d","doc_name":"a","chunks":1,"bytes":2}]})");
  // The largest unsigned 64-bit value must survive unchanged; reading it as a signed or
  // floating-point number would alter it. The list below has the next integer, which must be
  // refused.
  EXPECT_EQ(list_answer(R"({"docs": [{"doc_id": "d", "doc_name": "a", "chunks": 1, "bytes": 18446744073709551615}]})"),
            R"({"docs":[{"doc_id":"d","doc_name":"a","chunks":1,"bytes":18446744073709551615}]})");
  // One bad record spoils the whole answer; it is not skipped. The cases cover a wrong top-level
  // type, a missing key, an empty body, trailing text, and numbers that are negative, fractional
  // or too large.
  for (const std::string bad : {"[]", "{}", "", R"({"docs": []} x)", R"({"docs": {}})",
                                R"({"docs": [{"doc_id": "d", "doc_name": "a", "chunks": 1, "bytes": -1}]})",
                                R"({"docs": [{"doc_id": "d", "doc_name": "a", "chunks": 1, "bytes": 1.5}]})",
                                R"({"docs": [{"doc_id": "d", "doc_name": "a", "chunks": 1, "bytes": 18446744073709551616}]})",
                                R"({"docs": [{"doc_id": "d", "doc_name": "a", "chunks": 1}]})",
                                R"({"docs": [{"doc_id": 7, "doc_name": "a", "chunks": 1, "bytes": 1}]})"})
    EXPECT_EQ(list_answer(bad), kShape) << bad;
  // Ten bad bodies, so at least ten warnings: each refusal has to be logged as well as returned.
  EXPECT_GE(warned("kb: unexpected response shape"), 10u);

  // A 204 has no body to parse, and deletion still has to succeed with null.
  backend_.script({{"method", "DELETE"}, {"path", "/api/kb/docs/d-1"}, {"status", 204}});
  auto deleted = run(coach::run_kb_delete(services_, "d-1", "p-1"));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted.value().is_null());
}

// An answer larger than any the commands need is not read to its end: the
// page gets the unexpected-answer sentence, the log says why.
TEST_F(KnowledgeBaseTest, AnAnswerPastTheSizeLimitIsNotReadToItsEnd) {
  // 64 MiB against a limit of 16 MiB. A chunked reply announces no length, so the limit has to be
  // enforced while the body is being read.
  backend_.script({{"path", "/api/kb/docs"}, {"body_bytes", 64 * 1024 * 1024}, {"chunked", true}});
  EXPECT_EQ(list().error(), kShape);
  EXPECT_EQ(LogRecorder::installed().count_containing(log::Level::Warn, "exceeds its limit of 16777216 bytes"), 1u);
  json complete;
  // The backend learns that the client has gone some time after the command returned. The field is
  // not a boolean until then, so this polls for up to 250 times 20 ms, five seconds.
  for (int i = 0; i < 250 && !complete.is_boolean(); ++i) {
    complete = backend_.requests("/api/kb/docs")[0]["reply_complete"];
    if (!complete.is_boolean()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(complete, false) << "the rest of the answer was never taken";
}

// Case is ignored and just the part after the last dot counts, so a.md.txt is plain text. A name
// without a dot is treated as its own ending: pdf matches, while notes falls back to plain text.
TEST_F(KnowledgeBaseTest, MimeTypeByTheLastEnding) {
  for (const auto& [name, type] : std::vector<std::pair<std::string, std::string>>{
           {"Report.PDF", "application/pdf"}, {"pdf", "application/pdf"}, {"notes", "text/plain"}, {"a.txt", "text/plain"},
           {"x.tar.md", "text/markdown"}, {"Договор.DocX", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
           {"a.md.txt", "text/plain"}, {"", "text/plain"}})
    EXPECT_EQ(coach::kb_mime_type(name), type) << name;
}

TEST_F(KnowledgeBaseTest, BackendErrorsBecomeOneSentenceEach) {
  const std::string long_detail(700, 'x');
  const std::string html = "<html><body>Too many</body></html>";
  // For 401 and 403 the status decides the sentence, even when the body carries a known code. The
  // log still records that code, as the next check shows.
  EXPECT_EQ(list_error(403, R"({"detail": {"code": "kb_embedding_rejected"}})"), kSignIn);
  EXPECT_EQ(LogRecorder::installed().field("kb: backend non-2xx", "category"), "kb_embedding_rejected");
  EXPECT_EQ(list_error(401, "nope"), kSignIn);
  EXPECT_EQ(list_error(422, R"({"detail": "  Файл пустой.  "})"), "Файл пустой.");
  // Text from the backend is shown trimmed and cut to 500 characters, here from 700.
  EXPECT_EQ(list_error(422, json{{"detail", long_detail}}.dump()), std::string(500, 'x'));
  std::string cyrillic;
  for (int i = 0; i < 700; ++i) cyrillic += "я";
  // Characters, not bytes: 500 letters of two bytes each.
  EXPECT_EQ(list_error(422, json{{"detail", cyrillic}}.dump()), cyrillic.substr(0, 1000));
  // The same code as in the 403 case, but with a 422 it does choose the sentence.
  EXPECT_EQ(list_error(422, R"({"detail": {"code": "kb_embedding_rejected"}})"), kRejected);
  EXPECT_EQ(list_error(503, R"({"detail": {"code": "kb_embedding_unavailable"}})"),
            "Сервис обработки файлов сейчас недоступен. Попробуйте ещё раз через минуту.");
  // Two 429 answers, two sentences: a JSON body with an unknown code gets the general one for 4xx,
  // while the HTML page further down gets the one about too many uploads.
  EXPECT_EQ(list_error(429, R"({"detail": {"code": "other"}})"), kTryAnother);
  // A code that is not a string is ignored, leaving the status to choose.
  EXPECT_EQ(list_error(500, R"({"detail": {"code": 5}})"), kServerDown);
  EXPECT_EQ(list_error(429, html), "Слишком много загрузок подряд — подождите немного и повторите.");
  // Known sentences sent as plain text are recognised too, with spaces around them allowed. Other
  // text with a 5xx is withheld: internal below becomes the general server sentence.
  EXPECT_EQ(list_error(502, R"({"detail": "Сервис обработки файлов отклонил запрос. Повтор не поможет, нужна проверка настроек сервера."})"), kRejected);
  EXPECT_EQ(list_error(502, R"({"detail": " Не удалось обработать файл. Обратитесь в поддержку. "})"), kRejected);
  EXPECT_EQ(list_error(503, R"({"detail": "Сервис обработки файлов сейчас недоступен. Попробуйте ещё раз через минуту."})"),
            "Сервис обработки файлов сейчас недоступен. Попробуйте ещё раз через минуту.");
  EXPECT_EQ(list_error(500, R"({"detail": "internal"})"), kServerDown);
  EXPECT_EQ(list_error(400, R"({"detail": "   "})"), kTryAnother);
  EXPECT_EQ(list_error(504, "[1]"), kServerDown);
  // Neither 4xx nor 5xx, so the fallback that names the status applies.
  EXPECT_EQ(list_error(304, ""), "Ошибка сервера (304). Попробуйте ещё раз.");
  // There are 17 calls above and three carry a recognised code (403, 422 and 503), which leaves
  // 14. The codes other and 5 count as unknown. Adding a case to this test means adjusting this
  // number.
  EXPECT_EQ(LogRecorder::installed().count_containing(log::Level::Warn, "category=unknown"), 14u);
  for (const auto& event : LogRecorder::installed().events()) {
    if (event.level != log::Level::Warn) continue;
    EXPECT_EQ(event.target, "briva_assistant_lib::commands");
  }
}

TEST_F(KnowledgeBaseTest, UploadSendsTheFileThenTheProfileInOneForm) {
  const std::string bytes("%PDF-1.4\n\x00\xff binary", 20);
  auto doc = upload("Отчёт \"Q3\".pdf", bytes);
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto requests = backend_.requests("/api/kb/upload");
  ASSERT_EQ(requests.size(), 1u);
  const auto& parts = requests[0]["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["name"], "file");
  // A double quote would end the quoted filename in the part's header, so it is sent as %22. The
  // Cyrillic letters go as they are.
  EXPECT_EQ(parts[0]["filename"], "Отчёт %22Q3%22.pdf");
  EXPECT_EQ(parts[0]["content_type"], "application/pdf");
  EXPECT_EQ(parts[0]["size"], bytes.size());
  EXPECT_EQ(parts[1]["name"], "profile_id");
  EXPECT_EQ(parts[1]["text"], "base");
  // The profile must be a plain field; a filename would make it a second file.
  EXPECT_TRUE(parts[1]["filename"].is_null());
  // A 2xx that is not a document is the unexpected shape.
  backend_.script({{"path", "/api/kb/upload"}, {"body", json{{"doc_id", "d"}}}});
  EXPECT_EQ(upload("a.txt", "x").error(), kShape);
}

// Shortens the upload's limits so that they can be waited for in real time. A connection cut at
// once leaves room within 2.5 seconds for the 400 ms pause and another attempt; a stall uses up
// the whole deadline and leaves none.
class KnowledgeBaseUploadTiming : public KnowledgeBaseTest {
 protected:
  KnowledgeBaseUploadTiming() { services_.timings = {.deadline = 2500ms, .retry_pause = 400ms, .attempt_floor = 1s}; }
  // Drops the connection without an answer, once. A test that needs two failures calls it twice;
  // after that the backend answers normally.
  void cut_next_upload() { backend_.script({{"path", "/api/kb/upload"}, {"stream", json::array({{{"destroy", true}}})}, {"times", 1}}); }
  std::vector<std::int64_t> arrivals() {
    std::vector<std::int64_t> at;
    for (const auto& r : backend_.requests("/api/kb/upload", false)) at.push_back(r["ts_ms"].get<std::int64_t>());
    return at;
  }
};

TEST_F(KnowledgeBaseUploadTiming, ATransportFailureIsTriedOnceMoreAfterThePause) {
  // A list first leaves a connection to the backend in the pool: the cut
  // upload must still reach the backend once, then once more by this rule.
  backend_.script({{"path", "/api/kb/docs"}, {"body", R"({"docs": []})"}});
  ASSERT_TRUE(list().ok());
  cut_next_upload();
  auto doc = upload("a.txt", "hello");
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto at = arrivals();
  ASSERT_EQ(at.size(), 2u);
  // The first upload arrives before it fails, so a pause counted from the failure puts at least
  // 400 ms between arrivals. There is no upper bound, as a slow machine may add to it.
  EXPECT_GE(at[1] - at[0], 400);
  EXPECT_EQ(warned("kb: transport error"), 1u);
}

TEST_F(KnowledgeBaseUploadTiming, TwoTransportFailuresGiveTheTransportText) {
  cut_next_upload();
  cut_next_upload();
  EXPECT_EQ(upload("a.txt", "hello").error(), kTransport);
  // Exactly two: a second failure is final and no third attempt follows.
  EXPECT_EQ(arrivals().size(), 2u);
}

TEST_F(KnowledgeBaseUploadTiming, AnAnswerWithAnErrorStatusIsFinal) {
  // An error status is still an answer, so it is not retried, and its detail reaches the user.
  backend_.script({{"path", "/api/kb/upload"}, {"status", 413}, {"body", json{{"detail", "Слишком большой файл"}}}});
  EXPECT_EQ(upload("a.txt", "hello").error(), "Слишком большой файл");
  EXPECT_EQ(arrivals().size(), 1u);
}

TEST_F(KnowledgeBaseUploadTiming, AHangUntilTheDeadlineLeavesNoTimeForASecondAttempt) {
  // The script has no times limit, so a second attempt would stall as well and show up in the
  // arrivals.
  backend_.script({{"path", "/api/kb/upload"}, {"stream", json::array({{{"stall", true}}})}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(upload("a.txt", "hello").error(), kTransport);
  // 100 ms below the 2.5 second deadline, as a margin for timer differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2400ms);  // the request's limit was the time left
  EXPECT_EQ(arrivals().size(), 1u);
}

}  // namespace
}  // namespace briva::testing
