#include "platform/page_bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <random>

namespace tarnwick {
namespace {

// The bits of a stretch slid forward far past its room, so that both ends wrap round the ring
// many times, some slides finding it full and growing it, match those of a plain queue.
TEST(PageBits, SlidingFarPastItsRoomKeepsEveryPagesBit) {
  for (std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{100}, std::size_t{1000}}) {
    SCOPED_TRACE(room);
    PageBits bits;
    bits.reserve(room);
    std::deque<bool> model;
    std::mt19937 random(static_cast<unsigned>(room));
    for (int slide = 0; slide < 2000; ++slide) {
      const std::size_t added = random() % 150;
      for (std::size_t page = 0; page < added; ++page) {
        const bool brought = random() % 3 == 0;
        bits.pushBack(brought);
        model.push_back(brought);
      }
      const std::size_t dropped = random() % 160;
      bits.dropFront(dropped);
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(std::min(dropped, model.size())));
      ASSERT_EQ(model.size(), bits.count);
      for (std::size_t page = 0; page < model.size(); ++page) ASSERT_EQ(model[page], bits.test(page)) << slide << " " << page;
      if (model.size() >= 2) {
        const std::size_t from = random() % model.size(), to = from + random() % (model.size() - from + 1);
        bool any = false;
        for (std::size_t page = from; page < to; ++page) any = any || model[page];
        ASSERT_EQ(any, bits.anyIn(from, to));
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick
