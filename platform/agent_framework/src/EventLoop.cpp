/*
 * Runs posted events one at a time on the dispatch thread. An immediate event enters m_ready and
 * posts one RunOne to asio; a delayed one waits in m_delayed until its timer moves it to m_ready.
 * m_mutex guards both queues, so events can be posted and cancelled from other threads. It is not
 * held while an event runs, so a handler may itself post or cancel.
 */
#include "EventLoop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "agent_framework/Logging.h"

EventLoop& EventLoop::Instance() {
  // Never destroyed: events still queued when the agent stops are not run,
  // and what they hold stays intact until the process ends.
  static EventLoop* loop = new EventLoop;
  return *loop;
}

void EventLoop::Enqueue(std::shared_ptr<Event> ev) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready.push_back(std::move(ev));
  }
  asio::post(m_io, [this] { RunOne(); });
}

void EventLoop::RunOne() {
  // Takes whatever is at the front, not the event that posted this call. If A and B are posted and
  // A is cancelled, the first call runs B and the second finds the queue empty.
  std::shared_ptr<Event> ev;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_ready.empty()) return;  // it was cancelled
    ev = std::move(m_ready.front());
    m_ready.pop_front();
  }
  // A failing event must not take the agent down with it.
  try {
    if (ev->fn) ev->fn();
    else ev->handler(ev->arg);
  } catch (const std::exception& e) {
    print_trace(LOG_ALWAYS, "event failed: %s", e.what());
  }
}

void EventLoop::Post(EventCallBack* handler, void* arg, unsigned long delayUs) {
  auto ev = std::make_shared<Event>();
  ev->handler = handler;
  ev->arg = arg;
  if (delayUs == 0) {
    Enqueue(std::move(ev));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayed.push_back(ev);
  }
  auto timer = std::make_shared<asio::steady_timer>(m_io, std::chrono::microseconds(delayUs));
  // The handler holds the timer itself; without that the timer would be destroyed when Post
  // returns, and the wait would be cancelled.
  timer->async_wait([this, timer, ev](const std::error_code& ec) {
    if (ec) return;
    // Cancel only removes the event from m_delayed and leaves the timer running, so an event no
    // longer in the list must not run.
    bool pending = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it) {
        if (*it == ev) {
          m_delayed.erase(it);
          pending = true;
          break;
        }
      }
    }
    // Done after the lock is released, because Enqueue takes the same mutex, which is not
    // recursive.
    if (pending) Enqueue(ev);
  });
}

void EventLoop::PostFunction(std::function<void()> fn) {
  auto ev = std::make_shared<Event>();
  ev->fn = std::move(fn);
  Enqueue(std::move(ev));
}

// Removes at most one match, ready events before delayed ones, and returns 1 if it did. 0 means
// there was none, or that it has already been taken out to run. Events from PostFunction cannot be
// cancelled.
int EventLoop::Cancel(EventCallBack* handler, void* arg) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto matches = [&](const std::shared_ptr<Event>& ev) {
    return !ev->fn && ev->handler == handler && ev->arg == arg;
  };
  for (auto it = m_ready.begin(); it != m_ready.end(); ++it) {
    if (matches(*it)) {
      m_ready.erase(it);
      return 1;
    }
  }
  for (auto it = m_delayed.begin(); it != m_delayed.end(); ++it) {
    if (matches(*it)) {
      m_delayed.erase(it);
      return 1;
    }
  }
  return 0;
}

void EventLoop::Run() {
  m_dispatchThread = std::this_thread::get_id();
  // Keeps run() from returning while there is nothing to do. The restart below clears the stopped
  // state an earlier Stop left behind.
  auto work = asio::make_work_guard(m_io);
  m_io.restart();
  for (;;) {
    try {
      m_io.run();
      break;
    } catch (const std::exception& e) {
      // RunOne handles the exceptions of events itself; this is for other work on the same
      // io_context. After an exception run() may simply be called again.
      print_trace(LOG_ALWAYS, "dispatch loop: %s", e.what());
    }
  }
  m_dispatchThread = std::thread::id();
}

void EventLoop::Stop() { m_io.stop(); }

bool EventLoop::IsDispatchThread() const { return m_dispatchThread.load() == std::this_thread::get_id(); }

void post_event(EventCallBack* handler, void* arg) { EventLoop::Instance().Post(handler, arg, 0); }

void post_event_with_delay(EventCallBack* handler, void* arg, unsigned long delay_us) {
  EventLoop::Instance().Post(handler, arg, delay_us);
}

int cancel_event(EventCallBack* handler, void* arg, int /*wait*/) {
  return EventLoop::Instance().Cancel(handler, arg);
}

bool is_dispatch_thread() { return EventLoop::Instance().IsDispatchThread(); }
