// Every allocation of a small run made to fail in turn, on whichever thread makes it: the
// run must succeed anyway or fail in its own words with -6, and keep no output, never end in
// std::terminate. A program of its own, since it replaces the global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

#include "app/command_line.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace {

// -1: allocations go through; otherwise the number of allocations still to let through
// before one fails.
std::atomic<long> allocationsBeforeFailure{-1};
// Counts the failed allocation too. Each run resets it just before it starts, and the clean run's
// count bounds the loop over failing allocations.
std::atomic<long> allocationsSeen{0};

// Fails one allocation per arming, whichever thread reaches it. Armed with 2, the first two calls
// take the count to 1 and 0 and pass, the third takes it to -1 and fails, and later ones pass
// because the count is negative.
bool allocationFails() {
  allocationsSeen.fetch_add(1, std::memory_order_relaxed);
  long left = allocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left >= 0) {
    // A lost exchange reloads left, so two threads cannot use up the same count, and a thread that
    // finds it already at -1 leaves the loop.
    if (allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

}  // namespace

// The library's default array and nothrow forms call this one, so they are counted and made to
// fail as well.
void* operator new(std::size_t size) {
  if (allocationFails()) throw std::bad_alloc();
  // malloc may return null for zero bytes, which would look like exhaustion, while operator new
  // must return a pointer.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

#ifdef _WIN32
// Memory from _aligned_malloc may be released only by _aligned_free, hence the paired helpers. It
// also takes the size first, unlike aligned_alloc.
static void* alignedAllocation(std::size_t align, std::size_t size) { return _aligned_malloc(size, align); }
static void alignedRelease(void* memory) { _aligned_free(memory); }
#else
static void* alignedAllocation(std::size_t align, std::size_t size) { return std::aligned_alloc(align, size); }
static void alignedRelease(void* memory) { std::free(memory); }
#endif

void* operator new(std::size_t size, std::align_val_t alignment) {
  if (allocationFails()) throw std::bad_alloc();
  std::size_t align = static_cast<std::size_t>(alignment);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc may require: 100 bytes
  // aligned to 64 ask for 128.
  if (void* memory = alignedAllocation(align, (size + align - 1) / align * align)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { alignedRelease(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { alignedRelease(memory); }

namespace tarnwick::testing {
namespace {

// An input of "game.wud" is given the raw image, any other name the compressed one. With no
// outputs, only the status, the words and leftover unfinished files are checked.
struct RunKind {
  const char* name;
  std::string input;
  std::vector<std::string> options;
  std::vector<std::string> outputs;
  const char* words;  // what a run that ran out of memory says
};

class MemoryExhaustion : public ::testing::TestWithParam<RunKind> {};

TEST_P(MemoryExhaustion, EveryFailedAllocationFailsTheRunCleanly) {
  const RunKind& kind = GetParam();
  ScratchFolder folder;
  // The image is 332680 bytes, with a repeated region, zeros and a short tail, so a split yields a
  // single part.
  ImageLayout layout = {{RegionKind::random, 3 * 32768, 1, 0}, {RegionKind::zeros, 4 * 32768, 0, 0},
                        {RegionKind::random, 3 * 32768, 1, 0}, {RegionKind::random, 5000, 2, 0}};
  const Bytes raw = renderImage(layout);
  writeFile(folder.path("game.wud"), raw);
  ASSERT_EQ(0, runInProcess({folder.path("game.wud"), "-noverify"}).status);
  const Bytes compressed = readFile(folder.path("game.qpk"));
  // Either file left here could be the output of the kind under test, and a run refuses a name
  // that exists.
  removePath(folder.path("game.wud"));
  removePath(folder.path("game.qpk"));

  auto run = [&](long failing) {
    for (const std::string& output : kind.outputs) removePath(folder.path(output));
    writeFile(folder.path(kind.input), kind.input == "game.wud" ? raw : compressed);
    std::vector<std::string> args = {"tarnwick", folder.path(kind.input)};
    args.insert(args.end(), kind.options.begin(), kind.options.end());
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    ProgramRun result;
    // Only the run's own allocations count.
    result.output = captureOutput([&] {
      allocationsSeen = 0;
      allocationsBeforeFailure = failing;
      // Masked as a process exit status would be, so -6 becomes 250.
      result.status = runCommandLine(static_cast<int>(argv.size()), argv.data()) & 0xFF;
      // Disarmed at once, since a count the run did not use up would fail an allocation of the
      // test itself.
      allocationsBeforeFailure = -1;
    });
    return result;
  };
  ProgramRun clean = run(-1);
  ASSERT_EQ(0, clean.status) << clean.output;
  // Read before the test allocates more. A bound slightly too high only adds runs in which nothing
  // fails.
  const long allocations = allocationsSeen;
  std::vector<Bytes> expected;
  for (const std::string& output : kind.outputs) expected.push_back(readFile(folder.path(output)));

  int failed = 0;
  for (long failing = 0; failing < allocations; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing + 1) + " of " + std::to_string(allocations));
    ProgramRun ended = run(failing);
    // A run may survive a failed allocation, but then its outputs must equal the clean run's byte
    // for byte.
    if (ended.status == 0) {
      for (std::size_t i = 0; i < kind.outputs.size(); ++i) EXPECT_EQ(expected[i], readFile(folder.path(kind.outputs[i])));
      continue;
    }
    ++failed;
    ASSERT_EQ(250, ended.status) << ended.output;
    // In the run's words, or, where opening an image for verification found no memory, in the
    // system's.
    bool worded = ended.output.find(kind.words) != std::string::npos ||
                  ended.output.find("Unable to verify: cannot open") != std::string::npos;
    EXPECT_TRUE(worded) << ended.output;
    for (const std::string& output : kind.outputs) EXPECT_FALSE(fileExists(folder.path(output))) << ended.output;
    EXPECT_EQ(std::vector<std::string>{}, unfinishedOutputsIn(folder.root)) << ended.output;
  }
  std::printf("%s: %ld allocations, %d of them failed the run\n", kind.name, allocations, failed);
  // If no run failed, the checks on failing runs were never exercised.
  EXPECT_GT(failed, 0);
}

void PrintTo(const RunKind& kind, std::ostream* out) { *out << kind.name; }

INSTANTIATE_TEST_SUITE_P(
    Runs, MemoryExhaustion,
    ::testing::Values(RunKind{"Compress", "game.wud", {}, {"game.qpk"}, "not enough memory"},
                      RunKind{"Decompress", "game.qpk", {}, {"game.wud"}, "not enough memory"},
                      RunKind{"Split", "game.qpk", {"-split"}, {"game_part1.wud"}, "not enough memory"},
                      RunKind{"Hash", "game.qpk", {"-hash"}, {}, "Hashing failed: not enough memory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
