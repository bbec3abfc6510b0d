/*
 * Gives the windows in a fixed label table their z-order layer, looking each one up afresh on
 * every call, so a repeated call also covers windows created since.
 */
#include "overlay/window_layering.hpp"

#include <optional>
#include <string>

namespace briva::overlay {

namespace {

struct LayeringRow {
  std::string_view label;
  shell::ZLayer layer;
};

constexpr LayeringRow kLayering[] = {
    {"home", shell::ZLayer::NotTopmost},
    {"main", shell::ZLayer::Topmost},
};

}  // namespace

Status apply_native_layering(shell::App& app) {
  std::optional<std::string> first_error;
  for (const auto& row : kLayering) {
    auto window = app.get_window(row.label);
    if (!window) continue;
    // Later errors are dropped once one is held.
    if (auto placed = window->set_z_order(row.layer); !placed && !first_error) first_error = placed.error();
  }
  if (first_error) return err(*first_error);
  return {};
}

}  // namespace briva::overlay
