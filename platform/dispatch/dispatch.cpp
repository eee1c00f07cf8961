#include "platform/dispatch/dispatch.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

namespace tavrin::dispatch {
namespace {

// Static initialisation runs on the main thread, before main().
const std::thread::id initialThread = std::this_thread::get_id();

QCoreApplication& application() {
  QCoreApplication* instance = QCoreApplication::instance();
  if (instance == nullptr) {
    std::fputs("dispatch: the main queue needs the application object, and there is none\n",
               stderr);
    std::abort();
  }
  return *instance;
}

// The global concurrent queue: a pool that grows when all threads are busy and lets idle
// threads end after a while. It lives for the whole process and is never destroyed, so
// threads still running at exit never touch a destroyed pool.
class GlobalPool {
 public:
  void submit(Block block) {
    std::unique_lock lock(mutex_);
    tasks_.push_back(std::move(block));
    // Idle threads that have been notified but not yet woken still count as idle, so compare
    // with the queued work rather than testing for any idle thread.
    if (tasks_.size() <= idleThreads_) {
      available_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { serve(); }).detach();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      ++idleThreads_;
      const bool woken = available_.wait_for(lock, std::chrono::seconds(10),
                                             [this] { return !tasks_.empty(); });
      --idleThreads_;
      if (!woken) return;
      Block block = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      block();
      block = nullptr;  // release what the block captured before waiting again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Block> tasks_;
  std::size_t idleThreads_ = 0;
};

GlobalPool& globalPool() {
  static auto* pool = new GlobalPool();
  return *pool;
}

}  // namespace

bool isMainThread() {
  if (QCoreApplication* instance = QCoreApplication::instance()) {
    return QThread::currentThread() == instance->thread();
  }
  return std::this_thread::get_id() == initialThread;
}

void mainAsync(Block block) {
  QMetaObject::invokeMethod(&application(), std::move(block), Qt::QueuedConnection);
}

void mainSync(const Block& block) {
  if (isMainThread()) {
    block();
    return;
  }
  QMetaObject::invokeMethod(&application(), block, Qt::BlockingQueuedConnection);
}

void globalAsync(QualityOfService /*quality*/, Block block) {
  // Every quality of service shares one pool; the desktop's priorities have no use here.
  globalPool().submit(std::move(block));
}

}  // namespace tavrin::dispatch
