#pragma once
// What a command body receives besides its arguments: the application and
// the calling window's label (from the authenticated page connection).
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/shell/app.hpp"

namespace briva::records {

using Json = shell::Json;
using JsonResult = Result<Json>;

struct CommandContext {
  std::shared_ptr<shell::App> app;
  std::string window_label;
  std::string command;
};

}  // namespace briva::records
