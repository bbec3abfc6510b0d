/*
 * Runs libcurl transfers on one thread and hands their results back through completion callbacks.
 * Callers put work into mutex-guarded queues and wake the thread; its loop swaps the queues out,
 * starts, cancels and resumes transfers, lets libcurl work, then completes what has ended. The
 * libcurl callbacks run inside that loop and fill either the response or a body pipe. With a pipe
 * the completion runs at the head, and the emptied completion then sends the transfer's end to the
 * pipe instead. The pool and the thread are set up by the build step, before a caller can hold a
 * client.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/services.hpp"

namespace briva::net {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string version_text(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2.0";
    case CURL_HTTP_VERSION_3: return "HTTP/3.0";
    default: return "HTTP/?";
  }
}

// A time-out while connecting counts as Timeout, not Connect, because libcurl reports one code for
// both phases. Codes not listed here fall back to Transport.
HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return HttpError::Kind::Connect;
    default: return HttpError::Kind::Transport;
  }
}

// The TLS roots must be there and readable, or no https call can succeed.
Status check_ca_bundle(const std::optional<std::string>& configured, std::string& chosen) {
  std::string path;
  if (configured) {
    path = *configured;
  } else {
    // This handle sends nothing; it only tells which paths libcurl was built with. The unique_ptr
    // frees it on every return below.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), &curl_easy_cleanup);
    if (!probe) return err("libcurl could not start");
    char* info = nullptr;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &info) == CURLE_OK && info != nullptr) path = info;
    if (path.empty()) {
      // With a certificate directory and no bundle file, `chosen` stays empty. configure() then
      // leaves CURLOPT_CAINFO alone and libcurl uses its own default.
      char* dir = nullptr;
      if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &dir) == CURLE_OK && dir != nullptr && std::filesystem::is_directory(dir))
        return {};
      return err("libcurl names no CA bundle");
    }
  }
  // Loading into a throwaway store proves that the file parses, so a bad bundle fails the build
  // and not the first https request.
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  if (!store || X509_STORE_load_file(store.get(), path.c_str()) != 1) return err(fmt::format("CA bundle {} cannot be read", path));
  chosen = path;
  return {};
}

// True when the head announces a body longer than `limit`.
bool declared_length_exceeds(const HttpResponse& response, std::size_t limit) {
  const auto value = response.header("content-length");
  if (!value || value->empty()) return false;
  std::uint64_t length = 0;
  const char* end = value->data() + value->size();
  // With a limit of 1000, "1001" gives true and "1000" false. "12abc" stops before the end and
  // counts as undeclared, which leaves the check to on_body. A number too big for 64 bits still
  // consumes all its digits and counts as too long.
  const auto [stop, error] = std::from_chars(value->data(), end, length);
  if (stop != end) return false;
  return error == std::errc::result_out_of_range || (error == std::errc() && length > limit);
}

}  // namespace

// ---- the transfer thread -----------------------------------------------------

struct HttpClient::Worker {
  // One request from queueing to completion. It lives on the heap and must keep its address,
  // because libcurl holds raw pointers to it, to its error buffer and to the request body.
  struct Transfer {
    std::uint64_t id = 0;
    HttpRequest request;
    Completion done;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    HttpResponse response;
    bool head_complete = false;
    std::shared_ptr<BodyPipe> pipe;  // streamed body: `done` runs at the head
    // Set by on_body and cleared by run(), both on the client's thread, so it needs no lock.
    bool paused = false;
    std::size_t body_limit = 0;  // the request's own, else the client's
    std::size_t received = 0;    // body bytes taken so far, streamed ones too
    char error_buffer[CURL_ERROR_SIZE] = {};

    Transfer(std::uint64_t transfer_id, HttpRequest req, Completion completion)
        : id(transfer_id), request(std::move(req)), done(std::move(completion)) {}
    // A handle that was added to the multi must be removed from it before this runs; run() does so
    // on each path that ends an active transfer.
    ~Transfer() {
      if (mime) curl_mime_free(mime);
      if (header_list) curl_slist_free_all(header_list);
      if (easy) curl_easy_cleanup(easy);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
  };

  HttpClientSettings settings;
  std::string ca_bundle;
  CURLM* multi = nullptr;
  // Guards `incoming`, `cancelled`, `resumed` and `stopping`. It is not recursive, so it must be
  // released before any completion runs, since a completion may call back into the client.
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancelled;
  std::vector<std::uint64_t> resumed;
  bool stopping = false;
  // Touched by the client's thread alone, hence outside the mutex.
  std::map<std::uint64_t, std::unique_ptr<Transfer>> active;
  std::thread thread;
  std::atomic<std::uint64_t> next_id{1};

  // The order matters: the flag goes up first, the wake-up cuts the poll short, and the join lets
  // run() complete what is left. Only then may the multi handle go, as run() uses it to the end. A
  // half-built worker without multi or thread passes through as well.
  ~Worker() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    if (multi) curl_multi_cleanup(multi);
  }

  // libcurl calls this once per header line. Returning anything but the line's full length aborts
  // the transfer with CURLE_WRITE_ERROR, which finished() then interprets.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response head (after a 1xx): forget the previous one.
      transfer->response.headers.clear();
      // Must be cleared with the headers: finished() takes a complete head as a reason to return a
      // response even when the transfer failed.
      transfer->head_complete = false;
    } else if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      // The empty line ends a head. A 1xx head is only interim, so it neither completes the head
      // nor runs the completion.
      if (status >= 200) {
        transfer->head_complete = true;
        // A body announced larger than the limit is not waited for.
        if (declared_length_exceeds(transfer->response, transfer->body_limit)) {
          transfer->response.body_limit_exceeded = true;
          return 0;
        }
        // `done` is still set only the first time, so the empty line after trailers cannot run it
        // again. The exchange also leaves it empty, which is how complete() knows that the head
        // has gone out.
        if (transfer->pipe && transfer->done) {
          HttpResponse head;
          head.status = status;
          long version = 0;
          curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_VERSION, &version);
          head.http_version = version_text(version);
          head.headers = transfer->response.headers;
          std::exchange(transfer->done, nullptr)(std::move(head));
        }
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // "Content-Type:  text/html" is stored as "content-type" and "text/html". Repeated headers
      // stay separate entries in the order of arrival.
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      auto value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      transfer->response.headers.emplace_back(std::move(name), std::string(value));
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->request.head_only()) return 0;  // stop: only the head was wanted
    // `received` never exceeds `body_limit`, so the subtraction cannot wrap; adding the sizes
    // instead could. With a limit of 100 and 90 received, a chunk of 20 is over the remaining 10
    // and ends the transfer.
    if (size * count > transfer->body_limit - transfer->received) {
      transfer->response.body_limit_exceeded = true;
      return 0;
    }
    if (transfer->pipe) {
      // A refused chunk is not counted in `received`, because libcurl delivers the same bytes
      // again after the resume and they would count twice.
      if (!transfer->pipe->push(std::string_view(data, size * count))) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps the bytes until resumed
      }
      transfer->received += size * count;
      return size * count;
    }
    transfer->response.body.append(data, size * count);
    transfer->received += size * count;
    return size * count;
  }

  // Sets the transfer's options; an error text when libcurl refuses one.
  std::optional<std::string> configure(Transfer& t) {
    CURL* e = t.easy;
    const auto& r = t.request;
    bool ok = true;
    // After the first refusal the remaining options are skipped and `ok` stays false, so one check
    // at the end covers them all.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
    set(CURLOPT_URL, r.url().c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
    set(CURLOPT_HEADERFUNCTION, &Worker::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_WRITEFUNCTION, &Worker::on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout().value_or(settings.total_timeout).count()));
    set(CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_timeout.count()));
    // An empty proxy switches proxies off, environment variables included.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_bundle.empty()) set(CURLOPT_CAINFO, ca_bundle.c_str());
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // A new connection is never sent again by libcurl (see the header).
    if (r.fresh_connection()) set(CURLOPT_FRESH_CONNECT, 1L);
    // Has to be set before the transfer is added to the multi, since both callbacks compare
    // against it; the initial 0 would reject every non-empty body.
    t.body_limit = r.body_limit().value_or(settings.body_limit);

    switch (r.method()) {
      case HttpMethod::Get: set(CURLOPT_HTTPGET, 1L); break;
      case HttpMethod::Post: set(CURLOPT_POST, 1L); break;
      // The temporary string is enough here, as libcurl copies string options. CURLOPT_POSTFIELDS
      // is the exception: it keeps the pointer, so the body has to stay in the transfer's request.
      default: set(CURLOPT_CUSTOMREQUEST, std::string(method_name(r.method())).c_str()); break;
    }

    bool has_content_type = r.has_header("Content-Type");
    if (r.multipart()) {
      t.mime = curl_mime_init(e);
      for (const auto& part : r.multipart()->parts) {
        curl_mimepart* p = curl_mime_addpart(t.mime);
        ok = ok && p != nullptr;
        if (!p) break;
        // libcurl copies the name, the data and the type, so the parts need not outlive these
        // calls.
        curl_mime_name(p, escape_disposition_name(part.field_name).c_str());
        curl_mime_data(p, part.data.data(), part.data.size());
        if (part.file_name) curl_mime_filename(p, escape_disposition_name(*part.file_name).c_str());
        if (part.mime_type) curl_mime_type(p, part.mime_type->c_str());
      }
      set(CURLOPT_MIMEPOST, t.mime);
      has_content_type = true;  // libcurl writes it with the boundary
    } else if (r.body()) {
      // Setting POSTFIELDS turns the request into a POST, so the method name is forced back to
      // GET. PUT and PATCH already got theirs in the switch above.
      if (r.method() == HttpMethod::Get) set(CURLOPT_CUSTOMREQUEST, "GET");
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body()->size()));
      set(CURLOPT_POSTFIELDS, r.body()->data());
    } else if (r.method() == HttpMethod::Post || r.method() == HttpMethod::Put || r.method() == HttpMethod::Patch) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      set(CURLOPT_POSTFIELDS, "");
    }

    for (const auto& header : r.headers()) {
      // "Name;" sends an empty value; "Name:" would remove the header.
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // libcurl's own additions that the request did not ask for.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    // A name with nothing after the colon removes the header. Without this line libcurl would
    // label a plain body as a URL-encoded form.
    if (!has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    set(CURLOPT_HTTPHEADER, t.header_list);
    if (!ok) return "libcurl refused a request option";
    return std::nullopt;
  }

  // Takes the transfer over and reports its end to whoever still waits: the completion if it has
  // not run, otherwise the pipe's reader. Call it without the worker's mutex and after the handle
  // has left the multi.
  static void complete(std::unique_ptr<Transfer> t, HttpResult result) {
    if (t->pipe && !t->done) {
      // The head went out already: the rest is the body's end or its failure.
      std::optional<std::string> failure;
      if (!result) failure = result.failure().text();
      else if (result->body_error) failure = *result->body_error;
      // The pipe is taken out first because the reset destroys the transfer; the reader wakes only
      // once the libcurl handle is gone.
      auto pipe = std::move(t->pipe);
      t.reset();
      pipe->finish(std::move(failure));
      return;
    }
    auto done = std::move(t->done);
    t.reset();  // the connection goes back to the pool before the caller resumes
    if (done) done(std::move(result));
  }

  // Turns libcurl's code into a result. A failure before the head is an HttpError; one after it is
  // a response with `body_error` set, so the caller still gets the status and headers. Moves the
  // response out of `t`.
  static HttpResult finished(Transfer& t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    long version = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version);
    const std::string message = curl_easy_strerror(code);
    const std::string detail = t.error_buffer;
    // A head-only request stops itself by returning 0 from a callback, and libcurl reports that as
    // a write error. With the head complete this is the wanted outcome, also when the announced
    // length was over the limit.
    if (code == CURLE_OK || (t.head_complete && t.request.head_only() && code == CURLE_WRITE_ERROR)) {
      t.response.status = status;
      t.response.http_version = version_text(version);
      return std::move(t.response);
    }
    if (t.head_complete) {
      t.response.status = status;
      t.response.http_version = version_text(version);
      t.response.body_error = t.response.body_limit_exceeded
                                  ? fmt::format("response body exceeds its limit of {} bytes", t.body_limit)
                                  : HttpError{kind_of(code), message, detail}.text();
      return std::move(t.response);
    }
    return HttpError{kind_of(code), message, detail};
  }

  // The thread's loop. Each round takes the queues under the lock and works on them without it, so
  // callers are never held up by libcurl or by a completion.
  void run() {
    platform::set_current_thread_name("http-client");
    while (true) {
      std::vector<std::unique_ptr<Transfer>> starting;
      std::vector<std::uint64_t> cancelling;
      std::vector<std::uint64_t> resuming;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        starting.swap(incoming);
        cancelling.swap(cancelled);
        resuming.swap(resumed);
      }
      // Starting comes before cancelling, so a transfer taken over in this round can already be
      // found in `active` by a cancel from the same round.
      for (auto& t : starting) {
        t->easy = curl_easy_init();
        std::optional<std::string> problem = t->easy ? configure(*t) : std::optional<std::string>("libcurl could not start a transfer");
        if (!problem && curl_multi_add_handle(multi, t->easy) != CURLM_OK) problem = "libcurl could not queue the transfer";
        if (problem) {
          complete(std::move(t), HttpError{HttpError::Kind::Transport, *problem, {}});
          continue;
        }
        const auto id = t->id;
        active.emplace(id, std::move(t));
      }
      for (auto id : cancelling) {
        auto it = active.find(id);
        // The transfer may have ended before its cancel was handled; the id is then simply
        // dropped.
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        complete(std::move(t), HttpError{HttpError::Kind::Cancelled, "request cancelled", {}});
      }
      for (auto id : resuming) {
        auto it = active.find(id);
        // An id may be stale, or its transfer may not be paused any more; both are skipped.
        if (it == active.end() || !it->second->paused) continue;
        it->second->paused = false;
        // May call the body callback at once, which may pause it again.
        curl_easy_pause(it->second->easy, CURLPAUSE_CONT);
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* user = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
        // Read before the handle is removed, because the removal invalidates the message that
        // libcurl handed out.
        const auto code = message->data.result;
        auto* raw = static_cast<Transfer*>(user);
        auto it = active.find(raw->id);
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        // Taken out of `active` before completing, so a late cancel or resume for this id finds
        // nothing.
        active.erase(it);
        curl_multi_remove_handle(multi, t->easy);
        auto result = finished(*t, code);
        complete(std::move(t), std::move(result));
      }
      // Waits for network activity or a wake-up, at most a second. A wake-up sent since the last
      // poll is remembered and ends this one at once, so work queued during the round is not
      // delayed.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }

    // Whatever is still running ends with the client.
    for (auto& [id, t] : active) {
      curl_multi_remove_handle(multi, t->easy);
      complete(std::move(t), HttpError{HttpError::Kind::Cancelled, "HTTP client stopped", {}});
    }
    active.clear();
    std::vector<std::unique_ptr<Transfer>> never_started;
    {
      // `stopping` is already set, so start() adds nothing after this swap and no queued request
      // is left without a completion.
      std::lock_guard lock(mutex);
      never_started.swap(incoming);
    }
    for (auto& t : never_started) complete(std::move(t), HttpError{HttpError::Kind::Cancelled, "HTTP client stopped", {}});
  }
};

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)), worker_(std::make_unique<Worker>()) {}

HttpClient::~HttpClient() = default;

// The steps go from the CA check to the pool to the thread. An early return destroys the
// half-built client, which the worker's destructor allows for.
Result<std::shared_ptr<HttpClient>> HttpClient::build(HttpClientSettings settings) {
  init_curl_once();
  std::string ca_bundle;
  if (auto checked = check_ca_bundle(settings.ca_bundle, ca_bundle); !checked) return err(checked.error());
  std::shared_ptr<HttpClient> client(new HttpClient(settings));
  auto& worker = *client->worker_;
  // All plain fields are filled in before the thread starts; run() reads them without a lock.
  worker.settings = settings;
  worker.ca_bundle = ca_bundle;
  worker.multi = curl_multi_init();
  if (!worker.multi) return err("libcurl could not start its connection pool");
  curl_multi_setopt(worker.multi, CURLMOPT_MAXCONNECTS, settings.max_idle_connections);
  try {
    // The reference stays valid because the worker's destructor joins the thread.
    worker.thread = std::thread([&worker] { worker.run(); });
  } catch (const std::system_error& e) {
    return err(std::string("HTTP client thread: ") + e.what());
  }
  return client;
}

std::uint64_t HttpClient::reserve_id() { return worker_->next_id.fetch_add(1); }

void HttpClient::start(std::uint64_t id, HttpRequest request, Completion done, std::shared_ptr<BodyPipe> pipe) {
  if (pipe) {
    // The id must be in the pipe before the request is queued, since the stream later uses it to
    // resume or cancel the transfer.
    std::lock_guard lock(pipe->mutex);
    pipe->id = id;
  }
  if (request.error()) {
    // Nothing goes out for a request that could not be built.
    done(HttpError{HttpError::Kind::Builder, *request.error(), {}});
    return;
  }
  bool refused = false;
  {
    std::lock_guard lock(worker_->mutex);
    // `done` is moved away only in the other branch, so a refused request can still be completed
    // below, after the lock is released.
    if (worker_->stopping) refused = true;
    else {
      auto transfer = std::make_unique<Worker::Transfer>(id, std::move(request), std::move(done));
      transfer->pipe = std::move(pipe);
      worker_->incoming.push_back(std::move(transfer));
    }
  }
  if (refused) {
    done(HttpError{HttpError::Kind::Cancelled, "HTTP client stopped", {}});
    return;
  }
  curl_multi_wakeup(worker_->multi);
}

// A request still in the queue completes right here on the caller's thread; one that the client's
// thread has taken over is completed there, in its next round.
void HttpClient::cancel(std::uint64_t id) {
  std::unique_ptr<Worker::Transfer> unstarted;
  {
    std::lock_guard lock(worker_->mutex);
    // Not yet started: take it out of the queue instead.
    auto& queue = worker_->incoming;
    auto it = std::find_if(queue.begin(), queue.end(), [id](const auto& t) { return t->id == id; });
    if (it != queue.end()) {
      unstarted = std::move(*it);
      queue.erase(it);
    } else {
      worker_->cancelled.push_back(id);
    }
  }
  if (unstarted) {
    Worker::complete(std::move(unstarted), HttpError{HttpError::Kind::Cancelled, "request cancelled", {}});
    return;
  }
  curl_multi_wakeup(worker_->multi);
}

// Only queues the id, because libcurl handles may be used by one thread at a time; the unpausing
// itself happens in run().
void HttpClient::resume(std::uint64_t id) {
  {
    std::lock_guard lock(worker_->mutex);
    worker_->resumed.push_back(id);
  }
  curl_multi_wakeup(worker_->multi);
}

shell::Task<Outcome<StreamedResponse, HttpError>> HttpClient::open_stream(HttpRequest request) {
  // The bell is bound to the executor of the calling coroutine, which later waits on it.
  auto pipe = std::make_shared<BodyPipe>(co_await boost::asio::this_coro::executor);
  // The pipe is passed as a copy, so the transfer and the stream share ownership and either may go
  // first.
  auto sent = co_await async_send(std::move(request), boost::asio::use_awaitable, pipe);
  if (!sent) co_return sent.failure();
  // The stream gets a weak reference, so an open stream does not keep the client alive.
  co_return StreamedResponse{std::move(sent.value()), std::make_shared<HttpBodyStream>(weak_from_this(), std::move(pipe))};
}

HttpResult HttpClient::send_blocking(HttpRequest request) {
  std::promise<HttpResult> promise;
  auto future = promise.get_future();
  // Capturing the local promise by reference works because this function does not return before
  // the completion has set it. Never call it from a completion: the client's thread would wait for
  // itself.
  start(reserve_id(), std::move(request), [&promise](HttpResult result) { promise.set_value(std::move(result)); });
  return future.get();
}

std::shared_ptr<HttpClient> http_client() {
  // Built once; never destroyed, so no request completes into a runtime
  // that is already gone while the process ends.
  static auto* shared = [] {
    auto built = HttpClient::build();
    if (!built) {
      const auto message = "HTTP client could not be built (the TLS root certificates may be missing): " + built.error();
      log::error(log::kRoot, message);
      // _Exit skips the flushing of stdio buffers, so both streams are flushed by hand or the
      // message could be lost.
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", message.c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
    return new std::shared_ptr<HttpClient>(std::move(built.value()));
  }();
  return *shared;
}

// Only a failure before the head is an error here. If the limit runs out after the head is
// complete, finished() still returns a response and its status is passed on. `failure` may be null
// and is left untouched on success.
Result<ResponseHead> get_response_head(const std::string& url, std::chrono::milliseconds limit, HeadFailure* failure) {
  auto request = http_request(HttpMethod::Get, url);
  request.with_timeout(limit).stop_after_head();
  auto result = http_client()->send_blocking(std::move(request));
  if (!result) {
    if (failure) *failure = result.failure().timed_out() ? HeadFailure::Timeout : HeadFailure::Transport;
    return err(result.failure().text());
  }
  return ResponseHead{result->status, result->http_version};
}

}  // namespace briva::net
