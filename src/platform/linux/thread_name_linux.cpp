#include "platform/linux/thread_name_linux.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "platform/services.hpp"

namespace briva::platform {
namespace {
thread_local std::string logical_thread_name;

bool utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
}  // namespace

std::string os_thread_name(std::string_view logical_name) {
  logical_name = logical_name.substr(0, logical_name.find('\0'));
  if (logical_name.size() <= kOsThreadNameMax) return std::string(logical_name);
  std::size_t cut = kOsThreadNameMax;
  // Byte `cut` is the first one dropped; if it continues a character, that
  // character's start must go too.
  while (cut > 0 && utf8_continuation(logical_name[cut])) --cut;
  return std::string(logical_name.substr(0, cut));
}

void set_current_thread_name(const std::string& logical_name) {
  logical_thread_name = logical_name;
  // Failure only loses the name in tools like top; the logical one stays.
  (void)::pthread_setname_np(::pthread_self(), os_thread_name(logical_name).c_str());
}

std::string current_thread_name() { return logical_thread_name; }

Status spawn_named_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      platform::set_current_thread_name(name);
      body();
    }).detach();
    return {};
  } catch (const std::system_error& e) {
    return err(e.what());
  }
}

}  // namespace briva::platform
