// CRC32, MD5 and SHA-1 of a stream of bytes, as dumpers record them, each on a thread of its
// own beside the caller: a conversion hashes what it reads or writes while it works, so
// checking a dump against its record costs no second read.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/digests.h"

namespace tarnwick {

struct ImageHashes {
  std::uint32_t crc32 = 0;
  std::array<unsigned char, 16> md5{};
  std::array<unsigned char, 20> sha1{};
};

inline constexpr int kStreamHashCount = 3;

struct StreamHashes {
  StreamHashes() = default;
  StreamHashes(const StreamHashes&) = delete;
  StreamHashes& operator=(const StreamHashes&) = delete;
  ~StreamHashes();  // stops the threads

  Digest digests[kStreamHashCount];
  bool failed[kStreamHashCount] = {};
  std::thread threads[kStreamHashCount];
  int started = 0;  // threads running; with none, the caller hashes

  // A piece is handed over every few hundred microseconds, so both sides first spin briefly
  // for the other before they sleep: waking a sleeping thread costs about as much again.
  std::mutex mutex;
  std::condition_variable changed;
  const unsigned char* bytes = nullptr;  // the piece being hashed
  std::size_t size = 0;
  std::atomic<std::uint64_t> generation{0};  // one per piece handed out
  std::atomic<int> busy{0};                  // threads still on the current piece
  std::atomic<bool> finished{false};
};

// Starts the three hashes; false when the hash library cannot give one. Where no thread can
// be had, the caller's hashing calls do the work themselves.
bool startStreamHashes(StreamHashes* hashes);

// Hands the next piece of the stream to the threads and returns at once; the bytes must stay
// as they are until waitForHashing returns. One piece at a time.
void startHashing(StreamHashes* hashes, const unsigned char* bytes, std::size_t size);

// Waits until the piece handed out last is hashed (at once when there is none).
void waitForHashing(StreamHashes* hashes);

// Waits for the hashing under way when it goes: a converter's last guard before the bytes
// being hashed are freed.
struct HashingWait {
  StreamHashes* hashes = nullptr;
  HashingWait() = default;
  HashingWait(const HashingWait&) = delete;
  HashingWait& operator=(const HashingWait&) = delete;
  ~HashingWait() {
    if (hashes != nullptr) waitForHashing(hashes);
  }
};

// Stops the threads and writes the results; false when the hash library failed.
bool finishStreamHashes(StreamHashes* hashes, ImageHashes* result);

// Upper-case hexadecimal, as the dumper writes it.
std::string toHex(const unsigned char* bytes, std::size_t size);

}  // namespace tarnwick
