/*
 * Gives the tests their scratch files, crafted images and in-process runs of the command line.
 * Most file helpers turn a UTF-8 path into a native one and hand failure back as a value, whereas
 * writeFile and the ScratchFolder constructor abort, since a test cannot go on without its input.
 * buildCompressedImage lays out header, sector map and stored blocks in memory, and writeFile can
 * then put the result on disk. runInProcess leans on captureOutput, which each platform defines
 * for itself.
 */
#include "tests/test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "app/command_line.h"
#include "image/compressed_format.h"
#include "platform/file.h"

namespace tarnwick::testing {
namespace {

// Test paths are UTF-8, as the tool's are; Windows must not read them in its code page.
std::filesystem::path native(const std::string& utf8) { return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())); }

}  // namespace

ScratchFolder::ScratchFolder() {
  // The clock as well: some C++ libraries' random_device gives every process the same sequence.
  static std::mt19937_64 names(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  // The generator is static, so successive folders in one process draw further numbers from one
  // sequence.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("tarnwick-test-" + std::to_string(names()));
    std::error_code error;
    // create_directory returns true only if it made the folder itself, so a name that is already
    // taken leads to another draw and two tests never share a folder.
    if (std::filesystem::create_directory(candidate, error)) {
      // The generic form has forward slashes, matching the "/" that path() adds.
      root = candidate.generic_string();
      return;
    }
  }
  std::abort();
}

std::vector<std::string> unfinishedOutputsIn(const std::string& folder) {
  std::vector<std::string> names;
  std::vector<std::string> unfinished;
  // listFolder takes a folder as folderOf gives it: with its separator.
  listFolder(folder + "/", &names);
  for (const std::string& name : names) {
    if (name.find(".unfinished-") != std::string::npos) unfinished.push_back(name);
  }
  return unfinished;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root, ignored);
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

Bytes readFile(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  // A file that cannot be opened gives empty Bytes, just as an empty file does; fileLength tells
  // them apart with -1 against 0.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) {
  std::error_code error;
  // symlink_status looks at the link itself, which is why a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(native(path), error));
}

std::int64_t fileLength(const std::string& path) {
  std::error_code error;
  auto length = std::filesystem::file_size(native(path), error);
  return error ? -1 : static_cast<std::int64_t>(length);
}

int makeFolder(const std::string& path) {
  std::error_code error;
  // A folder that already exists also gives -1: create_directory then returns false without
  // setting an error.
  return std::filesystem::create_directory(native(path), error) ? 0 : -1;
}

int movePath(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::rename(native(from), native(to), error);
  return error ? -1 : 0;
}

int removePath(const std::string& path) {
  std::error_code error;
  // remove returns false for a missing path, so that too is -1.
  return std::filesystem::remove(native(path), error) ? 0 : -1;
}

int setFileLength(const std::string& path, std::int64_t length) {
  std::error_code error;
  std::filesystem::resize_file(native(path), static_cast<std::uintmax_t>(length), error);
  return error ? -1 : 0;
}

Bytes buildCompressedImage(const CraftedImage& image) {
  // Leaving here keeps a zero sector size out of the block count and offset calculations below.
  if (image.sectorSize == 0) {  // no layout to speak of: the header alone
    Bytes header(kHeaderSize + 64, 0);
    encodeCompressedHeader(CompressedHeader{0, image.uncompressedSize}, header.data());
    return header;
  }
  std::uint64_t count = blockCountFor(image.uncompressedSize, image.sectorSize);
  std::vector<std::uint32_t> map = image.sectorMap;
  if (map.empty()) {
    // The cap of 1,048,576 entries limits a derived map to 4 MiB, however large uncompressedSize
    // claims to be. A map given by the caller is used as it is, even if its length disagrees with
    // count.
    for (std::uint64_t i = 0; i < count && i < (1u << 20); ++i) map.push_back(static_cast<std::uint32_t>(i));
  }
  auto dataOffset = static_cast<std::size_t>(dataOffsetFor(map.size(), image.sectorSize));
  std::size_t length = dataOffset + image.storedBlocks.size() * image.sectorSize;
  // A cut file is built only up to the cut, so huge block sizes cost nothing.
  if (image.cutAt >= 0) length = static_cast<std::size_t>(image.cutAt);
  // The buffer has room for header and map even when the cut falls inside them, so the writes
  // below stay in bounds. With three map entries and cutAt 10 it holds at least kHeaderSize + 12
  // bytes, and the final resize trims it to 10.
  Bytes file(std::max<std::size_t>(length, kHeaderSize + 4 * map.size()), 0);
  encodeCompressedHeader(CompressedHeader{image.sectorSize, image.uncompressedSize}, file.data());
  for (std::size_t i = 0; i < map.size(); ++i) writeLe32(file.data() + kHeaderSize + 4 * i, map[i]);
  for (std::size_t k = 0; k < image.storedBlocks.size(); ++k) {
    std::size_t start = dataOffset + k * image.sectorSize;
    const Bytes& block = image.storedBlocks[k];
    // A short block keeps the buffer's zeros as padding, a long one stops at sectorSize, and
    // nothing is written at or past the cut.
    for (std::size_t i = 0; i < block.size() && i < image.sectorSize && start + i < length; ++i) {
      file[start + i] = block[i];
    }
  }
  file.resize(length);
  return file;
}

Bytes numberedBlock(std::uint32_t number, std::uint32_t size) {
  Bytes block(size);
  // Block 2 has 11 at byte 200, as (62 + 200) % 251 = 11. Numbers that differ by a multiple of
  // 251, such as 0 and 251, give equal blocks.
  for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>((number * 31 + i) % 251);
  return block;
}

bool waitUntil(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last check catches a condition that came true during the final sleep, and makes a zero
  // timeout still check once.
  return check();
}

ProgramRun runInProcess(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"tarnwick"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  ProgramRun run;
  run.output = captureOutput([&] {
    // The mask keeps the low eight bits, as an exit status does: -1 becomes 255 and 256 becomes 0.
    run.status = runCommandLine(static_cast<int>(argv.size()), argv.data()) & 0xFF;
  });
  return run;
}

}  // namespace tarnwick::testing
