// Work queues standing in for the desktop platform's dispatch library: the main queue (the Qt
// event loop of the main thread), the global concurrent queue, counting semaphores and once.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <semaphore>

namespace tavrin::dispatch {

using Block = std::function<void()>;

// True on the process's main thread, the one that runs the Qt event loop.
bool isMainThread();

// Queues `block` to run on the main thread's event loop; returns at once. Needs the Qt
// application object to exist.
void mainAsync(Block block);
// Runs `block` on the main thread and returns when it has finished; on the main thread itself it
// runs directly. The main thread must not be waiting for the caller.
void mainSync(const Block& block);

enum class QualityOfService { userInteractive, userInitiated, utility, background };

// Runs `block` on a thread of the global concurrent queue. Threads are added whenever every
// existing one is busy, so blocks that wait on each other never starve the queue.
void globalAsync(QualityOfService quality, Block block);

// A counting semaphore; wait() blocks without time-out until a signal() is available.
class Semaphore {
 public:
  explicit Semaphore(std::ptrdiff_t initialValue = 0) : semaphore_(initialValue) {}
  void wait() { semaphore_.acquire(); }
  void signal() { semaphore_.release(); }

 private:
  std::counting_semaphore<> semaphore_;
};

using OnceFlag = std::once_flag;
// Runs `block` once per flag; concurrent callers wait for that one run.
template <typename F>
void once(OnceFlag& flag, F&& block) {
  std::call_once(flag, std::forward<F>(block));
}

}  // namespace tavrin::dispatch
