// The C interface's conversions: the same converters, commit and naming as the tool's runs,
// without its console, its signals or its verification step (tarnwick_verify is separate).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "api/errors.h"
#include "convert/compressor.h"
#include "convert/decompressor.h"
#include "convert/output_commit.h"
#include "convert/output_plan.h"
#include "convert/output_transaction.h"
#include "image/hash_kinds.h"
#include "image/part_set.h"
#include "platform/file.h"
#include "tarnwick/tarnwick.h"
#include "verify/image_comparison.h"
#include "verify/image_hashes.h"

namespace tarnwick {
namespace {

// The host's progress callback, and the job's stop value, which the callback's answer sets.
struct CallbackProgress {
  // May be null: forwardProgress then answers true to each report, stopAsked stays 0, and the job
  // runs to its end.
  tarnwick_progress_callback callback;
  void* user;
  // The listener's JobStop points at this value, so the job sees a stop here as well as through
  // forwardProgress's answer. Nothing sets it back to 0.
  std::atomic<int> stopAsked{0};
};

// The answer is true while the job may go on. Reports of other stages than advanced and finished
// do not reach the host and are answered true, even after a stop was asked; the stop then travels
// through stopAsked alone.
bool forwardProgress(void* context, const ProgressReport& report) {
  auto* progress = static_cast<CallbackProgress*>(context);
  if (progress->callback == nullptr) return true;
  if (report.stage != ProgressStage::advanced && report.stage != ProgressStage::finished) return true;
  if (progress->callback(progress->user, static_cast<std::uint64_t>(report.bytesDone),
                         static_cast<std::uint64_t>(report.bytesTotal)) != 0) {
    progress->stopAsked.store(1);
  }
  // Reads the stored value rather than the latest answer: a host that returned 1 once and 0
  // afterwards has still asked for a stop.
  return progress->stopAsked.load() == 0;
}

// The listener borrows progress twice, as the callback's context and as the address of the stop
// value, so progress must outlive every job given the listener. The callers keep it in their own
// stack frame for that.
ProgressListener listenerFor(CallbackProgress* progress) {
  return ProgressListener{forwardProgress, progress, JobStop{&progress->stopAsked}};
}

enum class Direction { compress, expand };

// The outputs have no names of their own until they are finished; on failure (or an
// exception) every one of them goes again.
int convert(DiscImage* input, const OutputPlan& plan, Direction direction, tarnwick_progress_callback callback,
            void* user) {
  // Declared before anything that can fail, because the early returns below do no cleanup of their
  // own and leave that to this object.
  OutputTransaction outputs;
  OutputsBegun begin = beginOutputs(&outputs, plan);
  // A clash is reported ahead of the system's error, so a taken name gives EEXIST whatever
  // systemError holds.
  if (begin.clash.kind != OutputClash::Kind::none) return EEXIST;
  if (begin.systemError != 0) return begin.systemError;
  // A separate list of the handles: the converter and the commit work on it, while outputs keeps
  // its own records. That is why the two must be brought back in step once the files are closed.
  std::vector<PlatformFile> files = outputFilesOf(outputs);

  CallbackProgress progress{callback, user};
  ProgressListener listener = listenerFor(&progress);
  OutputCommit commit;
  JobResult result;
  if (direction == Direction::compress) {
    result = writeCompressedImage(input, files.data(), &commit, listener);
  } else {
    // A plan of one part (a raw file named as a set's first part) is one file, whatever its size.
    std::int64_t partSize = plan.paths.size() > 1 ? kDumperPartSize : std::numeric_limits<std::int64_t>::max();
    // With the largest int64 as part size, no image can fill the first part, so a plan of one path
    // needs no second file. With two paths or more, each part ends at kDumperPartSize.
    result = writeDecompressedParts(files.data(), files.size(), partSize, input, &commit, listener);
  }
  // The commit's result replaces the converter's, so a failure while finishing takes the same way
  // out below as a failed conversion.
  if (succeeded(result)) {
    result = finishOutputCommit(&commit);
  }
  // Stands ahead of the returns below so that success, failure and stop all pass through it;
  // otherwise outputs would still hold handles that are already closed.
  forgetClosedFiles(&outputs.outputs);  // the converter (on failure) or the commit closed them
  if (!succeeded(result)) return errorCodeOf(result);
  // A stop asked at the last report still stops: the host was told nothing was kept.
  if (progress.stopAsked.load() != 0) return TARNWICK_ERROR_STOPPED;
  // Naming comes last, so the returns above leave nothing under the planned names. A name may have
  // been taken while the conversion ran, hence a second look for a clash, with the same EEXIST as
  // at the start.
  OutputsNamed naming = nameOutputs(&outputs);
  if (naming.clash.kind != OutputClash::Kind::none) return EEXIST;
  return errorCodeOf(naming.naming);
}

int convertToOneFile(const char* input, const char* output, Direction direction, tarnwick_progress_callback progress,
                     void* user) {
  if (input == nullptr || output == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  // The error constants in the lambda are wrapped as int{...} because all its returns must deduce
  // to one type.
  return withoutExceptions([&] {
    OpenedImage opened = openImageByName(input);
    if (!opened.image) return errorCodeOf(opened);
    if (direction == Direction::compress) {
      return convert(opened.image.get(), singleOutputPlan(output), direction, progress, user);
    }
    // A file that would not read back as this image is not written.
    if (!rawOutputReadsBack(output, opened.image->logicalSize)) return int{TARNWICK_ERROR_INVALID_ARGUMENT};
    // opened owns the image and only lends it here, so it has to live until convert returns.
    return convert(opened.image.get(), rawOutputPlan(output), direction, progress, user);
  });
}

// Where each row of kHashKinds lies in the C interface's growing record.
struct DigestField {
  std::size_t offset;
  std::size_t size;
};
// Rows must stand in the order of kHashKinds, since digestsInto copies digest number n into row n.
constexpr DigestField kDigestFields[] = {
    {offsetof(tarnwick_digests, crc32), sizeof(tarnwick_digests::crc32)},
    {offsetof(tarnwick_digests, md5), sizeof(tarnwick_digests::md5)},
    {offsetof(tarnwick_digests, sha1), sizeof(tarnwick_digests::sha1)},
};
// A hash kind added without a row here stops the build.
static_assert(std::size(kDigestFields) == kHashCount);
// Compares the widths row by row. CRC-32, MD5 and SHA-1 take 4, 16 and 20 bytes, so two swapped
// rows are caught too.
static_assert([] {
  for (int which = 0; which < kHashCount; ++which) {
    if (kDigestFields[which].size != kHashKinds[which].size) return false;
  }
  return true;
}());

int hashWithProgress(const DiscImage* image, ImageHashes* computed, tarnwick_progress_callback progress,
                     void* user) {
  CallbackProgress forwarded{progress, user};
  JobResult result = hashImage(image, computed, listenerFor(&forwarded));
  if (!succeeded(result)) return errorCodeOf(result);
  // The hashes may be complete by now, but a stop asked at the last report still wins, and the
  // callers then leave the host's record untouched.
  if (forwarded.stopAsked.load() != 0) return int{TARNWICK_ERROR_STOPPED};
  return 0;
}

int hashInto(const DiscImage* image, tarnwick_hashes* hashes, tarnwick_progress_callback progress, void* user) {
  ImageHashes computed;
  if (int error = hashWithProgress(image, &computed, progress, user)) return error;
  const unsigned char* crc32 = computed.digests[0].data();
  // The digest's first byte is the highest: CB F4 39 26 becomes 0xCBF43926. Each shifted byte is
  // widened to 32 unsigned bits first, because 0xCB shifted left by 24 does not fit a signed int.
  hashes->crc32 = std::uint32_t{crc32[0]} << 24 | std::uint32_t{crc32[1]} << 16 | std::uint32_t{crc32[2]} << 8 | crc32[3];
  // Digests are picked by their place in kHashKinds: 0 is CRC-32, 1 is MD5, 2 is SHA-1. Reordering
  // that table would need a change here too.
  std::copy_n(computed.digests[1].data(), sizeof hashes->md5, hashes->md5);
  std::copy_n(computed.digests[2].data(), sizeof hashes->sha1, hashes->sha1);
  return 0;
}

int digestsInto(const DiscImage* image, tarnwick_digests* digests, tarnwick_progress_callback progress, void* user) {
  ImageHashes computed;
  if (int error = hashWithProgress(image, &computed, progress, user)) return error;
  tarnwick_digests all;
  // The record is copied out as raw bytes, so padding is cleared as well and no leftover stack
  // content reaches the host.
  std::memset(&all, 0, sizeof all);
  // The copy below also overwrites the caller's size, so it is carried over to keep its value. If
  // it is larger than this record, only sizeof all bytes are written and the rest stays as it was.
  all.size = digests->size;
  for (int which = 0; which < kHashCount; ++which) {
    std::memcpy(reinterpret_cast<unsigned char*>(&all) + kDigestFields[which].offset, computed.digests[which].data(),
                kDigestFields[which].size);
  }
  // Only what the caller's record has room for: a program built against an older header
  // passes a smaller size.
  std::memcpy(digests, &all, std::min<std::size_t>(digests->size, sizeof all));
  return 0;
}

int comparisonError(const Comparison& comparison) {
  switch (comparison.finding) {
    case ComparisonFinding::identical:
      return 0;
    case ComparisonFinding::notAnImage:
      return TARNWICK_ERROR_NOT_AN_IMAGE;
    case ComparisonFinding::cannotOpen:
    case ComparisonFinding::cannotRead:
    case ComparisonFinding::cannotClose:
      // A missing system error must not be passed on as 0, which the host would read as identical
      // images.
      return comparison.systemError != 0 ? comparison.systemError : EIO;
    case ComparisonFinding::sizesDiffer:
    case ComparisonFinding::readSizesDiffer:
    case ComparisonFinding::bytesDiffer:
      return TARNWICK_ERROR_IMAGES_DIFFER;
    case ComparisonFinding::noMemoryForBuffers:
    case ComparisonFinding::noMemory:
      return ENOMEM;
    case ComparisonFinding::stopped:
      return TARNWICK_ERROR_STOPPED;
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new finding has no case.
  return EIO;
}

}  // namespace
}  // namespace tarnwick

extern "C" {

int tarnwick_compress(const char* input, const char* output, tarnwick_progress_callback progress, void* user) {
  return tarnwick::convertToOneFile(input, output, tarnwick::Direction::compress, progress, user);
}

int tarnwick_expand(const char* input, const char* output, tarnwick_progress_callback progress, void* user) {
  return tarnwick::convertToOneFile(input, output, tarnwick::Direction::expand, progress, user);
}

int tarnwick_expand_to_parts(const char* input, const char* first_part, tarnwick_progress_callback progress,
                             void* user) {
  if (input == nullptr || first_part == nullptr || !tarnwick::looksLikeFirstPart(first_part)) {
    return TARNWICK_ERROR_INVALID_ARGUMENT;
  }
  return tarnwick::withoutExceptions([&] {
    tarnwick::OpenedImage opened = tarnwick::openImageByName(input);
    if (!opened.image) return tarnwick::errorCodeOf(opened);
    // A set whose parts would not read back as this image is not written.
    if (!tarnwick::splitReadsBack(opened.image->logicalSize)) return int{TARNWICK_ERROR_INVALID_ARGUMENT};
    // The image's logical size decides the plan's paths, and their number in turn decides in
    // convert whether the output is cut at kDumperPartSize.
    return tarnwick::convert(opened.image.get(), tarnwick::splitPlan(first_part, opened.image->logicalSize),
                             tarnwick::Direction::expand, progress, user);
  });
}

int tarnwick_verify(const char* first, const char* second, tarnwick_progress_callback progress, void* user) {
  if (first == nullptr || second == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  return tarnwick::withoutExceptions([&] {
    tarnwick::CallbackProgress forwarded{progress, user};
    tarnwick::Comparison comparison =
        tarnwick::compareImageFiles(first, second, tarnwick::listenerFor(&forwarded));
    // Asked before the finding is looked at, so a stop at the last report gives the stopped code
    // even when the comparison came to a verdict.
    if (forwarded.stopAsked.load() != 0) return int{TARNWICK_ERROR_STOPPED};
    return tarnwick::comparisonError(comparison);
  });
}

int tarnwick_hash(const char* input, tarnwick_hashes* hashes, tarnwick_progress_callback progress, void* user) {
  if (input == nullptr || hashes == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  return tarnwick::withoutExceptions([&] {
    tarnwick::OpenedImage opened = tarnwick::openImageByName(input);
    if (!opened.image) return tarnwick::errorCodeOf(opened);
    return tarnwick::hashInto(opened.image.get(), hashes, progress, user);
  });
}

int tarnwick_compress_image(const tarnwick_image* input, const char* output, tarnwick_progress_callback progress,
                            void* user) {
  if (input == nullptr || output == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  return tarnwick::withoutExceptions([&] {
    // The handle stays the caller's: its image is only borrowed and is still open afterwards.
    return tarnwick::convert(tarnwick::discImageOf(input), tarnwick::singleOutputPlan(output),
                             tarnwick::Direction::compress, progress, user);
  });
}

int tarnwick_verify_images(const tarnwick_image* first, const tarnwick_image* second,
                           tarnwick_progress_callback progress, void* user) {
  if (first == nullptr || second == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  return tarnwick::withoutExceptions([&] {
    tarnwick::CallbackProgress forwarded{progress, user};
    const tarnwick::ProgressListener listener = tarnwick::listenerFor(&forwarded);
    const tarnwick_image* images[2] = {first, second};
    // sides is what gets compared and may be redirected to a reopened image below; images keeps
    // the handles, which lead to the paths and stamps.
    const tarnwick::DiscImage* sides[2] = {tarnwick::discImageOf(first), tarnwick::discImageOf(second)};
    tarnwick::Comparison comparison = tarnwick::compareOpenImages(sides[0], sides[1], listener);
    if (forwarded.stopAsked.load() != 0) return int{TARNWICK_ERROR_STOPPED};
    // The verdict is about the files as they are now: a file written, cut or replaced since
    // the program opened it is opened anew, and the comparison made again.
    tarnwick::OwnedDiscImage anew[2];
    for (int side = 0; side < 2; ++side) {
      const tarnwick::FilesAsOpened* files = tarnwick::filesAsOpenedOf(images[side]);
      // An image read through callbacks has no files to check and keeps its side. The check runs
      // after the first comparison, so a change made during it is noticed too.
      if (files == nullptr || tarnwick::filesStillAsOpened(*files)) continue;
      int error = 0;
      // anew owns the reopened image until the function returns; the caller's handle is neither
      // changed nor closed.
      anew[side].reset(tarnwick::openImageFiles(files->paths, &error));
      if (!anew[side]) return error != 0 ? error : int{TARNWICK_ERROR_NOT_AN_IMAGE};
      sides[side] = anew[side].get();
    }
    // One changed side is enough to repeat the whole comparison: if only the second file changed,
    // the first handle's image is compared with anew[1]. The new finding replaces the old one, and
    // the host's callback may hear a second round of reports.
    if (anew[0] || anew[1]) comparison = tarnwick::compareOpenImages(sides[0], sides[1], listener);
    if (forwarded.stopAsked.load() != 0) return int{TARNWICK_ERROR_STOPPED};
    return tarnwick::comparisonError(comparison);
  });
}

int tarnwick_hash_image(const tarnwick_image* input, tarnwick_hashes* hashes, tarnwick_progress_callback progress,
                        void* user) {
  if (input == nullptr || hashes == nullptr) return TARNWICK_ERROR_INVALID_ARGUMENT;
  // Hashes through the handle as it was opened; unlike tarnwick_verify_images, it does not check
  // whether the files have changed since.
  return tarnwick::withoutExceptions(
      [&] { return tarnwick::hashInto(tarnwick::discImageOf(input), hashes, progress, user); });
}

int tarnwick_hash_digests(const tarnwick_image* input, tarnwick_digests* digests, tarnwick_progress_callback progress,
                          void* user) {
  // The caller must set size before the call, as it bounds the copy in digestsInto. The least
  // accepted size covers everything ahead of md5; a record of exactly that size gets no MD5 or
  // SHA-1.
  if (input == nullptr || digests == nullptr || digests->size < offsetof(tarnwick_digests, md5)) {
    return TARNWICK_ERROR_INVALID_ARGUMENT;
  }
  return tarnwick::withoutExceptions(
      [&] { return tarnwick::digestsInto(tarnwick::discImageOf(input), digests, progress, user); });
}

}  // extern "C"
