// The pool of threads and the writer thread's queue: every job runs, long ones beside each
// other; a job is waited for; the queue prints each text in its turn behind the bytes
// flushed before it, and everything queued is done when the stream closes.
#include "platform/pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "platform/workers.h"
#include "tempdir.h"

using veldor::PoolJob;
using veldor::Stream;
using veldor_test::TempDir;

namespace {

// Long jobs never wait for each other: each of them waits until all have started, which
// only holds when every one has a thread of its own.
TEST(Pool, LongJobsRunBesideEachOther) {
  constexpr int count = 6;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  {
    std::vector<PoolJob> jobs(count);
    for (auto& job : jobs) {
      ASSERT_TRUE(job.start([&] {
        started.fetch_add(1);
        while (started.load() < count) {
        }
        finished.fetch_add(1);
      }));
    }
  }  // every job is waited for here
  EXPECT_EQ(finished.load(), count);
}

// A job's thread serves the next job once it is done; a job not started is not waited for.
TEST(Pool, JobsOneAfterAnotherAndNone) {
  int runs = 0;
  PoolJob job;
  job.wait();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(job.start([&runs] { ++runs; }));
    job.wait();
  }
  EXPECT_EQ(runs, 50);
}

// A job on a thread of its own runs and is waited for like any other; that thread ends
// with it, and the pool's own threads serve on.
TEST(Pool, AJobOnAThreadOfItsOwn) {
  std::atomic<int> runs{0};
  {
    std::vector<PoolJob> jobs(4);
    for (auto& job : jobs) ASSERT_TRUE(job.start([&runs] { runs.fetch_add(1); }, true));
  }
  EXPECT_EQ(runs.load(), 4);
  PoolJob after;
  ASSERT_TRUE(after.start([&runs] { runs.fetch_add(1); }));
  after.wait();
  EXPECT_EQ(runs.load(), 5);
}

// The split's workers: every job queued runs once, on some worker, and what it changed is
// seen after it marked itself done.
TEST(Workers, EveryJobRunsOnceAndIsSeenDone) {
  veldor::Workers workers(4);
  ASSERT_GT(workers.count(), 0u);
  constexpr int count = 200;
  std::vector<int> value(count, 0);
  std::unique_ptr<bool[]> done(new bool[count]());
  for (int i = 0; i < count; ++i) {
    workers.queue([&, i](unsigned worker) {
      EXPECT_LT(worker, workers.count());
      value[i] += i;
      workers.finished(done[i]);
    });
  }
  workers.start();
  for (int i = 0; i < count; ++i) workers.wait([&] { return done[i]; });
  for (int i = 0; i < count; ++i) EXPECT_EQ(value[i], i);
}

// What the queue printed, with the size of the file on disk when it was printed.
struct Printed {
  std::string text;
  long long size_on_disk;
};
std::vector<Printed> printed;
std::string printed_path;

void record(const char* text, size_t n) {
  struct stat st {};
  stat(printed_path.c_str(), &st);
  printed.push_back({std::string(text, n), static_cast<long long>(st.st_size)});
}

// Text queued behind the writer thread is printed in its order, each piece once the bytes
// flushed before it are on disk, and all of it by the close.
TEST(WriterQueue, TextFollowsTheBytesFlushedBeforeIt) {
  TempDir dir;
  printed_path = dir.file("out.bin");
  printed.clear();
  Stream out;
  ASSERT_EQ(out.open(printed_path.c_str(), "wb"), 0);
  ASSERT_TRUE(out.write_behind(record));
  std::vector<long long> flushed_before;
  std::string block(100000, 'x');
  long long written = 0;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(out.write(block.data(), block.size()), block.size());
    written += static_cast<long long>(block.size());
    // At most a buffer's worth of what was written is not yet flushed.
    flushed_before.push_back(written - static_cast<long long>(Stream::buffer_size));
    const std::string text = "mark " + std::to_string(i) + "\n";
    ASSERT_TRUE(veldor::queue_console_text(text.data(), text.size()));
  }
  ASSERT_EQ(out.close(), 0);
  EXPECT_FALSE(veldor::queue_console_text("x", 1));  // the close ended the queue
  std::string all;
  for (const auto& p : printed) all += p.text;
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += "mark " + std::to_string(i) + "\n";
  EXPECT_EQ(all, expected);
  // Each piece printed holds its marks in order; its first mark's bytes were on disk.
  size_t mark = 0;
  for (const auto& p : printed) {
    EXPECT_GE(p.size_on_disk, flushed_before[mark]) << "mark " << mark;
    for (size_t at = 0; (at = p.text.find("mark ", at)) != std::string::npos; at += 5) ++mark;
  }
  EXPECT_EQ(mark, 60u);
}

}  // namespace
