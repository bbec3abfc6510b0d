#pragma once
// A response body read piece by piece while it arrives. The client's thread
// fills a pipe; the task that reads it waits on the pipe's bell. A pipe holds
// at most about kPipeLimit bytes: past that the transfer pauses until the
// reader has taken some, so a fast peer cannot grow memory.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "net/http_response.hpp"
#include "platform/shell/async.hpp"

namespace briva::net {

class HttpClient;

struct BodyPipe {
  static constexpr std::size_t kPipeLimit = 1024 * 1024;
  using Bell = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit BodyPipe(boost::asio::any_io_executor executor) : bell(executor, 1) {}

  std::mutex mutex;
  std::uint64_t id = 0;  // the transfer's, set when it starts
  std::deque<std::string> pieces;
  std::size_t queued = 0;
  bool paused = false;
  bool finished = false;
  std::optional<std::string> error;  // why the body broke off
  Bell bell;

  // Client thread. False: full, the transfer must pause (nothing was taken).
  bool push(std::string_view bytes);
  // Client thread: the transfer ended, cleanly or with `failure`.
  void finish(std::optional<std::string> failure);
  void ring();
};

struct BodyPiece {
  enum class Kind { Data, End, Error };
  Kind kind = Kind::End;
  std::string bytes;  // Data: the bytes; Error: what broke off
};

class HttpBodyStream {
 public:
  HttpBodyStream(std::weak_ptr<HttpClient> client, std::shared_ptr<BodyPipe> pipe) : client_(std::move(client)), pipe_(std::move(pipe)) {}
  // An unfinished transfer is ended.
  ~HttpBodyStream();
  HttpBodyStream(const HttpBodyStream&) = delete;
  HttpBodyStream& operator=(const HttpBodyStream&) = delete;

  // The next piece, the end, or the error that cut the body short (a
  // time-out included). Cancellable.
  shell::Task<BodyPiece> next();

  // The rest of the body, at most `limit` bytes of it; nullopt on an error.
  shell::Task<std::optional<std::string>> read_to_end(std::size_t limit);

 private:
  std::weak_ptr<HttpClient> client_;
  std::shared_ptr<BodyPipe> pipe_;
};

// The head (status, headers; its body stays empty) and the body's stream.
struct StreamedResponse {
  HttpResponse head;
  std::shared_ptr<HttpBodyStream> body;
};

}  // namespace briva::net
