#pragma once
// A stream of messages from one command call back to the page that made it.
// The page puts a channel into the call's arguments as "__CHANNEL__:<id>";
// the program numbers its messages from 0 and ends with the count:
//   program -> page  {"kind":"channel","channel":<id>,"index":<i>,"message":<json>}
//                    {"kind":"channel","channel":<id>,"index":<n>,"end":true}
// Sending never waits; the page hands messages to its handler in index order.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/web_host.hpp"

namespace briva::shell {

class PageChannel {
 public:
  static constexpr std::string_view kPrefix = "__CHANNEL__:";

  // `text` must be the prefix followed by the page's channel id, else
  // "invalid channel value `{text}`, expected a string in the `__CHANNEL__:ID` format".
  static Result<std::shared_ptr<PageChannel>> from_reference(std::shared_ptr<App> app, std::string label, std::string_view text);

  PageChannel(std::weak_ptr<App> app, std::string label, std::uint32_t id);
  // Sends the end marker unless close() already did.
  ~PageChannel();
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;

  // Fails once the channel is closed or when the program is shutting down.
  Status send(Json message);
  // Sends {index, end}; later calls do nothing.
  void close();

  std::uint32_t id() const { return id_; }
  const std::string& label() const { return label_; }

 private:
  const std::weak_ptr<App> app_;
  const std::string label_;
  const std::uint32_t id_;
  std::mutex mutex_;  // keeps index order and the order of frames on the socket in step
  std::uint64_t next_index_ = 0;
  bool closed_ = false;
};

}  // namespace briva::shell
