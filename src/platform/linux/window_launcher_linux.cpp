// The launcher page a window is opened through (see services.hpp).
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/posix_error.hpp"
#include "platform/linux/private_dir.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/services.hpp"

namespace briva::platform {
namespace {

// Both quote characters are escaped, so the result fits an attribute quoted either way. The HTML
// parser undoes the escapes: a query "a=1&b=2" is written with an entity for the ampersand and
// read back unchanged.
std::string html_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A JavaScript string literal that cannot end the script element.
std::string script_string(std::string_view text) {
  std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', true);
  std::string out;
  for (const char c : json) {
    // In the JSON of a string, this character can only stand inside the quotes, where the escape
    // means the same to JavaScript.
    if (c == '<') out += "\\u003c";
    else out.push_back(c);
  }
  return out;
}

// The URL appears twice, each time escaped for its context. location.replace leaves no history
// entry for the launcher; the refresh serves a browser with scripting off.
std::string launcher_page(std::string_view url) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">\n"
         "<noscript><meta http-equiv=\"refresh\" content=\"0;url=" + html_attribute(url) + "\"></noscript>\n"
         "<script>location.replace(" + script_string(url) + ");</script>\n</head><body></body></html>\n";
}

// write may take only part of the text, so each round drops what was written and continues with
// the rest; a call interrupted by a signal is repeated.
Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return posix_error("launcher: write", errno);
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

// The page is written under a temporary name and then renamed, so a reader of the target finds the
// former page or the complete new one, not half of one.
Result<std::filesystem::path> write_window_launcher(const Paths& paths, std::string_view product_name,
                                                    std::string_view window_label, std::string_view url) {
  const auto folder_name = path_component_name(product_name);
  const auto label_name = path_component_name(window_label);
  if (folder_name.empty() || label_name.empty()) return err("launcher: empty product or window name");
  auto runtime = paths.runtime_dir();
  if (!runtime) return err(runtime.error());
  const auto folder = *runtime / folder_name;
  if (auto made = ensure_private_dir(folder); !made) return err("launcher: " + made.error());

  unsigned char nonce[8];
  if (::getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) return err("launcher: no random bytes");
  char suffix[17];
  // Each round writes two digits and a NUL that the next round overwrites; the eighth puts its NUL
  // in suffix[16], the last element.
  for (std::size_t i = 0; i < sizeof nonce; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", nonce[i]);
  const auto target = folder / ("launch-" + label_name + ".html");
  // The temporary file shares the target's folder because rename cannot cross file systems.
  const auto temporary = folder / (".launch-" + label_name + "-" + suffix + ".tmp");

  // O_EXCL fails if the name already exists instead of reusing that file, and mode 0600 keeps the
  // URL readable by the owner only.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return posix_error("launcher: create", errno);
  auto wrote = write_all(fd.get(), launcher_page(url));
  if (!wrote) {
    ::unlink(temporary.c_str());
    return err(wrote.error());
  }
  fd.reset();
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    // unlink may overwrite errno, so the reason rename failed is saved first.
    const int saved = errno;
    ::unlink(temporary.c_str());
    return posix_error("launcher: rename", saved);
  }
  return target;
}

}  // namespace briva::platform
