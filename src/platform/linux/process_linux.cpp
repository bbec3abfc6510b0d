/*
 * Reports the process id and runs a function on a fresh thread with a stack size chosen by the
 * caller, blocking until that function returns.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/services.hpp"

namespace briva::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Status run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return err("pthread_attr_init failed");
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attr_guard(&attr, &pthread_attr_destroy);
  // The pthread calls return their error code instead of setting errno, hence rc in the text. A
  // size below the system minimum is refused here.
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) return err(std::strerror(rc));
  // The job stays owned by this frame while the thread gets a bare pointer to it. That holds only
  // because the join below comes before the return.
  auto job = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
      },
      job.get());
  if (rc != 0) return err(std::strerror(rc));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace briva::platform
