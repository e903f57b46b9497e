/*
 * Checks that xpc_worker_pool_t gives blocked work its own thread, hands new work to a finished
 * waiting thread, and lets an idle thread exit after its linger. Each job reports the kernel
 * thread id it ran on through a promise.
 */
#include "platform/xpc/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls every 1 ms; returns false only once the deadline has passed with the condition still
// false.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs work that reports the thread it runs on, then waits for released if given.
std::future<pid_t> run_reporting(platform::xpc_worker_pool_t& pool,
                                 std::shared_future<void> released = {}) {
  std::promise<pid_t> ran;
  auto thread = ran.get_future();
  pool.run([ran = std::move(ran), released = std::move(released)]() mutable {
    ran.set_value(::gettid());
    if (released.valid()) released.wait();
  });
  return thread;
}

TEST(WorkerPool, FinishedThreadTakesTheNextWorkWhileBlockedWorkHoldsUpNone) {
  const auto pool = std::make_shared<platform::xpc_worker_pool_t>(5s);
  std::promise<void> release;
  auto blocked = run_reporting(*pool, release.get_future().share());
  auto first = run_reporting(*pool);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready) << "held up by blocked work";
  const pid_t first_thread = first.get();
  EXPECT_NE(first_thread, blocked.get());

  // The first thread is back to waiting, so the next work must reuse it rather than start a
  // thread.
  ASSERT_TRUE(within(5s, [&] { return pool->waiting() == 1; }));
  EXPECT_EQ(run_reporting(*pool).get(), first_thread);
  release.set_value();
}

TEST(WorkerPool, WaitingThreadExitsAfterItsLinger) {
  const auto pool = std::make_shared<platform::xpc_worker_pool_t>(100ms);
  std::promise<pid_t> ran;
  auto worker = ran.get_future();
  pool->run([ran = std::move(ran)]() mutable { ran.set_value(::gettid()); });
  const std::string task = "/proc/self/task/" + std::to_string(worker.get());
  // /proc/self/task/<tid> disappears once that thread exits, here after the 100 ms linger.
  EXPECT_TRUE(within(5s, [&] { return !std::filesystem::exists(task); }));
  EXPECT_EQ(pool->waiting(), 0u);
}

}  // namespace
