// The batch of socket calls: each request's result comes back under its own tag, and a call that
// would block answers -EAGAIN at once instead of holding the thread.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "net/uring_batch.hpp"

using zestrel::relay::UringBatch;

// Two connected socket pairs, a and b, closed after the test.
class UringBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  }
  void TearDown() override {
    for (int fd : {a[0], a[1], b[0], b[1]})
      if (fd >= 0) ::close(fd);
  }
  // Every request's result, by tag.
  std::map<std::uint64_t, long> run() {
    std::map<std::uint64_t, long> res;
    for (const auto& r : batch.run()) res[r.tag] = r.res;
    return res;
  }
  UringBatch batch;
  std::string why;
  int a[2] = {-1, -1}, b[2] = {-1, -1};
};

TEST_F(UringBatchTest, ResultsComeBackUnderTheirTagsAndNothingBlocks) {
  if (!batch.open(8, why)) GTEST_SKIP() << "no io_uring here: " << why;
  ASSERT_EQ(::send(a[1], "hello", 5, 0), 5);
  char got_a[16] = {}, got_b[16] = {};
  ASSERT_TRUE(batch.recv(a[0], got_a, sizeof got_a, 7));
  ASSERT_TRUE(batch.recv(b[0], got_b, sizeof got_b, 3));  // nothing sent: would block
  ASSERT_TRUE(batch.send(b[1], "abc", 3, 11));
  EXPECT_EQ(batch.queued(), 3u);
  const auto res = run();
  EXPECT_EQ(batch.queued(), 0u);
  EXPECT_EQ(res, (std::map<std::uint64_t, long>{{7, 5}, {3, -EAGAIN}, {11, 3}}));
  EXPECT_EQ(std::string(got_a, 5), "hello");
  char peer[8] = {};
  EXPECT_EQ(::recv(b[0], peer, sizeof peer, 0), 3);
}

TEST_F(UringBatchTest, AFullQueueLeavesTheCallToTheCaller) {
  if (!batch.open(2, why)) GTEST_SKIP() << "no io_uring here: " << why;
  char buf[4];
  EXPECT_TRUE(batch.recv(a[0], buf, sizeof buf, 0));
  EXPECT_TRUE(batch.recv(a[0], buf, sizeof buf, 1));
  EXPECT_FALSE(batch.recv(a[0], buf, sizeof buf, 2));
  EXPECT_EQ(batch.run().size(), 2u);
  EXPECT_TRUE(batch.recv(a[0], buf, sizeof buf, 3));  // room again after a run
  EXPECT_EQ(batch.run().size(), 1u);
}

TEST_F(UringBatchTest, ACallTheKernelParksIsCancelledAndTheBatchCloses) {
  // Every call the relay queues is non-blocking; a kernel that parked one anyway must not hold the
  // loop until the socket is ready. A blocking receive on an empty socket is such a call.
  if (!batch.open(8, why)) GTEST_SKIP() << "no io_uring here: " << why;
  ASSERT_EQ(::send(a[1], "hi", 2, 0), 2);
  char got_a[8] = {}, got_b[8] = {};
  ASSERT_TRUE(batch.recv(a[0], got_a, sizeof got_a, 1));
  ASSERT_TRUE(batch.recv(b[0], got_b, sizeof got_b, 2, 0));  // blocking, and nothing comes
  ASSERT_TRUE(batch.send(a[1], "abc", 3, 3));
  EXPECT_EQ(run(), (std::map<std::uint64_t, long>{{1, 2}, {2, -ECANCELED}, {3, 3}}));
  EXPECT_FALSE(batch.is_open());
  EXPECT_NE(batch.closed_why().find("held a non-blocking socket call"), std::string::npos);
  EXPECT_FALSE(batch.recv(a[0], got_a, sizeof got_a, 4));  // from now on the caller makes the calls
}
