#pragma once
// Minimal pages until the embedded UI assets are served: each window gets a
// page that names itself and connects its bridge socket.
#include "platform/shell/web_host.hpp"

namespace briva::app {

shell::PageResponse placeholder_page(const shell::PageRequest& request);

}  // namespace briva::app
