// The shared HTTP client against the fake backend: what goes out on the
// wire, time-outs, proxies, cancellation, and reading what comes back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "account_test_support.hpp"
#include "net/http_client.hpp"

namespace briva::account {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

// GoogleTest builds a new fixture for each test, so every test has its own backend with its own
// scripts and records. A test scripts the reply, sends a request through the client and then
// compares what the backend recorded. Within one test the records add up until reset is called.
class HttpClientTest : public ::testing::Test {
 protected:
  // The recorded request to `path` (the only one expected there).
  nlohmann::json only_request(const std::string& path) {
    // ASSERT macros cannot be used in a function that returns a value, so a wrong count is a
    // non-fatal failure and the caller goes on with the first record or an empty object.
    auto recorded = backend_.requests(path);
    EXPECT_EQ(recorded.size(), 1u) << recorded.dump();
    return recorded.empty() ? nlohmann::json::object() : recorded[0];
  }
  std::string url(const std::string& path) const { return backend_.base_url() + path; }
  net::HttpResult send(net::HttpRequest request) { return net::http_client()->send_blocking(std::move(request)); }

  test::FakeBackend backend_;
};

TEST_F(HttpClientTest, SendsExactlyTheHeadersAndJsonBodyItWasGiven) {
  backend_.script({{"path", "/api/echo"}, {"status", 201}, {"body", {{"ok", true}}}});
  auto request = net::http_request(net::HttpMethod::Post, url("/api/echo"));
  request.with_static_header("X-App-Secret", "s").with_header_value("X-Empty", "").set_json_request_body(nlohmann::json{{"b", 1}, {"a", "я"}});
  auto result = send(std::move(request));
  ASSERT_TRUE(result.ok()) << result.failure().text();
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->header("Content-Type"), "application/json");
  EXPECT_EQ(net::read_body_bytes(*result).value(), R"({"ok":true})");

  const auto seen = only_request("/api/echo");
  EXPECT_EQ(seen["method"], "POST");
  // nlohmann::json keeps object keys sorted, so b and a, given in that order, go out as a and b.
  EXPECT_EQ(seen["body"], R"({"a":"я","b":1})");
  const auto& headers = seen["headers"];
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["x-app-secret"], "s");
  // libcurl drops a header written as "Name:" with nothing after it, so an empty value needs its
  // special form to reach the server.
  EXPECT_EQ(headers["x-empty"], "");
  // Nothing of libcurl's own beyond the basics.
  EXPECT_FALSE(headers.contains("user-agent")) << headers.dump();
  EXPECT_FALSE(headers.contains("expect")) << headers.dump();
}

TEST_F(HttpClientTest, BodiesFormsAndQueries) {
  backend_.script({{"path", "/p"}, {"status", 204}});
  {
    auto request = net::http_request(net::HttpMethod::Put, url("/p"));
    request.with_static_header("Content-Type", "text/plain").set_json_request_body(nlohmann::json("x"));
    ASSERT_TRUE(send(std::move(request)).ok());
    const auto seen = only_request("/p");
    EXPECT_EQ(seen["method"], "PUT");
    EXPECT_EQ(seen["headers"]["content-type"], "text/plain");  // an existing type is kept
    EXPECT_EQ(seen["body"], R"("x")");
  }
  // Clears the PUT recorded above; otherwise only_request would find two requests to the same
  // path.
  backend_.reset();
  backend_.script({{"path", "/p"}, {"status", 204}});
  {
    // The query already in the URL must survive next to the added pairs, while the fragment must
    // not reach the server.
    auto request = net::http_request(net::HttpMethod::Post, url("/p?keep=1#fragment"));
    request.with_query_pairs({{"a b", "c&d"}, {"é", "*-._~"}}).with_form_body({{"grant_type", "refresh_token"}, {"x", "1 2+3"}});
    ASSERT_TRUE(send(std::move(request)).ok());
    const auto seen = only_request("/p");
    // The backend reports the query decoded, so this checks the values after a round trip. The
    // form body below is compared as raw text: in "1 2+3" the space becomes + and the real plus
    // becomes %2B.
    EXPECT_EQ(seen["query"], (nlohmann::json{{"keep", "1"}, {"a b", "c&d"}, {"é", "*-._~"}}));
    EXPECT_EQ(seen["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(seen["body"], "grant_type=refresh_token&x=1+2%2B3");
  }
  backend_.reset();
  backend_.script({{"path", "/p"}, {"status", 204}});
  {
    // A body-less POST sends no form type of libcurl's choosing.
    ASSERT_TRUE(send(net::http_request(net::HttpMethod::Delete, url("/p"))).ok());
    const auto seen = only_request("/p");
    EXPECT_EQ(seen["method"], "DELETE");
    EXPECT_FALSE(seen["headers"].contains("content-type"));
  }
}

TEST_F(HttpClientTest, MultipartFileNamesCannotBreakOutOfTheirHeader) {
  backend_.script({{"path", "/upload"}, {"status", 200}});
  // push_multipart_part takes a form and returns it with the part added, so the calls are chained
  // through form, starting from an empty one.
  auto form = net::push_multipart_part({}, "meta", net::new_multipart_file_part("{}").with_mime_type("application/json"));
  form = net::push_multipart_part(std::move(form), "file",
                             net::new_multipart_file_part("PDFDATA").with_file_name("evil\"\r\nX-Injected: 1\\.pdf").with_mime_type("application/pdf"));
  auto request = net::http_request(net::HttpMethod::Post, url("/upload"));
  request.with_multipart(std::move(form));
  ASSERT_TRUE(send(std::move(request)).ok());
  const auto seen = only_request("/upload");
  const std::string body = seen["body"];
  // The quote, CR, LF and backslash come out as %22, %0D, %0A and %5C. A raw quote would end the
  // file name early, and a raw line break would start a new header line within the part.
  EXPECT_NE(body.find(R"(filename="evil%22%0D%0AX-Injected: 1%5C.pdf")"), std::string::npos) << body;
  EXPECT_EQ(body.find("\r\nX-Injected"), std::string::npos) << body;
  // Parts go out in the order they were pushed.
  EXPECT_LT(body.find(R"(name="meta")"), body.find(R"(name="file")"));
  EXPECT_NE(body.find("Content-Type: application/pdf"), std::string::npos);
  // Only the start is compared, since the boundary after it is not fixed by the test; rfind with
  // position 0 can match nowhere else.
  EXPECT_EQ(std::string(seen["headers"]["content-type"]).rfind("multipart/form-data; boundary=", 0), 0u);

  // A NUL is dropped rather than escaped. The length of 4 is needed to get it into the string at
  // all.
  EXPECT_EQ(net::escape_disposition_name(std::string("a\0b\"", 4)), "ab%22");
}

TEST_F(HttpClientTest, ABuilderErrorSendsNothingAndKeepsTokensOutOfItsText) {
  struct Case {
    const char* name;
    net::HttpRequest request;
  };
  // The last two requests are invalid from their URL alone; the first two start out valid and are
  // spoiled by the header calls below.
  std::vector<Case> cases = {
      {"token with a line break", net::http_request(net::HttpMethod::Get, url("/x"))},
      {"bad header name", net::http_request(net::HttpMethod::Get, url("/x"))},
      {"relative URL", net::http_request(net::HttpMethod::Get, "/x")},
      {"other scheme", net::http_request(net::HttpMethod::Get, "ftp://127.0.0.1/x")},
  };
  cases[0].request.with_bearer_auth("secret-token\r\nX: y").with_static_header("X-After", "ignored");
  cases[1].request.with_static_header("Bad Name", "v");
  for (auto& c : cases) {
    ASSERT_TRUE(c.request.error().has_value()) << c.name;
    // Sent as a copy, because the headers of the first request are looked at again after the loop.
    auto result = send(c.request);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.failure().kind, net::HttpError::Kind::Builder) << c.name;
    EXPECT_EQ(result.failure().text().find("secret-token"), std::string::npos) << c.name;
  }
  // The first builder error sticks: a header added after it is ignored, even a valid one.
  EXPECT_FALSE(cases[0].request.has_header("X-After"));
  EXPECT_TRUE(backend_.requests().empty());

  auto fine = net::http_request(net::HttpMethod::Get, url("/x"));
  fine.with_bearer_auth("tok-123");
  EXPECT_EQ(fine.describe().find("tok-123"), std::string::npos) << fine.describe();
  EXPECT_NE(fine.describe().find("Authorization: <sensitive>"), std::string::npos);
}

TEST_F(HttpClientTest, ProxyEnvironmentVariablesAreIgnored) {
  // A dead proxy: any request sent through it would fail.
  const std::vector<std::string> names = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  // Only variables that were set are saved, so the restore step can leave the others unset.
  std::map<std::string, std::string> saved;
  for (const auto& name : names) {
    if (const char* old = std::getenv(name.c_str())) saved[name] = old;
    ::setenv(name.c_str(), "http://127.0.0.1:9", 1);
  }
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  auto result = send(net::http_request(net::HttpMethod::Get, url("/health")));
  // The proxy variables are put back before the first ASSERT, which on failure would leave the
  // test and let the dead proxy leak into later ones.
  for (const auto& name : names) ::unsetenv(name.c_str());
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);

  ASSERT_TRUE(result.ok()) << result.failure().text();
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(backend_.requests("/health").size(), 1u);
}

TEST_F(HttpClientTest, ARequestsOwnTimeOutReplacesTheClientDefault) {
  // A client of its own, so that the short default does not touch the shared one.
  net::HttpClientSettings settings;
  settings.total_timeout = 1000ms;
  auto client = net::HttpClient::build(settings).value();
  // The delay of 2000 ms lies between the limits used below: 150 ms and the default 1000 ms expire
  // first, 2800 ms does not.
  backend_.script({{"path", "/slow"}, {"delay_ms", 2000}, {"body", "late"}});

  // Shorter than the default: cut at its own limit.
  auto started = std::chrono::steady_clock::now();
  // with_timeout is chained on a temporary, which lives until the end of the full expression;
  // std::move lets the request be moved into the call instead of copied.
  auto cut = client->send_blocking(std::move(net::http_request(net::HttpMethod::Get, url("/slow")).with_timeout(150ms)));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.failure().timed_out()) << cut.failure().text();
  // The bound is below the default of 1000 ms, so passing it shows that the request's own limit
  // did the cutting.
  EXPECT_LT(elapsed, 800ms);

  // No limit of its own: the default cuts it.
  auto defaulted = client->send_blocking(net::http_request(net::HttpMethod::Get, url("/slow")));
  ASSERT_FALSE(defaulted.ok());
  EXPECT_TRUE(defaulted.failure().timed_out());

  // Longer than the default: the answer arrives.
  auto patient = client->send_blocking(std::move(net::http_request(net::HttpMethod::Get, url("/slow")).with_timeout(2800ms)));
  ASSERT_TRUE(patient.ok()) << patient.failure().text();
  EXPECT_EQ(net::read_body_bytes(*patient).value(), "late");
}

TEST_F(HttpClientTest, TimeoutAfterAbandonsTheRequest) {
  testing::TempDir dir;
  // The app is needed here for its executor, on which run_task runs the coroutine.
  auto app = testing::make_test_app(dir.path(), {}).app;
  backend_.script({{"path", "/slow"}, {"delay_ms", 3000}});
  const auto started = std::chrono::steady_clock::now();
  auto outcome = run_task(*app, net::timeout_after(100ms, net::http_client()->send(net::http_request(net::HttpMethod::Get, url("/slow")))));
  EXPECT_FALSE(outcome.has_value());
  // Half the scripted delay of 3000 ms: the caller must get control back without waiting for the
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);

  // The same operator hands through a result that comes first.
  auto quick = run_task(*app, net::timeout_after(5s, net::http_client()->send(net::http_request(net::HttpMethod::Get, url("/health")))));
  ASSERT_TRUE(quick.has_value());
  ASSERT_TRUE(quick->ok());
  EXPECT_EQ(quick->value().status, 200);
}

TEST_F(HttpClientTest, ManyConcurrentRequestsAllComplete) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir.path(), {}).app;
  // The target is a by-value parameter, not a capture, because parameters are copied into the
  // coroutine frame, while captures stay in the lambda object and could be gone when the coroutine
  // resumes.
  auto one = [](std::string target) -> shell::Task<std::optional<net::HttpResult>> {
    co_return co_await net::http_client()->send(net::http_request(net::HttpMethod::Get, target));
  };
  std::vector<std::future<std::optional<net::HttpResult>>> pending;
  // All 24 are started before the first get below, so they can overlap; waiting for each in turn
  // inside this loop would make them sequential.
  for (int i = 0; i < 24; ++i) pending.push_back(boost::asio::co_spawn(app->executor(), one(url("/health")), boost::asio::use_future));
  int ok = 0;
  for (auto& f : pending) {
    auto result = f.get();
    if (result && result->ok() && (*result)->status == 200) ++ok;
  }
  EXPECT_EQ(ok, 24);
  EXPECT_EQ(backend_.requests("/health").size(), 24u);
}

TEST_F(HttpClientTest, ConnectionFailuresExplainThemselves) {
  auto result = send(net::http_request(net::HttpMethod::Get, "http://127.0.0.1:9/health"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure().kind, net::HttpError::Kind::Connect);
  // The arrow joins an error to its cause, so finding one shows that the chain holds more than the
  // outermost message.
  EXPECT_NE(result.failure().chain().find(" \u2192 "), std::string::npos) << result.failure().chain();
  EXPECT_NE(result.failure().text().find("127.0.0.1"), std::string::npos) << result.failure().text();
}

TEST_F(HttpClientTest, HeadOnlyRequestsStopAfterTheHead) {
  backend_.script({{"path", "/big"}, {"status", 503}, {"body", std::string(100000, 'x')}});
  net::HeadFailure failure = net::HeadFailure::Transport;
  auto head = net::get_response_head(url("/big"), 2s, &failure);
  ASSERT_TRUE(head.ok()) << head.error();
  // An error status still counts as success here, because a head did arrive; only the lack of one
  // is a failure.
  EXPECT_EQ(head->status, 503);
  EXPECT_EQ(head->http_version, "HTTP/1.1");

  auto dead = net::get_response_head("http://127.0.0.1:9/", 2s, &failure);
  EXPECT_FALSE(dead.ok());
  EXPECT_EQ(failure, net::HeadFailure::Transport);
}

TEST_F(HttpClientTest, ABodyLimitStopsTheDownloadAtTheHeadOrAtTheLimit) {
  struct Case {
    const char* name;
    std::size_t body_bytes;
    bool chunked;
    bool exceeded;
  };
  // An announced length can be refused before any body byte is taken, while a streamed body shows
  // its size only as the bytes are counted. Both ways must draw the line at the same place:
  // 100,000 passes and 100,001 does not.
  const Case cases[] = {
      {"exactly the limit, announced", 100'000, false, false},
      {"exactly the limit, streamed", 100'000, true, false},
      {"one byte more, announced", 100'001, false, true},
      {"one byte more, streamed", 100'001, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/limited/") + (c.chunked ? "streamed/" : "announced/") + std::to_string(c.body_bytes);
    backend_.script({{"path", path}, {"body_bytes", c.body_bytes}, {"chunked", c.chunked}, {"times", 1}});
    auto sent = send(net::http_request(net::HttpMethod::Get, url(path)).with_body_limit(100'000));
    // Going over the limit is not a transport failure: the result is ok and keeps its status, the
    // flag is set, and the error appears only when the body is read.
    ASSERT_TRUE(sent.ok()) << sent.failure().text();
    EXPECT_EQ(sent->status, 200);
    EXPECT_EQ(sent->body_limit_exceeded, c.exceeded);
    auto body = net::read_body_bytes(sent.value());
    if (c.exceeded) {
      EXPECT_EQ(body.error(), "response body exceeds its limit of 100000 bytes");
      // Whatever was kept before the stop must itself stay within the limit.
      EXPECT_LE(sent->body.size(), 100'000u);
      if (!c.chunked) {
        EXPECT_EQ(sent->body.size(), 0u) << "refused at the head";
      }
    } else {
      EXPECT_EQ(body.value().size(), c.body_bytes);
    }
  }

  // A body far larger than any socket buffer is not read to its end.
  for (const bool chunked : {false, true}) {
    const std::string path = chunked ? "/huge/streamed" : "/huge/announced";
    // The size matters: a small reply could fit into the socket buffers, and the backend would
    // then record it as complete although the client had stopped reading.
    backend_.script({{"path", path}, {"body_bytes", 64 * 1024 * 1024}, {"chunked", chunked}, {"times", 1}});
    auto sent = send(net::http_request(net::HttpMethod::Get, url(path)).with_body_limit(1024));
    ASSERT_TRUE(sent.ok());
    EXPECT_TRUE(sent->body_limit_exceeded);
    nlohmann::json recorded;
    // The backend notices the closed connection only after the client has returned, so the record
    // is polled until reply_complete is a boolean, for 1000 rounds of 20 ms, about 20 seconds.
    for (int i = 0; i < 1000 && !recorded.is_boolean(); ++i) {
      recorded = only_request(path)["reply_complete"];
      if (!recorded.is_boolean()) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(recorded, false) << path;
  }
}

// A request whose second copy could act again goes out once per call: when
// its connection closes after the request arrived and before any answer,
// the caller gets the failure, even when an earlier call left a connection
// to the same server in the pool (libcurl would send it again on its own).
TEST_F(HttpClientTest, APostOrPatchGoesOutOnceWhenItsConnectionDiesUnanswered) {
  for (const auto method : {net::HttpMethod::Post, net::HttpMethod::Patch}) {
    const std::string name(net::method_name(method));
    SCOPED_TRACE(name);
    // Drops the records of the previous method, since both use the same path and the count below
    // must be 1.
    backend_.reset();
    ASSERT_EQ(send(net::http_request(net::HttpMethod::Get, url("/health")))->status, 200) << "a pooled connection";
    // The scripted stream holds a single step that destroys the connection, so the request arrives
    // but no status line is ever sent.
    backend_.script({{"method", name}, {"path", "/meetings"}, {"stream", nlohmann::json::array({{{"destroy", true}}})}, {"times", 1}});
    auto sent = send(std::move(net::http_request(method, url("/meetings")).set_json_request_body(nlohmann::json{{"title", "x"}})));
    EXPECT_FALSE(sent.ok()) << "answered " << (sent.ok() ? sent->status : 0);
    // The request is recorded even though it was never answered, so a silent resend would show up
    // here as a second entry.
    EXPECT_EQ(backend_.requests("/meetings").size(), 1u);
  }
}

// Every answer has a size limit: the client's for a request without its
// own, the request's otherwise; a streamed body counts as a whole.
TEST_F(HttpClientTest, TheClientsBodyLimitHoldsUnlessARequestSetsItsOwn) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir.path(), {}).app;
  net::HttpClientSettings settings;
  settings.body_limit = 1000;
  auto client = net::HttpClient::build(settings).value();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "streamed" : "announced");
    const std::string path = chunked ? "/answer/streamed" : "/answer/announced";
    backend_.script({{"path", path + "/fits"}, {"body_bytes", 1000}, {"chunked", chunked}});
    // Neither script has a "times" limit, because the path over the limit is requested twice: once
    // under the client's limit and once under the request's own.
    backend_.script({{"path", path + "/over"}, {"body_bytes", 1001}, {"chunked", chunked}});
    auto fits = client->send_blocking(net::http_request(net::HttpMethod::Get, url(path + "/fits")));
    ASSERT_TRUE(fits.ok()) << fits.failure().text();
    EXPECT_EQ(net::read_body_bytes(*fits).value().size(), 1000u);
    auto over = client->send_blocking(net::http_request(net::HttpMethod::Get, url(path + "/over")));
    ASSERT_TRUE(over.ok()) << over.failure().text();
    EXPECT_TRUE(over->body_limit_exceeded);
    EXPECT_EQ(net::read_body_bytes(*over).error(), "response body exceeds its limit of 1000 bytes");
    // The request's limit replaces the client's even when it is higher: 1001 bytes fail under 1000
    // but arrive whole under 2000.
    auto own = client->send_blocking(std::move(net::http_request(net::HttpMethod::Get, url(path + "/over")).with_body_limit(2000)));
    ASSERT_TRUE(own.ok()) << own.failure().text();
    EXPECT_EQ(net::read_body_bytes(*own).value().size(), 1001u);
  }

  // A body read piece by piece stops at the limit too.
  backend_.script({{"path", "/answer/long"}, {"body_bytes", 64 * 1024}, {"chunked", true}});
  // Each way out returns a different text, so the single comparison below also tells a failed
  // opening or a complete read from the expected stop. The client is passed as a shared_ptr by
  // value, which keeps it alive while the coroutine is suspended.
  auto read_stream = [](std::shared_ptr<net::HttpClient> http, std::string target) -> shell::Task<std::optional<std::string>> {
    auto opened = co_await http->open_stream(net::http_request(net::HttpMethod::Get, target));
    if (!opened) co_return "open: " + opened.failure().text();
    std::size_t bytes = 0;
    for (;;) {
      auto piece = co_await opened->body->next();
      if (piece.kind == net::BodyPiece::Kind::Data) bytes += piece.bytes.size();
      if (piece.kind == net::BodyPiece::Kind::End) co_return "ended after " + std::to_string(bytes) + " bytes";
      if (piece.kind == net::BodyPiece::Kind::Error) {
        // A fatal ASSERT would expand to a plain return, which a coroutine does not allow.
        EXPECT_LE(bytes, 1000u);
        // In an Error piece, bytes holds the message instead of body data, so it is returned and
        // not counted.
        co_return piece.bytes;
      }
    }
  };
  auto streamed = run_task(*app, read_stream(client, url("/answer/long")));
  EXPECT_EQ(streamed, "response body exceeds its limit of 1000 bytes");
}

TEST(HttpClientBuild, RefusesWithoutReadableRoots) {
  net::HttpClientSettings settings;
  settings.ca_bundle = "/nonexistent/ca-bundle.crt";
  // An unreadable bundle must fail the build itself, not the first request, and the error must
  // name the path.
  auto built = net::HttpClient::build(settings);
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().find("/nonexistent/ca-bundle.crt"), std::string::npos);
  // Default settings do build, so the refusal above comes from the bundle path.
  EXPECT_TRUE(net::HttpClient::build().ok());
}

TEST(HttpResponseText, DecodesTheNamedCharset) {
  // The label is returned in lower case and, as the next check shows, without its quotes.
  EXPECT_EQ(net::content_type_charset("text/plain; charset=Windows-1251"), "windows-1251");
  EXPECT_EQ(net::content_type_charset("text/html;charset=\"utf-8\""), "utf-8");
  EXPECT_EQ(net::content_type_charset("application/json"), std::nullopt);

  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string text;
  };
  // The expected text is UTF-8 whatever the source: the windows-1251 bytes EF F0 E8 become three
  // two-byte letters, and the latin-1 byte E9 becomes C3 A9. Bad input is replaced by U+FFFD (EF
  // BF BD) and an unknown label falls back to UTF-8, so none of these cases is an error.
  const std::vector<Case> cases = {
      {"no charset is UTF-8", "application/json", "{\"a\":\"\xD0\xBF\"}", "{\"a\":\"\xD0\xBF\"}"},
      {"invalid UTF-8 replaced", "text/plain", "ok\xFF", "ok\xEF\xBF\xBD"},
      {"windows-1251", "text/plain; charset=windows-1251", "\xEF\xF0\xE8", "\xD0\xBF\xD1\x80\xD0\xB8"},
      {"latin-1", "text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"unknown label read as UTF-8", "text/plain; charset=x-no-such", "\xD0\xBF", "\xD0\xBF"},
      {"cut-off multibyte in Shift_JIS", "text/plain; charset=shift_jis", "a\x82", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    net::HttpResponse response;
    response.status = 200;
    response.headers = {{"content-type", c.content_type}};
    response.body = c.body;
    EXPECT_EQ(net::read_http_response_text(response).value(), c.text) << c.name;
  }
  // A body that failed to arrive must give its error, not an empty text that would look like a
  // valid empty answer.
  net::HttpResponse broken;
  broken.body_error = "Timeout was reached";
  EXPECT_EQ(net::read_http_response_text(broken).error(), "Timeout was reached");
}

TEST(HttpResponseText, StatusTextsCarryTheCanonicalReason) {
  EXPECT_EQ(net::status_text(400), "400 Bad Request");
  EXPECT_EQ(net::status_text(401), "401 Unauthorized");
  EXPECT_EQ(net::status_text(429), "429 Too Many Requests");
  EXPECT_EQ(net::status_text(503), "503 Service Unavailable");
  // A code without a standard reason still gives a text, with a placeholder after the number.
  EXPECT_EQ(net::status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace briva::account
