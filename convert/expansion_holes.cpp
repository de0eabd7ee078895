#include "convert/expansion_holes.h"

#include <algorithm>

#include "image/compressed_format.h"

namespace tarnwick {
namespace {

// Fills runs with the blocks of [begin, end) of the file being written that hold data as far
// as the writer's progress tells.
int runsToTake(const void* context, std::int64_t begin, std::int64_t end, TakenRun* runs) {
  const auto& holes = *static_cast<const ExpansionHoles*>(context);
  // In this order: a zero block the writer has met is noted before its progress.
  const std::uint32_t metBlocks = holes.metBlockEnd.load(std::memory_order_acquire);
  const std::int64_t metStored = holes.metStoredEnd.load(std::memory_order_acquire);
  const std::uint32_t zero = holes.zeroStored.load(std::memory_order_acquire);
  const std::int64_t logicalBegin = holes.partStart + begin;
  const auto first = static_cast<std::uint32_t>(logicalBegin / kWriterBlockSize);
  const auto last = static_cast<std::uint32_t>(
      std::min<std::int64_t>((holes.partStart + end + kWriterBlockSize - 1) / kWriterBlockSize, holes.blockCount));
  // The highest stored block before the block in hand: what is above it occurs there first.
  std::int64_t highest = metStored - 1;
  for (std::uint32_t block = metBlocks; block < first; ++block) {
    highest = std::max<std::int64_t>(highest, holes.sectorMap[block]);
  }
  int count = 0;
  bool inRun = false;
  for (std::uint32_t block = first; block < last; ++block) {
    const std::uint32_t stored = holes.sectorMap[block];
    const bool data = zero != kNoZeroStoredBlock ? stored != zero : stored < metStored || stored > highest;
    highest = std::max<std::int64_t>(highest, stored);
    if (!data) {
      inRun = false;
      continue;
    }
    const std::int64_t blockBegin = std::int64_t{block} * kWriterBlockSize - holes.partStart;
    if (!inRun) {
      if (count == kMaxTakenRuns) break;
      runs[count++] = TakenRun{std::max(blockBegin, begin), 0};
      inRun = true;
    }
    runs[count - 1].end = std::min(blockBegin + kWriterBlockSize, end);
  }
  return count;
}

}  // namespace

bool noteZeroBlock(ExpansionHoles* holes, std::uint32_t block) {
  if (holes->zeroStored.load(std::memory_order_relaxed) != kNoZeroStoredBlock) return false;
  holes->zeroStored.store(holes->sectorMap[block], std::memory_order_release);
  return true;
}

void noteBlocksMet(ExpansionHoles* holes, std::uint32_t blockEnd) {
  std::int64_t metStored = holes->metStoredEnd.load(std::memory_order_relaxed);
  for (std::uint32_t block = holes->metBlockEnd.load(std::memory_order_relaxed); block < blockEnd; ++block) {
    metStored = std::max<std::int64_t>(metStored, std::int64_t{holes->sectorMap[block]} + 1);
  }
  holes->metStoredEnd.store(metStored, std::memory_order_release);
  holes->metBlockEnd.store(blockEnd, std::memory_order_release);
}

OutputHoles takerViewOf(const ExpansionHoles* holes) { return OutputHoles{runsToTake, holes}; }

}  // namespace tarnwick
