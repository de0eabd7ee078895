// Which blocks of an expansion's output its page takers (output_page_takers.h) take ahead of
// the writer. A block the writer leaves as a hole is one whose stored block is all zero, which
// only the bytes tell, and the writer learns which stored block that is when it meets it. Until
// then the takers take only the blocks they know hold data: those whose stored block the writer
// has met, and the first occurrence of each stored block, as a compression stores blocks in the
// order they first occur. Only that first occurrence of a zero block may be taken in vain: the
// writer gives its pages back when it meets it.
#pragma once

#include <atomic>
#include <cstdint>

#include "convert/output_page_takers.h"

namespace tarnwick {

inline constexpr std::uint32_t kNoZeroStoredBlock = 0xFFFFFFFFu;

struct ExpansionHoles {
  const std::uint32_t* sectorMap = nullptr;  // by logical block of kWriterBlockSize
  std::uint32_t blockCount = 0;
  std::int64_t partStart = 0;  // the logical offset of the file being written
  // Set by the writer: the stored block it found all zero, then how far it has gone.
  std::atomic<std::uint32_t> zeroStored{kNoZeroStoredBlock};
  std::atomic<std::uint32_t> metBlockEnd{0};   // the logical blocks before it are met
  std::atomic<std::int64_t> metStoredEnd{0};  // all their stored blocks lie below it
};

// The writer found logical block `block`, a whole one, all zero. Whether it is the first such:
// the takers may have taken it.
bool noteZeroBlock(ExpansionHoles* holes, std::uint32_t block);

// The writer has met the logical blocks before blockEnd, each block's zeros noted first.
void noteBlocksMet(ExpansionHoles* holes, std::uint32_t blockEnd);

// The takers' view of holes, for startOutputPageTakers.
OutputHoles takerViewOf(const ExpansionHoles* holes);

}  // namespace tarnwick
