// The block cache of the system's file service on real files: writes gather
// only in reserved room, a full disk shows at the very write that does not
// fit, a failed write-out waits for the next call, a large file is emptied in
// the background while writes gather, and full blocks are written behind
// without changing what any call sees.
#include "platform/block_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/falloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "platform/threads.h"

namespace morvix::platform {
namespace {

namespace fs = std::filesystem;
using sys::Call;

constexpr std::size_t kBlock = BlockCache::kBlock;

class BlockCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Full blocks are written behind wherever the machine runs the tests.
    setUsableCpuCount(4);
    std::string pattern = (fs::temp_directory_path() / "morvix-cache-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The cache reserves with fallocate; where the file system cannot, it
    // writes straight, and the reservation cannot be seen.
    int probe = ::open((dir_ / "probe").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(probe, 0);
    reserves_ = ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
    ::close(probe);
  }
  void TearDown() override {
    sys::failCall(Call::kOpen, 0);
    setUsableCpuCount(0);
    for (int fd : handles_) {
      cache_.closing(fd);
      ::close(fd);
    }
    fs::remove_all(dir_);
  }

  // Opens `name` (created when missing) and tells the cache of it.
  int open(const std::string& name, bool forReading = false) {
    int fd =
        ::open(path(name).c_str(), (forReading ? O_RDONLY : O_RDWR | O_CREAT) | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name;
    struct stat st;
    ::fstat(fd, &st);
    cache_.opened(fd, st.st_dev, st.st_ino, forReading);
    handles_.push_back(fd);
    return fd;
  }
  // Closes `fd` as the file service does: the cache first.
  SysResult close(int fd) {
    SysResult flushed = cache_.closing(fd);
    ::close(fd);
    std::erase(handles_, fd);
    return flushed;
  }
  SysResult write(int fd, const std::string& bytes) {
    return cache_.write(fd, bytes.data(), bytes.size());
  }
  // Writes `bytes` in the channels' pieces of 512 bytes.
  void writeInPieces(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      std::string piece = bytes.substr(at, 512);
      ASSERT_EQ(write(fd, piece).value, static_cast<std::int64_t>(piece.size()));
    }
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // What the kernel has of the file: its bytes, and the room it takes.
  std::string onDisk(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The kernel's file position of `fd`.
  static off_t position(int fd) { return ::lseek(fd, 0, SEEK_CUR); }
  std::int64_t room(const std::string& name) const {
    struct stat st;
    ::stat(path(name).c_str(), &st);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
  }

  fs::path dir_;
  bool reserves_ = false;
  BlockCache cache_;
  std::vector<int> handles_;
};

std::string bytesOf(char c, std::size_t n) { return std::string(n, c); }

// Bytes that differ from block to block and within each, so that a block out
// of place or a piece of one missing shows.
std::string patternOf(std::size_t n, unsigned seed = 0) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<char>('a' + (i / 509 + i / kBlock * 7 + seed) % 26);
  }
  return bytes;
}

TEST_F(BlockCacheTest, WritesGatherInRoomReservedAheadAndUnusedRoomGoesBack) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  int fd = open("out");
  ASSERT_EQ(write(fd, bytesOf('a', 1000)).value, 1000);
  EXPECT_EQ(onDisk("out"), "") << "gathered, not yet written";
  EXPECT_GE(room("out"), static_cast<std::int64_t>(kBlock)) << "a block reserved ahead";
  ASSERT_TRUE(cache_.settle(fd).ok());
  EXPECT_EQ(onDisk("out"), bytesOf('a', 1000));
  // More than a block in the channels' pieces: every byte, in order.
  const std::string more = bytesOf('b', kBlock + 3000);
  writeInPieces(fd, more);
  ASSERT_TRUE(close(fd).ok());
  EXPECT_EQ(onDisk("out"), bytesOf('a', 1000) + more);
  EXPECT_LT(room("out"), static_cast<std::int64_t>(1000 + more.size() + kBlock / 2))
      << "the room beyond the end was given back";
}

TEST_F(BlockCacheTest, FileSystemThatCannotReserveGetsEveryWriteStraight) {
  int fd = open("out");
  sys::failCall(Call::kAllocate, 1, EOPNOTSUPP);
  ASSERT_EQ(write(fd, "first").value, 5);
  EXPECT_EQ(onDisk("out"), "first");
  ASSERT_EQ(write(fd, "second").value, 6);
  EXPECT_EQ(onDisk("out"), "firstsecond");
  EXPECT_EQ(sys::callsSeen(), 1) << "no further reservation is tried";
}

// The disk cannot give the room for the next block: whatever waits in any
// handle goes out, and from then on every write reaches the kernel at once,
// so the write that does not fit is the one that fails, with every byte
// before it on disk.
TEST_F(BlockCacheTest, FullDiskInTheMiddleOfABlockShowsAtTheVeryWrite) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  int a = open("a");
  int b = open("b");
  ASSERT_EQ(write(a, bytesOf('a', 1000)).value, 1000);
  writeInPieces(b, bytesOf('b', kBlock));
  ASSERT_EQ(onDisk("a"), "");
  sys::failCall(Call::kAllocate, 1, ENOSPC);
  ASSERT_EQ(write(b, bytesOf('c', 512)).value, 512);
  EXPECT_TRUE(sys::failureStruck());
  EXPECT_EQ(onDisk("a"), bytesOf('a', 1000)) << "the other handle's block went out too";
  EXPECT_EQ(onDisk("b"), bytesOf('b', kBlock) + bytesOf('c', 512));
  EXPECT_LT(room("a"), static_cast<std::int64_t>(kBlock)) << "its room was given back";

  ASSERT_EQ(write(a, "x").value, 1);
  EXPECT_EQ(onDisk("a"), bytesOf('a', 1000) + "x") << "straight to the kernel";
  sys::failCall(Call::kWrite, 1, ENOSPC);
  SysResult full = write(a, "y");
  EXPECT_EQ(full.error, ENOSPC);
  sys::failCall(Call::kWrite, 0);
  EXPECT_EQ(onDisk("a"), bytesOf('a', 1000) + "x");
  EXPECT_TRUE(close(a).ok());
}

// A write-out that fails all the same (a device error) is reported by the
// next call on its handle, once.
TEST_F(BlockCacheTest, FailedWriteOutIsReportedByTheNextCallOnItsHandle) {
  enum class Next { kWrite, kSettle, kClosing };
  for (Next next : {Next::kWrite, Next::kSettle, Next::kClosing}) {
    SCOPED_TRACE(static_cast<int>(next));
    ::unlink(path("out").c_str());
    int fd = open("out");
    ASSERT_EQ(write(fd, "waiting").value, 7);
    sys::failCall(Call::kWrite, 1, EIO);
    cache_.flushAll();  // as before a command
    sys::failCall(Call::kWrite, 0);
    SysResult reported = next == Next::kWrite    ? write(fd, "z")
                         : next == Next::kSettle ? cache_.settle(fd)
                                                 : close(fd);
    EXPECT_EQ(reported.error, EIO);
    if (next != Next::kClosing) {
      EXPECT_TRUE(cache_.settle(fd).ok()) << "reported once";
      close(fd);
    }
  }
}

TEST_F(BlockCacheTest, LargeFileIsEmptiedWhileWritesGather) {
  const std::string old = bytesOf('o', 3 << 20);
  const std::string fresh = bytesOf('n', 1000);
  struct Case {
    const char* name;
    std::size_t oldSize;
    int truncateError;  // of the emptying itself
  };
  const Case cases[] = {
      {"small file, emptied at once", 1000, 0},
      {"large file, emptied in the background", old.size(), 0},
      {"large file whose emptying fails", old.size(), EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path("out"), std::ios::binary | std::ios::trunc) << old.substr(0, c.oldSize); }
    int fd = open("out");
    sys::failCall(Call::kTruncate, c.truncateError != 0 ? 1 : 0, c.truncateError);
    ASSERT_TRUE(cache_.truncate(fd, 0).ok()) << "a failure of the emptying comes later";
    ASSERT_EQ(write(fd, fresh).value, 1000);
    if (c.truncateError == 0) {
      // A reader of the same file sees the new content only.
      int reader = open("out", /*forReading=*/true);
      std::string seen(2000, '\0');
      SysResult got = cache_.read(reader, seen.data(), seen.size());
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(seen.substr(0, static_cast<std::size_t>(got.value)), fresh);
      close(reader);
      EXPECT_TRUE(close(fd).ok());
      EXPECT_EQ(onDisk("out"), fresh);
    } else {
      // What gathered meanwhile is dropped, not written over the old content.
      EXPECT_EQ(close(fd).error, c.truncateError);
      EXPECT_EQ(onDisk("out"), old);
    }
    sys::failCall(Call::kTruncate, 0);
  }
}

// Full blocks written behind: the bytes land in order, at the handle's file
// position, for a reader opened before or after the writes and for the
// writer's own handle; a write of a block or more goes straight behind them.
TEST_F(BlockCacheTest, BlocksWrittenBehindLandInOrderForEveryReader) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  int fd = open("out");
  int early = open("out", /*forReading=*/true);
  std::string expected;
  std::string seenEarly;
  auto readAll = [&](int reader) {
    std::string got;
    std::string piece(100000, '\0');
    for (;;) {
      SysResult n = cache_.read(reader, piece.data(), piece.size());
      EXPECT_TRUE(n.ok());
      if (!n.ok() || n.value == 0) return got;
      got.append(piece, 0, static_cast<std::size_t>(n.value));
    }
  };
  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string more = patternOf(2 * kBlock + 512 * (round + 1), round);
    writeInPieces(fd, more);
    expected += more;
    // The kernel's position is past every block handed over, as if written.
    EXPECT_GT(position(fd), static_cast<off_t>(expected.size() - kBlock));
    EXPECT_LE(position(fd), static_cast<off_t>(expected.size()));
    seenEarly += readAll(early);
    EXPECT_EQ(seenEarly, expected) << "the reader opened before the writes";
    int late = open("out", /*forReading=*/true);
    EXPECT_EQ(readAll(late), expected) << "a reader opened after them";
    close(late);
  }
  const std::string large = patternOf(kBlock + 10, 9);
  ASSERT_EQ(write(fd, large).value, static_cast<std::int64_t>(large.size()));
  expected += large;
  EXPECT_EQ(onDisk("out"), expected) << "straight to the kernel, after the blocks before it";
  writeInPieces(fd, patternOf(kBlock + 512, 3));
  expected += patternOf(kBlock + 512, 3);
  ASSERT_TRUE(cache_.settle(fd).ok());
  EXPECT_EQ(position(fd), static_cast<off_t>(expected.size()));
  EXPECT_EQ(onDisk("out"), expected);
  close(early);
  ASSERT_TRUE(close(fd).ok());
  EXPECT_EQ(onDisk("out"), expected);
}

// A run of writes handed over at once against the same writes one by one,
// each in a cache made anew: the same count of whole writes, the same result
// of the one that stopped the run, the same file and file position, across
// blocks, at a size that does not divide a block, after a seek, through the
// low-space switch and a write-out that fails in the middle of the run.
TEST_F(BlockCacheTest, RunOfWritesGivesWhatItsWritesGiveOneByOne) {
  struct Case {
    const char* what;
    std::size_t size, n;
    int cpus;
    Call fails;
    int nth, error;
    off_t seekTo = -1;  // where the run starts after the head, by a seek
  };
  const Case cases[] = {
      {"written behind", 512, 1500, 4, Call::kSpawn, 0, 0},
      {"a size that does not divide a block", 1000, 700, 4, Call::kSpawn, 0, 0},
      {"on two CPUs", 512, 1500, 2, Call::kSpawn, 0, 0},
      {"the disk runs low in the run", 512, 1500, 4, Call::kAllocate, 2, ENOSPC},
      {"a failed write-out in the run", 1000, 700, 2, Call::kWrite, 2, EIO},
      {"a full disk after running low", 512, 1500, 2, Call::kAllocate, 1, ENOSPC},
      {"after a seek into what was written", 512, 600, 4, Call::kSpawn, 0, 0, 2},
  };
  struct Outcome {
    std::size_t whole = 0;
    std::int64_t stoppedValue = 0;
    int stoppedError = 0;
    off_t position = 0;
    std::string file;
    bool operator==(const Outcome&) const = default;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = patternOf(c.size * c.n);
    Outcome outcomes[2];
    for (int asRun = 0; asRun < 2; ++asRun) {
      setUsableCpuCount(c.cpus);
      BlockCache cache;
      const std::string name = asRun ? "run" : "one-by-one";
      int fd = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      struct stat st;
      ::fstat(fd, &st);
      cache.opened(fd, st.st_dev, st.st_ino, false);
      // Gathering starts within a block, not at its start.
      ASSERT_EQ(cache.write(fd, "head", 4).value, 4);
      if (c.seekTo >= 0) {
        ASSERT_TRUE(cache.settle(fd).ok());
        ASSERT_EQ(::lseek(fd, c.seekTo, SEEK_SET), c.seekTo);
      }
      sys::failCall(c.fails, c.nth, c.error);
      Outcome& out = outcomes[asRun];
      if (asRun) {
        WriteRun run = cache.writeBuffers(fd, bytes.data(), c.size, c.n);
        out.whole = run.whole;
        if (run.whole < c.n) {
          out.stoppedValue = run.stopped.value;
          out.stoppedError = run.stopped.error;
        }
      } else {
        for (; out.whole < c.n; ++out.whole) {
          SysResult one = cache.write(fd, bytes.data() + out.whole * c.size, c.size);
          if (!one.ok() || one.value != static_cast<std::int64_t>(c.size)) {
            out.stoppedValue = one.value;
            out.stoppedError = one.error;
            break;
          }
        }
      }
      // Where a full disk stopped the run, the next write fails as well.
      if (c.fails == Call::kAllocate && c.nth == 1) {
        sys::failCall(Call::kWrite, 1, ENOSPC);
        SysResult full = cache.write(fd, "x", 1);
        EXPECT_EQ(full.error, ENOSPC);
      }
      sys::failCall(Call::kOpen, 0);
      ASSERT_TRUE(cache.settle(fd).ok());
      out.position = position(fd);
      EXPECT_TRUE(cache.closing(fd).ok());
      ::close(fd);
      out.file = onDisk(name);
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
    if (c.error == EIO) {
      EXPECT_LT(outcomes[1].whole, c.n);
      EXPECT_EQ(outcomes[1].stoppedError, EIO);
    } else {
      EXPECT_EQ(outcomes[1].whole, c.n);
      EXPECT_EQ(outcomes[1].file,
                std::string("head").substr(0, c.seekTo >= 0 ? c.seekTo : 4) + bytes);
    }
  }
}

// On one or two CPUs the block goes out on the caller's thread, in the write
// that no longer fits in it.
TEST_F(BlockCacheTest, OnTwoCpusBlocksGoOutInTheWriteThatOverflows) {
  BlockCache cache;  // made anew: the choice is made at its first full block
  setUsableCpuCount(2);
  int fd = ::open(path("out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  struct stat st;
  ::fstat(fd, &st);
  cache.opened(fd, st.st_dev, st.st_ino, false);
  sys::failCall(Call::kWriteAt, 1000);
  const std::string bytes = patternOf(kBlock + 512);
  for (std::size_t at = 0; at < bytes.size(); at += 512) {
    ASSERT_TRUE(cache.write(fd, bytes.data() + at, 512).ok());
  }
  if (reserves_) {
    EXPECT_EQ(onDisk("out"), bytes.substr(0, kBlock));
  }
  EXPECT_EQ(sys::callsSeen(), 0) << "nothing written behind";
  EXPECT_TRUE(cache.closing(fd).ok());
  ::close(fd);
  EXPECT_EQ(onDisk("out"), bytes);
}

// A block written behind that fails (a device error) is reported by the next
// call on its handle, once, and the handle then stands as if the write-out
// had failed in the call that handed the block over: the bytes before it on
// disk, the file position where it stopped, what gathered since dropped.
TEST_F(BlockCacheTest, FailedBlockWrittenBehindIsReportedByTheNextCallOnItsHandle) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  enum class Next { kWrite, kRead, kSettle, kClosing };
  for (Next next : {Next::kWrite, Next::kRead, Next::kSettle, Next::kClosing}) {
    SCOPED_TRACE(static_cast<int>(next));
    ::unlink(path("out").c_str());
    int fd = open("out");
    const std::string first = patternOf(kBlock);
    // The second block fails; the first lands.
    sys::failCall(Call::kWriteAt, 2, EIO);
    writeInPieces(fd, first + patternOf(kBlock, 1));
    ASSERT_EQ(write(fd, bytesOf('c', 512)).value, 512) << "the block just handed over";
    SysResult reported;
    if (next == Next::kWrite) {
      // At the latest once the blocks handed over since fill what may be out,
      // a write waits for the writer, which has come to the failed block.
      const std::size_t writes = (BlockCache::kBlocksBehind + 2) * kBlock / 512;
      for (std::size_t n = 0; n < writes && reported.ok(); ++n) {
        reported = write(fd, bytesOf('d', 512));
      }
    } else if (next == Next::kRead) {
      char byte;
      reported = cache_.read(fd, &byte, 1);
    } else if (next == Next::kSettle) {
      reported = cache_.settle(fd);
    } else {
      reported = close(fd);
    }
    EXPECT_TRUE(sys::failureStruck());
    sys::failCall(Call::kWriteAt, 0);
    EXPECT_EQ(reported.error, EIO);
    if (next != Next::kClosing) {
      EXPECT_EQ(position(fd), static_cast<off_t>(kBlock)) << "where the failed write-out began";
      EXPECT_TRUE(cache_.settle(fd).ok()) << "reported once";
      EXPECT_TRUE(close(fd).ok());
    }
    EXPECT_EQ(onDisk("out"), first) << "nothing gathered after the failed block";
  }
}

// Cutting a file while its blocks are out: the cut waits for them, so the
// file has the bytes the cut leaves and the emptying frees every block.
TEST_F(BlockCacheTest, TruncationWaitsForBlocksWrittenBehind) {
  struct Case {
    const char* name;
    std::size_t written;
    std::int64_t length;
  };
  const Case cases[] = {
      {"cut within the first block", 2 * kBlock + 512, 1000},
      {"emptied at once", 2 * kBlock + 512, 0},
      {"emptied in the background", 5 * kBlock + 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path("out").c_str());
    int fd = open("out");
    const std::string bytes = patternOf(c.written);
    writeInPieces(fd, bytes);
    ASSERT_TRUE(cache_.truncate(fd, c.length).ok());
    if (c.length > 0) {
      EXPECT_EQ(onDisk("out"), bytes.substr(0, static_cast<std::size_t>(c.length)));
      EXPECT_TRUE(close(fd).ok());
      EXPECT_EQ(onDisk("out"), bytes.substr(0, static_cast<std::size_t>(c.length)));
      continue;
    }
    // As a channel that starts over: back to the start, then the new content.
    ASSERT_TRUE(cache_.settle(fd).ok());
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    const std::string fresh = patternOf(kBlock + 1000, 5);
    writeInPieces(fd, fresh);
    EXPECT_TRUE(close(fd).ok());
    EXPECT_EQ(onDisk("out"), fresh);
  }
}

// The disk runs low while blocks of several handles are out: each lands in
// the room reserved for it before the room left is given back, and from then
// on every write goes straight to the kernel, so the write that does not fit
// fails with every byte before it on disk.
TEST_F(BlockCacheTest, LowSpaceSwitchWaitsForBlocksWrittenBehind) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  int a = open("a");
  int b = open("b");
  const std::string aBytes = patternOf(2 * kBlock + 1024, 1);
  const std::string bBytes = patternOf(2 * kBlock, 2);
  writeInPieces(a, aBytes);
  writeInPieces(b, bBytes);
  sys::failCall(Call::kAllocate, 1, ENOSPC);
  ASSERT_EQ(write(b, bytesOf('c', 512)).value, 512);
  EXPECT_TRUE(sys::failureStruck()) << "the room for b's next block could not be had";
  EXPECT_EQ(onDisk("a"), aBytes) << "a's blocks out, and what waited";
  EXPECT_EQ(onDisk("b"), bBytes + bytesOf('c', 512));
  EXPECT_LT(room("a"), static_cast<std::int64_t>(aBytes.size() + kBlock / 2));

  // From now on straight, full blocks too.
  sys::failCall(Call::kWriteAt, 1000);
  const std::string more = patternOf(kBlock + 512, 3);
  writeInPieces(a, more);
  EXPECT_EQ(onDisk("a"), aBytes + more);
  EXPECT_EQ(sys::callsSeen(), 0) << "nothing written behind";
  sys::failCall(Call::kWrite, 1, ENOSPC);
  EXPECT_EQ(write(a, "y").error, ENOSPC);
  sys::failCall(Call::kWrite, 0);
  EXPECT_EQ(onDisk("a"), aBytes + more);
  EXPECT_TRUE(close(a).ok());
  EXPECT_TRUE(close(b).ok());
}

// A cache that ends with blocks out (the program's end) writes them first.
TEST_F(BlockCacheTest, EndOfTheCacheWaitsForBlocksWrittenBehind) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  int fd = ::open(path("out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string bytes = patternOf(3 * kBlock);
  {
    BlockCache cache;
    struct stat st;
    ::fstat(fd, &st);
    cache.opened(fd, st.st_dev, st.st_ino, false);
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      ASSERT_TRUE(cache.write(fd, bytes.data() + at, 512).ok());
    }
    ASSERT_TRUE(cache.write(fd, "z", 1).ok());
  }
  ::close(fd);
  EXPECT_EQ(onDisk("out"), bytes) << "every block handed over";
}

// Under a limit on the size of a file, the block that would pass it goes out
// in the write that hands it over, so the failure (EFBIG) comes there, with
// every byte up to the limit on disk.
TEST_F(BlockCacheTest, BlockPassingTheFileSizeLimitGoesOutInTheWriteThatHandsItOver) {
  if (!reserves_) GTEST_SKIP() << "this file system cannot reserve room";
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlim_t limit = 2 * kBlock + 1000;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < limit) GTEST_SKIP() << "limit too low";
  auto oldAction = ::signal(SIGXFSZ, SIG_IGN);  // as a run has it
  struct rlimit lower = saved;
  lower.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  int fd = ::open(path("out").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string bytes = patternOf(4 * kBlock);
  std::size_t failedAt = 0;
  int error = 0;
  {
    BlockCache cache;  // made anew: it learns the limit at its first full block
    struct stat st;
    ::fstat(fd, &st);
    cache.opened(fd, st.st_dev, st.st_ino, false);
    for (std::size_t at = 0; at < bytes.size() && error == 0; at += 512) {
      error = cache.write(fd, bytes.data() + at, 512).error;
      failedAt = at;
    }
    cache.closing(fd);
  }
  ::close(fd);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldAction);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(failedAt, 3 * kBlock) << "the write that no longer fits in the third block";
  EXPECT_EQ(onDisk("out"), bytes.substr(0, limit));
}

}  // namespace
}  // namespace morvix::platform
