#pragma once
// The z-order of the program's windows, front to back. Topmost windows form
// a band above all the others; moving a window between bands, or raising
// it, puts it at the top of its band. Neither changes the focus.
#include <mutex>
#include <string>
#include <vector>

namespace briva::shell {

enum class ZLayer { Topmost, NotTopmost };

class WindowStack {
 public:
  // Adds (or moves) the window to the top of the band.
  void place(const std::string& label, ZLayer layer);
  // Moves the window to the top of the band it is in.
  void raise(const std::string& label);
  void remove(const std::string& label);
  // Labels front to back.
  std::vector<std::string> order() const;
  bool is_topmost(const std::string& label) const;

 private:
  struct Entry {
    std::string label;
    ZLayer layer;
  };
  void insert_locked(Entry entry);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // front to back
};

}  // namespace briva::shell
