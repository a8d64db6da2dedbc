#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>

#include "agent_framework/Events.h"

// The dispatch loop: one io_context run by one thread, plus the queue of
// posted events. Immediate events run in the order they were posted.
class EventLoop {
 public:
  static EventLoop& Instance();

  asio::io_context& Io() { return m_io; }
  void Post(EventCallBack* handler, void* arg, unsigned long delayUs);
  void PostFunction(std::function<void()> fn);
  int Cancel(EventCallBack* handler, void* arg);
  // Runs on the calling thread, which becomes the dispatch thread, until Stop.
  void Run();
  void Stop();
  bool IsDispatchThread() const;

 private:
  struct Event {
    EventCallBack* handler = nullptr;
    void* arg = nullptr;
    std::function<void()> fn;
  };
  void Enqueue(std::shared_ptr<Event> ev);
  void RunOne();

  asio::io_context m_io;
  std::mutex m_mutex;
  std::deque<std::shared_ptr<Event>> m_ready;
  std::list<std::shared_ptr<Event>> m_delayed;
  std::atomic<std::thread::id> m_dispatchThread{};
};
