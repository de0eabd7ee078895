// A conversion's writer copies every byte of the output into the page cache. Handing each
// stretch to the disk and letting go of it behind (EarlyWriteback) costs about half as much
// again, in the kernel and in the time of the thread that asks: on a full disc's expansion
// over a second of the writer's six, with the writer the thread that sets the pace; in a
// compression, stalls of 5-11 ms in which the writer held chunks the reader waited for. A
// worker asks instead, so that the writer only copies, as a program does whose writes the
// kernel's own flusher threads take to the disk.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "convert/early_writeback.h"
#include "platform/file.h"

namespace tarnwick {

// How far past what stays cached behind it the writer may be, ahead of what the worker has
// forgotten, when it hands over a stretch; it writes one more before the next hand-over. The
// page cache holds no more of the output than kKeptBehindWriteback, this and a stretch.
inline constexpr std::int64_t kBackgroundWritebackSlack = 2 * kWritebackStretch;

struct BackgroundWriteback {
  BackgroundWriteback() = default;
  BackgroundWriteback(const BackgroundWriteback&) = delete;
  BackgroundWriteback& operator=(const BackgroundWriteback&) = delete;
  ~BackgroundWriteback();  // waits for the worker's last call; its failure is dropped

  EarlyWriteback writeback;  // the worker's, or the writer's where there is no worker
  PlatformFile file;
  std::int64_t posted = 0;  // the writer has written the file's bytes before this
  std::int64_t handled = 0;  // the worker has made the calls for the bytes before this
  std::int64_t forgotten = 0;  // the worker's writeback.forgotten, read by the writer
  int error = 0;  // the first failure of a call, for the writer to report
  bool closing = false;
  bool writerWaits = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread worker;
};

// Starts the worker for file, written front to back. With forgetWritten the page cache lets go
// of it some stretches behind the writer, once on the disk. Where no thread can be had the
// writer makes the calls itself.
void startBackgroundWriteback(BackgroundWriteback* background, PlatformFile file, bool forgetWritten);

// Everything of the file before writtenEnd is written. Waits while the writer is too far ahead
// of the disk. 0, or the system's error of a write that failed on its way to the disk.
int noteWrittenInBackground(BackgroundWriteback* background, std::int64_t writtenEnd);

// The writer goes on to another file: the calls for the one before are made first.
int switchBackgroundWriteback(BackgroundWriteback* background, PlatformFile file);

// Waits for the worker's last call. 0, or the first failure of one.
int finishBackgroundWriteback(BackgroundWriteback* background);

}  // namespace tarnwick
