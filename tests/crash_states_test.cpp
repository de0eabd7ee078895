// What a crash, a power loss or a kill can leave on the disk at any moment of a run. The file
// calls of real runs are recorded; every state the disk may be in after a crash at each point
// is rebuilt from them; under the output's names there must be nothing, or the whole image.
//
// The model of the disk: a file's writes and length changes before its last sync are on the
// disk; those since may each have reached it or not. Folder entries (creations, links,
// renames, removals) before the folder's last sync are on the disk; those since may each
// have reached it or not, independently, which is more than journaling file systems allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>

#include "image/compressed_format.h"
#include "image/disc_image.h"
#include "platform/file.h"
#include "platform/file_faults.h"
#include "tests/test_support.h"
#include "tools/test_images.h"

namespace tarnwick::testing {
namespace {

using Call = RecordedFileCall;
using Kind = RecordedFileCall::Kind;

std::pair<std::uint64_t, std::uint64_t> keyOf(const FileIdentity& identity) { return {identity.device, identity.node}; }

// A file's bytes as the writes that made them: non-overlapping pieces over a zero background.
struct Content {
  struct Piece {
    const Call* write;
    std::int64_t from;  // offset into the write's bytes
  };
  std::map<std::int64_t, std::pair<std::int64_t, Piece>> pieces;  // start -> (end, source)
  std::int64_t length = 0;

  void cut(std::int64_t at) {
    auto it = pieces.upper_bound(at);
    if (it == pieces.begin()) return;
    --it;
    auto [end, piece] = it->second;
    if (it->first < at && at < end) {
      it->second.first = at;
      pieces[at] = {end, Piece{piece.write, piece.from + (at - it->first)}};
    }
  }
  void write(const Call& call) {
    std::int64_t begin = call.offset;
    std::int64_t end = begin + static_cast<std::int64_t>(call.bytes.size());
    if (begin == end) return;
    cut(begin);
    cut(end);
    pieces.erase(pieces.lower_bound(begin), pieces.lower_bound(end));
    pieces[begin] = {end, Piece{&call, 0}};
    length = std::max(length, end);
  }
  void resize(std::int64_t newLength) {
    cut(newLength);
    pieces.erase(pieces.lower_bound(newLength), pieces.end());
    length = newLength;
  }
  // Copies the bytes of [begin, end) into out: zeros where no piece lies.
  void read(std::int64_t begin, std::int64_t end, unsigned char* out) const {
    std::fill(out, out + (end - begin), 0);
    auto it = pieces.upper_bound(begin);
    if (it != pieces.begin()) --it;
    for (; it != pieces.end() && it->first < end; ++it) {
      std::int64_t from = std::max(begin, it->first);
      std::int64_t to = std::min(end, it->second.first);
      if (from >= to) continue;
      const Piece& piece = it->second.second;
      const unsigned char* source = piece.write->bytes.data() + piece.from + (from - it->first);
      std::copy(source, source + (to - from), out + (from - begin));
    }
  }
};

// Equal contents: the same length and the same byte everywhere. Only the places where either
// has a piece can differ from zero, so only those are compared.
bool sameContent(const Content& a, const Content& b) {
  if (a.length != b.length) return false;
  std::vector<unsigned char> left;
  std::vector<unsigned char> right;
  for (const Content* side : {&a, &b}) {
    const Content& other = side == &a ? b : a;
    for (const auto& [begin, piece] : side->pieces) {
      std::size_t size = static_cast<std::size_t>(piece.first - begin);
      left.resize(size);
      right.resize(size);
      side->read(begin, piece.first, left.data());
      other.read(begin, piece.first, right.data());
      if (left != right) return false;
    }
  }
  return true;
}

// The disk after a crash: which recorded calls reached it.
struct CrashState {
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> names;  // entry -> file
  std::map<std::pair<std::uint64_t, std::uint64_t>, Content> files;
};

CrashState rebuild(const std::vector<Call>& calls, std::size_t prefix, const std::vector<bool>& kept) {
  CrashState state;
  for (std::size_t i = 0; i < prefix; ++i) {
    if (!kept[i]) continue;
    const Call& call = calls[i];
    switch (call.kind) {
      case Kind::create:
        state.files[keyOf(call.file)];
        if (!call.path.empty()) state.names[call.path] = keyOf(call.file);
        break;
      case Kind::write:
        state.files[keyOf(call.file)].write(call);
        break;
      case Kind::resize:
        state.files[keyOf(call.file)].resize(call.offset);
        break;
      case Kind::name:
        if (call.file.node != 0) {
          state.names[call.path] = keyOf(call.file);
        } else if (auto from = state.names.find(call.fromPath); from != state.names.end()) {
          state.names[call.path] = from->second;
        }
        break;
      case Kind::rename:
        if (auto from = state.names.find(call.fromPath); from != state.names.end()) {
          state.names[call.path] = from->second;
          state.names.erase(from);
        }
        break;
      case Kind::remove:
        state.names.erase(call.path);
        break;
      case Kind::sync:
      case Kind::syncFolder:
        break;
    }
  }
  return state;
}

// The calls of the first prefix calls that may or may not have reached the disk.
std::vector<std::size_t> pendingCalls(const std::vector<Call>& calls, std::size_t prefix) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> lastSync;
  std::size_t lastFolderSync = 0;
  for (std::size_t i = 0; i < prefix; ++i) {
    if (calls[i].kind == Kind::sync) lastSync[keyOf(calls[i].file)] = i + 1;
    if (calls[i].kind == Kind::syncFolder) lastFolderSync = i + 1;
  }
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < prefix; ++i) {
    const Call& call = calls[i];
    bool data = call.kind == Kind::write || call.kind == Kind::resize;
    bool entry = call.kind == Kind::create || call.kind == Kind::name || call.kind == Kind::rename ||
                 call.kind == Kind::remove;
    if (data && i + 1 > lastSync[keyOf(call.file)]) pending.push_back(i);
    if (entry && i + 1 > lastFolderSync) pending.push_back(i);
  }
  return pending;
}

// What the run was to produce: the outputs in their final form.
struct Expected {
  std::vector<std::string> names;  // the outputs, part 1 first
  std::vector<Content> contents;
};

// A name claimed by an empty file before the output is renamed over it (where the file system
// has neither a non-replacing rename nor links): recorded as a file of no identity.
bool isEmptyClaim(const CrashState& state, const std::string& name) {
  auto entry = state.names.find(name);
  return entry != state.names.end() && entry->second == std::pair<std::uint64_t, std::uint64_t>{0, 0} &&
         state.files.at(entry->second).length == 0;
}

// Checks one state; returns what is wrong, or "". An empty claim under an output's name is
// what a crash in the instant between the claim and its rename leaves, and holds no image.
std::string judge(const CrashState& state, const Expected& expected) {
  // A file that carries the compressed image's magic under any name, a temporary one too, is
  // taken for a finished image: the header may reach the disk only after everything else.
  for (const auto& [name, key] : state.names) {
    auto file = state.files.find(key);
    if (file == state.files.end() || file->second.length < kHeaderSize) continue;
    unsigned char header[kHeaderSize];
    file->second.read(0, kHeaderSize, header);
    if (!hasCompressedMagic(header)) continue;
    bool whole = std::any_of(expected.contents.begin(), expected.contents.end(),
                             [&](const Content& content) { return sameContent(file->second, content); });
    if (!whole) return name + " carries the magic but is not complete";
  }
  auto complete = [&](std::size_t which) {
    auto name = state.names.find(expected.names[which]);
    if (name == state.names.end()) return false;
    auto file = state.files.find(name->second);
    return file != state.files.end() && sameContent(file->second, expected.contents[which]);
  };
  // The first name stands for the whole set: without it there is no output (higher parts
  // alone are no set); with it, every output must be there, whole.
  if (state.names.count(expected.names[0]) == 0 || isEmptyClaim(state, expected.names[0])) return "";
  for (std::size_t which = 0; which < expected.names.size(); ++which) {
    if (!complete(which)) return expected.names[which] + " is there but not complete";
  }
  return "";
}

struct Recorded {
  std::vector<Call> calls;
  Expected expected;
};

// The final contents the full record gives, checked against the files the run left: the
// record must have seen every byte that reached them.
Expected expectedFrom(const std::vector<Call>& calls, const std::vector<std::string>& outputs) {
  std::vector<bool> all(calls.size(), true);
  CrashState end = rebuild(calls, calls.size(), all);
  Expected expected;
  expected.names = outputs;
  for (const std::string& output : outputs) {
    EXPECT_EQ(1u, end.names.count(output)) << output;
    const Content& content = end.files[end.names[output]];
    PlatformFile file;
    EXPECT_EQ(0, openFileForReading(output.c_str(), &file));
    std::int64_t length = 0;
    EXPECT_EQ(0, queryFileLength(file, &length));
    EXPECT_EQ(length, content.length) << output;
    std::vector<unsigned char> chunk(1 << 20);
    std::vector<unsigned char> recorded(chunk.size());
    bool same = true;
    for (std::int64_t offset = 0; offset < length && same; offset += static_cast<std::int64_t>(chunk.size())) {
      ReadOutcome got = readFileAt(file, chunk.data(), chunk.size(), offset);
      content.read(offset, offset + static_cast<std::int64_t>(got.count), recorded.data());
      same = std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got.count), recorded.begin());
    }
    closeFile(&file);
    EXPECT_TRUE(same) << output << " holds bytes the record does not explain";
    expected.contents.push_back(content);
  }
  return expected;
}

// Rebuilds and checks every crash state of the record; returns how many were checked.
std::uint64_t checkEveryCrashState(const std::vector<Call>& calls, const Expected& expected) {
  std::mt19937_64 random(12345);
  std::uint64_t checked = 0;
  for (std::size_t prefix = 0; prefix <= calls.size(); ++prefix) {
    std::vector<std::size_t> pending = pendingCalls(calls, prefix);
    // All pending calls kept and all dropped; each dropped alone and kept alone; and a few
    // random mixtures.
    std::vector<std::vector<bool>> choices;
    std::vector<bool> allKept(calls.size(), true);
    choices.push_back(allKept);
    std::vector<bool> noneKept = allKept;
    for (std::size_t i : pending) noneKept[i] = false;
    choices.push_back(noneKept);
    for (std::size_t i : pending) {
      std::vector<bool> dropOne = allKept;
      dropOne[i] = false;
      choices.push_back(dropOne);
      std::vector<bool> keepOne = noneKept;
      keepOne[i] = true;
      choices.push_back(keepOne);
    }
    for (int mixture = 0; mixture < 32 && pending.size() > 1; ++mixture) {
      std::vector<bool> mixed = allKept;
      for (std::size_t i : pending) mixed[i] = (random() & 1) != 0;
      choices.push_back(mixed);
    }
    for (const std::vector<bool>& kept : choices) {
      std::string fault = judge(rebuild(calls, prefix, kept), expected);
      ++checked;
      if (!fault.empty()) {
        ADD_FAILURE() << "after " << prefix << " of " << calls.size() << " calls: " << fault;
        return checked;
      }
    }
  }
  return checked;
}

struct Case {
  const char* name;
  bool temporaryNames;
  NamingWay way = NamingWay::best;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CrashStates : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    useTemporaryNamesForTesting(GetParam().temporaryNames);
    useNamingWayForTesting(GetParam().way);
  }
  void TearDown() override {
    useNamingWayForTesting(NamingWay::best);
    useTemporaryNamesForTesting(false);
  }

  // Runs the tool on args, recording its file calls, and checks every crash state.
  void recordAndCheck(const std::vector<std::string>& args, const std::vector<std::string>& outputs) {
    startRecordingFileCalls();
    ProgramRun run = runInProcess(args);
    std::vector<Call> calls = stopRecordingFileCalls();
    ASSERT_EQ(0, run.status) << run.output;
    Expected expected = expectedFrom(calls, outputs);
    std::uint64_t states = checkEveryCrashState(calls, expected);
    std::printf("%s %s: %zu calls, %llu crash states checked\n", GetParam().name, args[0].c_str(), calls.size(),
                static_cast<unsigned long long>(states));
    EXPECT_GT(states, calls.size());
  }

  ScratchFolder folder;
};

TEST_P(CrashStates, ACrashLeavesNoOutputOrTheWholeImage) {
  // Unique blocks, repeats, zeros and a short tail: every kind of write of both converters.
  ImageLayout layout = {{RegionKind::random, 20 * 32768, 1, 0}, {RegionKind::zeros, 30 * 32768, 0, 0},
                        {RegionKind::random, 20 * 32768, 1, 0}, {RegionKind::random, 5000, 2, 0}};
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), layout, true));
  recordAndCheck({folder.path("game.wud")}, {folder.path("game.qpk")});
  ASSERT_EQ(0, movePath(folder.path("game.wud"), folder.path("original.wud")));
  recordAndCheck({folder.path("game.qpk"), "-noverify"}, {folder.path("game.wud")});
}

TEST_P(CrashStates, ACrashLeavesNoPartSetOrTheWholeSet) {
  // Just over two parts of 2 GiB, nearly all holes: the parts are written sparse.
  std::int64_t part = std::int64_t{1} << 31;
  ImageLayout layout = {{RegionKind::random, 4 * 32768, 1, 0}, {RegionKind::zeros, part - 4 * 32768, 0, 0},
                        {RegionKind::random, 3 * 32768, 3, 0}, {RegionKind::zeros, part - 3 * 32768, 0, 0},
                        {RegionKind::random, 5000, 2, 0}};
  ASSERT_TRUE(writeImageFile(folder.path("game.wud"), layout, true));
  ASSERT_EQ(0, runInProcess({folder.path("game.wud"), "-noverify"}).status);
  ASSERT_EQ(0, removePath(folder.path("game.wud")));
  recordAndCheck({folder.path("game.qpk"), "-split", "-noverify"},
                 {folder.path("game_part1.wud"), folder.path("game_part2.wud"), folder.path("game_part3.wud")});
}

INSTANTIATE_TEST_SUITE_P(Names, CrashStates,
                         ::testing::Values(Case{"Unnamed", false}, Case{"TemporaryName", true},
                                           Case{"TemporaryNameLinked", true, NamingWay::linkThenUnlink},
                                           Case{"TemporaryNameOverAClaim", true, NamingWay::claimThenRename}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwick::testing
