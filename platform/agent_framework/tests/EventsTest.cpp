// The dispatch loop in-process: order, delays, cancelling, the dispatch thread.
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EventLoop.h"

namespace {

// Only count is atomic. The other two fields are written by Record on the dispatch thread and read
// by a test after Run has returned or its thread has been joined.
struct Recorder {
  std::vector<int> order;
  std::atomic<int> count{0};
  bool allOnDispatch = true;
};

struct Item {
  Recorder* rec;
  int value;
};

void Record(void* arg) {
  auto* item = static_cast<Item*>(arg);
  item->rec->order.push_back(item->value);
  item->rec->allOnDispatch = item->rec->allOnDispatch && is_dispatch_thread();
  item->rec->count++;
}

void StopLoop(void*) { EventLoop::Instance().Stop(); }

TEST(EventLoop, RunsPostedEventsInOrderDelaysAndCancels) {
  Recorder rec;
  std::vector<Item> items;
  // All items are added before the first address is taken, because a growing vector would move
  // them and leave the posted pointers dangling.
  for (int i = 0; i < 6; ++i) items.push_back({&rec, i});
  post_event_with_delay(Record, &items[5], 60000);
  post_event_with_delay(Record, &items[4], 20000);
  post_event(Record, &items[0]);
  post_event(Record, &items[1]);
  post_event(Record, &items[2]);
  post_event_with_delay(Record, &items[3], 40000);
  // cancel_event returns 1 when it removed a waiting event and 0 when none matched, as in the
  // second try for item 3.
  EXPECT_EQ(cancel_event(Record, &items[1], 0), 1);
  EXPECT_EQ(cancel_event(Record, &items[3], 0), 1);
  EXPECT_EQ(cancel_event(Record, &items[3], 0), 0);
  // The stop is due after the longest delay, 60000, so the delayed items run first.
  post_event_with_delay(StopLoop, nullptr, 150000);
  EXPECT_FALSE(is_dispatch_thread());
  EventLoop::Instance().Run();
  // Items 0 and 2 run at once, then 4 (20000) before 5 (60000), although 5 was posted first.
  EXPECT_EQ(rec.order, (std::vector<int>{0, 2, 4, 5}));
  EXPECT_TRUE(rec.allOnDispatch);
}

void Throw(void*) { throw std::runtime_error("event failed"); }

TEST(EventLoop, AFailingEventDoesNotStopTheLoop) {
  Recorder rec;
  Item after{&rec, 1};
  post_event(Throw, nullptr);
  post_event(Record, &after);
  // Stopping is itself an event queued behind Record, so Run returns only after Record had its
  // turn.
  post_event(StopLoop, nullptr);
  EventLoop::Instance().Run();
  EXPECT_EQ(rec.order, std::vector<int>{1});
}

TEST(EventLoop, AcceptsEventsFromOtherThreadsWhileRunning) {
  Recorder rec;
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::vector<Item>> items(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) items[t].push_back({&rec, t * kEach + i});
  std::thread loop([] { EventLoop::Instance().Run(); });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (Item& item : items[t]) post_event(Record, &item);
    });
  // The stop is posted after all posters are done, which puts it behind their 1000 events.
  for (auto& p : posters) p.join();
  post_event(StopLoop, nullptr);
  loop.join();
  ASSERT_EQ(rec.count.load(), kThreads * kEach);
  EXPECT_TRUE(rec.allOnDispatch);
  // Each poster's events keep their own order.
  for (int t = 0; t < kThreads; ++t) {
    int last = -1;
    // Values encode their poster: 503 / 250 is 2, so 503 came from poster 2.
    for (int v : rec.order)
      if (v / kEach == t) {
        EXPECT_GT(v, last);
        last = v;
      }
  }
}

}  // namespace
