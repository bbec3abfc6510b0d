/*
 * Turns a page's channel reference into an object that sends numbered messages through the web
 * host and finishes with an end marker. Sending and closing share the index and the closed flag,
 * and hold the mutex across the web host call so that frames leave in index order.
 */
#include "platform/shell/page_channel.hpp"

#include <charconv>

#include <fmt/format.h>

namespace briva::shell {

Result<std::shared_ptr<PageChannel>> PageChannel::from_reference(std::shared_ptr<App> app, std::string label,
                                                                  std::string_view text) {
  auto invalid = [&] { return err(fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", text, kPrefix)); };
  if (!text.starts_with(kPrefix)) return invalid();
  const std::string_view digits = text.substr(kPrefix.size());
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return invalid();
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The digits must fill the rest of the text and fit 32 bits: "12x" and "4294967296" are both
  // refused.
  if (ec != std::errc() || end != digits.data() + digits.size()) return invalid();
  return std::make_shared<PageChannel>(std::move(app), std::move(label), id);
}

PageChannel::PageChannel(std::weak_ptr<App> app, std::string label, std::uint32_t id)
    : app_(std::move(app)), label_(std::move(label)), id_(id) {}

PageChannel::~PageChannel() { close(); }

Status PageChannel::send(Json message) {
  std::lock_guard lock(mutex_);
  if (closed_) return err("channel closed");
  auto app = app_.lock();
  if (!app || !app->services().web_host) return err("channel closed");
  app->services().web_host->send(label_,
                                 Json{{"kind", "channel"}, {"channel", id_}, {"index", next_index_}, {"message", std::move(message)}});
  // Advanced only after the hand-over, so a refused send leaves no gap in the numbering.
  ++next_index_;
  return {};
}

void PageChannel::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  // Set before the app is looked up, so the channel is closed even when no marker can be sent.
  // After messages 0, 1 and 2 the marker carries index 3.
  closed_ = true;
  auto app = app_.lock();
  if (!app || !app->services().web_host) return;
  app->services().web_host->send(label_, Json{{"kind", "channel"}, {"channel", id_}, {"index", next_index_}, {"end", true}});
}

}  // namespace briva::shell
