// Tests of the dock's cancellation contexts on a clock moved by hand: no
// test here waits for real time to pass.
#include "dock/dock_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/manual_clock.h"

namespace mossgrove::dock {
namespace {

using std::chrono::milliseconds;

// An inner context done when the test says.
struct switchContext : cancelContext {
  explicit switchContext(loopClock& c) : time(c) {}
  bool done() const override { return isDone; }
  Error err() const override { return Error("context canceled"); }
  clock::time_point now() const override { return time.now(); }
  using cancelContext::wait;
  // Waits on fd alone and does not look at isDone, so a test decides through isDone how
  // graceContext treats the result. A timeout and a failed wait both give 0.
  short wait(int fd, short events, clock::time_point until) override {
    pollfd p{fd, events, 0};
    return time.wait(&p, 1, until) > 0 ? p.revents : 0;
  }
  loopClock& time;
  bool isDone = false;
};

TEST(DockContexts, DeadlineEndsOnTheClock) {
  manualClock time;
  deadlineContext d(milliseconds(500), time);
  EXPECT_FALSE(d.done());
  // 499 ms is still inside and 500 ms is done, so the deadline itself counts as passed.
  time.advance(milliseconds(499));
  EXPECT_FALSE(d.done());
  time.advance(milliseconds(1));
  EXPECT_TRUE(d.done());
  EXPECT_EQ(d.wait(-1, POLLIN), 0);  // returns at once once done
  EXPECT_EQ(d.err().message(), "context deadline exceeded");
}

TEST(DockContexts, GraceLetsAnswersThroughThenEnds) {
  manualClock time;
  switchContext inner(time);
  graceContext g(inner, milliseconds(500), time);
  // Twenty times the grace goes by first, which shows that it is not counted from construction.
  time.advance(milliseconds(10000));
  EXPECT_FALSE(g.done()) << "no grace runs before the inner context is done";
  inner.isDone = true;
  // This call does more than check: it is the first to see the inner context done, so it fixes the
  // end at 10500 ms on this clock.
  EXPECT_FALSE(g.done());
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  // The inner context is already done, so this wait runs on the remaining grace and finds the byte
  // in the pipe.
  EXPECT_EQ(g.wait(p[0], POLLIN), POLLIN) << "an answer within the grace still comes through";
  time.advance(milliseconds(499));
  EXPECT_FALSE(g.done());
  // 499 + 1 ms after the end was fixed, the full 500 ms are used up.
  time.advance(milliseconds(1));
  EXPECT_TRUE(g.done());
  EXPECT_EQ(g.err().message(), "context canceled");
  close(p[0]);
  close(p[1]);
}

TEST(DockContexts, WaitsEndWhenTheTimeIsMoved) {
  manualClock time;
  deadlineContext d(milliseconds(500), time);
  // The wait below holds this thread, so a second one has to move the clock.
  std::thread mover([&] {
    time.waitIdle();
    time.advance(milliseconds(500));
  });
  EXPECT_EQ(d.wait(-1, POLLIN, d.now() + milliseconds(500)), 0);
  // Joined before the last check, so the mover is finished with the clock before it goes out of
  // scope.
  mover.join();
  EXPECT_TRUE(d.done());
}

}  // namespace
}  // namespace mossgrove::dock
