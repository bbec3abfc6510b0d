#pragma once
// One small request-and-answer of the coach path (status polls, context
// parts, the seal), raced against the request's cancel signal. The answer's
// body is read whole, up to a limit.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/cancel_signal.hpp"
#include "base/outcome.hpp"
#include "net/http_client.hpp"

namespace briva::coach {

struct SmallAnswer {
  long status = 0;
  std::optional<std::string> body;  // nothing when it broke off or passed the limit
};

using ExchangeResult = Outcome<SmallAnswer, net::HttpError>;

// Nothing when the request was cancelled first.
shell::Task<std::optional<ExchangeResult>> exchange(std::shared_ptr<net::HttpClient> http, net::HttpRequest request, CancelReceiver cancel,
                                                    std::size_t body_limit);

}  // namespace briva::coach
