#include "app/conversion_run.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "app/concurrent_verification.h"
#include "app/exit_status.h"
#include "app/job_messages.h"
#include "app/run_messages.h"
#include "convert/compressor.h"
#include "convert/decompressor.h"
#include "convert/output_commit.h"
#include "image/compressed_format.h"
#include "image/conversion_gate.h"
#include "image/part_set.h"
#include "image/read_ahead.h"
#include "image/stream_hashes.h"
#include "platform/tool/console.h"
#include "platform/tool/stop_request.h"
#include "platform/tool/stop_signals.h"
#include "verify/image_comparison.h"
#include "verify/image_hashes.h"

namespace tarnwick {

// The outputs were created by this run and the converter has closed them; only then are they
// removed, and only while their names still lead to those files: moved away, a file is left
// where it went, and a file that took the name since is someone else's. The input is never
// touched. A file that cannot be removed is named, so a damaged output never stays behind
// unannounced.
void discardOutputs(ConversionRequest& request) {
  discardOutputs(&request.output, sayRemoval);
  disarmOutputRemoval();
}

namespace {

[[noreturn]] void endByStopSignal(ConversionRequest& request) {
  closeProgressLine();
  discardOutputs(request);
  flushMessages();
  reraiseStopSignal();
}

int failConversion(ConversionRequest& request, const JobResult& result) {
  closeProgressLine();
  printMessage("Conversion failed: %s\n", describeFault(result).c_str());
  discardOutputs(request);
  return kExitConversionFailed;
}

// Gives the finished, synced (and verified) outputs their names (see nameOutputs), and says
// why when that fails. Returns the exit status; 0 when every output is named.
int giveOutputsTheirNames(ConversionRequest& request) {
  OutputsNamed naming = nameOutputs(&request.output);
  if (named(naming)) return kExitSuccess;
  if (naming.clash.kind != OutputClash::Kind::none) {
    closeProgressLine();
    sayOutputClash(naming.clash);
    discardOutputs(request);
    return kExitOutputExists;
  }
  const JobResult& failure = naming.naming;
  if (failure.fault != Fault::nameTaken && failure.fault != Fault::outputMovedOrReplaced &&
      failure.fault != Fault::namedAnotherFile) {
    return failConversion(request, failure);
  }
  closeProgressLine();
  // Something took the name while the run worked, or took the place of the file it wrote:
  // neither is ours to touch. The discard names a file that was moved or replaced.
  const std::string& path = request.output.outputs[failure.file].path;
  if (failure.fault == Fault::nameTaken) sayOutputExists(path);
  if (failure.fault == Fault::namedAnotherFile) {
    printMessage("\"%s\" names a file this run did not write: another program put it in the output's place as it "
                 "was named. It was left alone.\n",
                 path.c_str());
  }
  discardOutputs(request);
  return kExitOutputExists;
}

bool hashesWanted(const ConversionRequest& request) {
  return !request.recordPath.empty() || !request.newRecordPath.empty();
}

// Writes the output's bytes; putting them on the disk is left to the commit. The converters
// take the open files side by side; on failure they close them.
JobResult writeOutput(ConversionRequest& request, DiscImage* input, std::vector<PlatformFile>* files,
                             OutputCommit* commit, StreamHashes* hashes, const OutputReadBack& readBack) {
  *files = outputFilesOf(request.output);
  JobResult result;
  if (hashes != nullptr && !startStreamHashes(hashes)) {
    for (PlatformFile& file : *files) closeFile(&file);
    return JobResult{Fault::hashLibrary, 0};
  }
  // Without verification, or with one that follows the read-ahead, nothing reads the input or
  // the output again once the conversion has passed them.
  const bool readOnce = request.skipVerification || readBack.verifier.follow != nullptr;
  if (!input->isCompressed) {
    result = writeCompressedImage(input, files->data(), commit, compressionMessages(), hashes, readBack, readOnce);
  } else {
    std::int64_t partSize = request.partSize > 0 ? request.partSize : std::numeric_limits<std::int64_t>::max();
    result = writeDecompressedParts(files->data(), files->size(), partSize, input, commit, expansionMessages(),
                                    hashes, readBack, readOnce);
  }
  return result;
}

// The output as it will be, for reading it back while it is written; null where that cannot
// be had. A raw output too short to be an image is verified once written, which says so.
DiscImage* prepareGrowingOutput(const ConversionRequest& request, const DiscImage* input, std::size_t fileCount) {
  int error = 0;
  if (!input->isCompressed) {
    return fileCount == 1 ? prepareGrowingCompressedImage(input->logicalSize, &error) : nullptr;
  }
  if (input->logicalSize < kHeaderSize) return nullptr;
  return prepareGrowingRawImage(input->logicalSize, fileCount, request.partSize, &error);
}

// Verifies a conversion while it writes: the output is read back close behind the writer,
// and the input with it, while its pages are still in the cache. False where that cannot be
// set up (no memory, no thread); the output is then verified after it is written, and says
// why if it cannot be.
bool startVerificationBehindConversion(const ConversionRequest& request, const DiscImage* input,
                                       const std::vector<std::string>& outputPaths,
                                       const std::vector<std::string>& outputFiles, ConversionGate* gate,
                                       ConcurrentVerification* verification) {
  if (!verifyingBehindConversionAllowed()) return false;
  verification->growingOutput.reset(prepareGrowingOutput(request, input, outputFiles.size()));
  if (!verification->growingOutput) return false;
  verification->gate = gate;
  // The verification takes the input's bytes from the conversion's read-ahead.
  verification->following = prepareFollowedComparison(&verification->followed, kStreamChunkSize, gate);
  verification->inputPaths = request.inputPaths;
  verification->outputPaths = outputPaths;
  verification->outputFiles = outputFiles;
  if (startConcurrentVerification(verification)) return true;
  verification->growingOutput.reset();
  verification->gate = nullptr;
  verification->following = false;
  return false;
}

// Whether the verdict of a verification that took the input as the conversion read it is the
// one a comparison opening both files anew gives: the input's files are still as they were
// opened, and the output opened anew is read as the kind that was written, which a raw image
// beginning with the compressed image's magic is not.
bool verdictStands(const ConversionRequest& request, const DiscImage* input) {
  if (!filesStillAsOpened(request.inputAsOpened)) return false;
  if (!input->isCompressed) return true;
  unsigned char first[kHeaderSize];
  ImageRead got = readDiscImageChecked(input, first, kHeaderSize, 0);
  return got.count == kHeaderSize && !hasCompressedMagic(first);
}

// The verification after the output is written and committed: both files opened anew.
ComparisonOutcome compareAnew(const ConversionRequest& request, const std::vector<std::string>& outputPaths,
                              const std::vector<std::string>& outputFiles) {
  ComparisonHooks hooks;
  hooks.secondFiles = &outputFiles;
  return compareWithMessages(request.inputPaths, outputPaths, hooks);
}

// The hashes of a record are about the dump on the disk. An unverified compression hashed the
// input as it read it; where the input has changed since it was opened, it is hashed anew.
JobResult hashInputAnewIfChanged(const ConversionRequest& request, const DiscImage* input, ImageHashes* hashes) {
  if (input->isCompressed || filesStillAsOpened(request.inputAsOpened)) return JobResult{};
  int error = 0;
  OwnedDiscImage image(openImageFiles(request.inputPaths, &error));
  if (!image) return JobResult{error != 0 ? Fault::cannotOpen : Fault::notAnImage, error, 0};
  return hashImage(image.get(), hashes, ProgressListener{nullptr, nullptr, toolStop()});
}

// After the run's last line: what the dump's record says of the bytes the run read or wrote,
// and the record -record writes. Returns the exit status.
int reportRecord(const ConversionRequest& request, const ImageHashes& hashes) {
  const HashRecord mine = recordOf(hashes);
  if (!request.ignoredRecordPath.empty()) printMessage(kRecordWithoutHashes, request.ignoredRecordPath.c_str());
  if (!request.recordPath.empty()) {
    std::string differing = differingHashes(mine, request.record);
    if (differing.empty()) {
      sayHashesMatch(request.recordPath);
      return kExitSuccess;
    }
    sayHashesDiffer(request.recordPath, differing, &request.output.outputs.front().path);
    return kExitHashesDiffer;
  }
  if (request.newRecordPath.empty()) return kExitSuccess;
  if (int error = writeHashRecord(request.newRecordPath, request.dumpName, mine)) {
    if (error == EEXIST) {
      sayOutputExists(request.newRecordPath);
      return kExitOutputExists;
    }
    printMessage("Unable to write \"%s\": %s\n", request.newRecordPath.c_str(), std::strerror(error));
    return kExitConversionFailed;
  }
  printMessage("Hashes written to \"%s\".\n", request.newRecordPath.c_str());
  return kExitSuccess;
}

}  // namespace

int runConversion(ConversionRequest& request, DiscImage* input) {
  std::vector<PlatformFile> files;
  OutputCommit commit;
  StreamHashes hashes;
  // Exactly the files this run read and wrote, whatever else now lies beside them; the
  // outputs are read through their working names, as they have no others yet.
  std::vector<std::string> outputPaths;
  std::vector<std::string> outputFiles;
  for (const CreatedOutput& output : request.output.outputs) {
    outputPaths.push_back(output.path);
    outputFiles.push_back(output.unfinished.workingPath);
  }

  // Declared before the conversion: a verification behind it outlives it.
  ConversionGate gate;
  ConcurrentVerification verification;
  bool verifying = !request.skipVerification && startVerificationBehindConversion(
                                                    request, input, outputPaths, outputFiles, &gate, &verification);
  // A verification started later opens both files anew once the conversion has ended.
  const bool verifyingBehind = verifying;
  OutputReadBack readBack;
  if (verifying) {
    readBack.output = verification.growingOutput.get();
    readBack.gate = &gate;
    if (verification.following) readBack.verifier = followerOf(&verification.followed);
  }
  JobResult result =
      writeOutput(request, input, &files, &commit, hashesWanted(request) ? &hashes : nullptr, readBack);
  if (!succeeded(result)) forgetClosedFiles(&request.output.outputs);
  // The converter has hashed every byte; the verdict waits for the run's last line.
  ImageHashes computed;
  bool hashesTaken = !succeeded(result) || !hashesWanted(request) || finishStreamHashes(&hashes, &computed);

  // While the disk takes the output, verification reads it back from the page cache.
  if (succeeded(result)) {
    startOutputCommit(&commit);
    if (verifying) {
      finishGate(&gate);
    } else if (!request.skipVerification && !stopRequested()) {
      verification.inputPaths = request.inputPaths;
      verification.outputPaths = outputPaths;
      verification.outputFiles = outputFiles;
      verification.outputHeader = pendingHeader(commit);
      verifying = startConcurrentVerification(&verification);
    }
    result = finishOutputCommit(&commit);
    forgetClosedFiles(&request.output.outputs);
    // The output is written, on the disk and closed.
    if (succeeded(result)) printMessage("done\n");
  }
  if (stopRequested()) {
    abandonConcurrentVerification(&verification);
    endByStopSignal(request);
  }
  if (!succeeded(result)) {
    abandonConcurrentVerification(&verification);
    return failConversion(request, result);
  }

  if (!request.skipVerification) {
    ComparisonOutcome outcome = ComparisonOutcome::couldNotRun;
    if (verifying) {
      outcome = finishConcurrentVerification(&verification);
      if (stopRequested() || !verifyingBehind || verdictStands(request, input)) {
        releaseHeldMessages();
      } else {
        discardHeldMessages();
        outcome = compareAnew(request, outputPaths, outputFiles);
      }
    } else {
      outcome = compareAnew(request, outputPaths, outputFiles);
    }
    if (stopRequested()) endByStopSignal(request);
    switch (outcome) {
      case ComparisonOutcome::identical:
        break;
      case ComparisonOutcome::different:
        printMessage("Validation failed. \"%s\" is corrupted.\n", request.output.outputs.front().path.c_str());
        discardOutputs(request);
        return kExitVerificationFailed;
      case ComparisonOutcome::couldNotRun:
        // The comparison has said why; an output that could not be checked is not kept.
        discardOutputs(request);
        return kExitConversionFailed;
    }
  }

  if (!hashesTaken) return failConversion(request, JobResult{Fault::hashLibrary, 0});
  if (request.skipVerification && hashesWanted(request)) {
    JobResult rehashed = hashInputAnewIfChanged(request, input, &computed);
    if (stopRequested()) endByStopSignal(request);
    if (!succeeded(rehashed)) return failConversion(request, rehashed);
  }
  if (int status = giveOutputsTheirNames(request)) return status;
  if (stopRequested()) endByStopSignal(request);
  disarmOutputRemoval();
  if (!request.skipVerification) printMessage("Validation successful. No errors detected.\n");
  return hashesWanted(request) || !request.ignoredRecordPath.empty() ? reportRecord(request, computed) : kExitSuccess;
}

}  // namespace tarnwick
