/*
 * Moves body bytes from the HTTP client's thread to a reading coroutine through a shared pipe. The
 * writer queues pieces under the pipe's mutex and rings; the reader takes them in order and waits
 * on the bell when none are left. When the pipe is full the writer pauses, and the reader wakes
 * the transfer through the client. The pipe's mutex is released before the client is called, so
 * the two locks never nest.
 */
#include "net/http_body_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/http_client.hpp"

namespace briva::net {

bool BodyPipe::push(std::string_view bytes) {
  {
    std::lock_guard lock(mutex);
    // Tests only what is already queued, so the last piece may overshoot: at 1,048,575 bytes a
    // piece of 16,384 still goes in, and the next one is refused.
    if (queued >= kPipeLimit) {
      paused = true;
      return false;
    }
    queued += bytes.size();
    pieces.emplace_back(bytes);
  }
  ring();
  return true;
}

void BodyPipe::finish(std::optional<std::string> failure) {
  {
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    error = std::move(failure);
  }
  ring();
}

// A full bell already holds a wake-up for the reader.
void BodyPipe::ring() { (void)bell.try_send(boost::system::error_code{}); }

HttpBodyStream::~HttpBodyStream() {
  bool unfinished = false;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(pipe_->mutex);
    unfinished = !pipe_->finished;
    id = pipe_->id;
  }
  if (unfinished)
    if (auto client = client_.lock()) client->cancel(id);
}

shell::Task<BodyPiece> HttpBodyStream::next() {
  auto pipe = pipe_;
  for (;;) {
    bool resume = false;
    std::optional<BodyPiece> piece;
    {
      std::lock_guard lock(pipe->mutex);
      // Queued pieces go first, so data that arrived before the end or an error is still
      // delivered.
      if (!pipe->pieces.empty()) {
        piece = BodyPiece{BodyPiece::Kind::Data, std::move(pipe->pieces.front())};
        pipe->pieces.pop_front();
        pipe->queued -= piece->bytes.size();
        resume = pipe->paused && pipe->queued < BodyPipe::kPipeLimit;
        if (resume) pipe->paused = false;
      } else if (pipe->finished) {
        piece = pipe->error ? BodyPiece{BodyPiece::Kind::Error, *pipe->error} : BodyPiece{BodyPiece::Kind::End, {}};
      }
    }
    if (resume)
      if (auto client = client_.lock()) client->resume(pipe->id);
    if (piece) co_return std::move(*piece);
    (void)co_await pipe->bell.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  }
}

shell::Task<std::optional<std::string>> HttpBodyStream::read_to_end(std::size_t limit) {
  std::string body;
  for (;;) {
    auto piece = co_await next();
    if (piece.kind == BodyPiece::Kind::End) co_return body;
    if (piece.kind == BodyPiece::Kind::Error) co_return std::nullopt;
    if (body.size() + piece.bytes.size() > limit) co_return std::nullopt;
    body += piece.bytes;
  }
}

}  // namespace briva::net
