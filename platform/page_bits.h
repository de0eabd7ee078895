// One bit per page of a stretch of a file that slides forward: pages are added at its far end
// and dropped from its near end. A ring of words, so that neither end moves the others: a
// read-once window spans hundreds of megabytes, and a byte per page would be a hundred
// kilobytes held for the whole run.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick {

struct PageBits {
  std::vector<std::uint64_t> words;  // a power of two of them, so that a bit's place is masked
  std::size_t first = 0;  // the bit of the nearest page
  std::size_t count = 0;

  std::size_t capacity() const { return words.size() * 64; }

  // Room for pages bits without growing; may throw std::bad_alloc, as vector's reserve.
  void reserve(std::size_t pages) {
    if (pages <= capacity()) return;
    PageBits grown;
    grown.words.assign(std::bit_ceil((pages + 63) / 64), 0);
    for (std::size_t page = 0; page < count; ++page) grown.set(page, test(page));
    grown.count = count;
    *this = std::move(grown);
  }

  bool test(std::size_t page) const {
    const std::size_t bit = (first + page) & (capacity() - 1);
    return (words[bit / 64] >> (bit % 64)) & 1;
  }

  void set(std::size_t page, bool value) {
    const std::size_t bit = (first + page) & (capacity() - 1);
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    words[bit / 64] = value ? words[bit / 64] | mask : words[bit / 64] & ~mask;
  }

  void pushBack(bool value) {
    if (count == capacity()) reserve(capacity() + 1);  // twice the words
    ++count;
    set(count - 1, value);
  }

  void dropFront(std::size_t pages) {
    if (pages >= count) {
      first = 0;
      count = 0;
      return;
    }
    first = (first + pages) & (capacity() - 1);
    count -= pages;
  }

  // Whether any page of [from, to) has its bit set.
  bool anyIn(std::size_t from, std::size_t to) const {
    for (std::size_t page = from; page < to; ++page) {
      if (test(page)) return true;
    }
    return false;
  }
};

}  // namespace tarnwick
