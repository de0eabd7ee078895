#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/conversion_run.h"
#include "app/exit_status.h"
#include "app/hash_record.h"
#include "app/hash_run.h"
#include "app/info_run.h"
#include "app/options.h"
#include "app/output_path.h"
#include "app/run_messages.h"
#include "convert/output_plan.h"
#include "image/ascii_case.h"
#include "image/disc_image.h"
#include "image/part_set.h"
#include "platform/tool/console.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/random_seed.h"
#include "platform/tool/stop_signals.h"
#include "verify/files_as_opened.h"

namespace tarnwick {
namespace {

// The usage text stays as it always was, byte for byte, its first line too: scripts compare
// it. The version of the build is the library's (tarnwick_version) and the packages'.
constexpr const char* kUsageLines[] = {
    "Tarnwick 1.0.0",
    "Lossless compression and decompression for Wii U dumps.",
    "",
    "Usage:",
    "Tarnwick <game.wud/game.qpk> [-noverify]",
    "",
    "Parameters:",
    "-noverify       Skip the file validation step at the end",
};

// The input: one file, or the parts of a part set (paths then lists them all).
struct OpenedInput {
  OwnedDiscImage image;
  std::vector<std::string> paths;
  bool partSet = false;
  FilesAsOpened asOpened;  // the files as they were when opened
};

// The second line of a refused part set.
std::string describePartSetProblem(const PartSetProblem& problem) {
  using Kind = PartSetProblem::Kind;
  const std::string quoted = "\"" + problem.path + "\"";
  switch (problem.kind) {
    case Kind::none:
      break;
    case Kind::missingPart:
      return "Part " + quoted + " is missing.";
    case Kind::cannotOpenPart:
      return "Cannot open part " + quoted + ": " + std::strerror(problem.systemError);
    case Kind::partSizeDiffers:
      return "Part " + quoted + " holds " + std::to_string(problem.size) + " bytes, not " +
             std::to_string(problem.expectedSize) + " like the first part.";
    case Kind::lastPartTooLarge:
      return "The last part " + quoted + " is larger than the first part.";
    case Kind::tooShort:
      return "The parts hold fewer than 32 bytes.";
    case Kind::partSpelledTwice:
      return "Parts " + quoted + " and \"" + problem.otherPath + "\" are the same part spelled two ways.";
  }
  return "";
}

// Opens the input as a part set when it is the first part of one, else as a single image.
// Prints the refusal and returns false when it cannot be opened; memory that cannot be had
// for it is a failed run like any other (std::bad_alloc).
bool openInput(const std::string& inputPath, OpenedInput* input) {
  OpenedImage opened = openImageByName(inputPath);
  input->image = std::move(opened.image);
  input->paths = std::move(opened.files);
  input->partSet = opened.partSet;
  if (input->image) {
    input->asOpened = stampOpenedFiles(*input->image, input->paths);
    return true;
  }
  if (opened.failure.systemError == ENOMEM) throw std::bad_alloc();
  printMessage("Unable to open input file \"%s\"\n", inputPath.c_str());
  if (opened.problem.kind != PartSetProblem::Kind::none) {
    printMessage("%s\n", describePartSetProblem(opened.problem).c_str());
  }
  return false;
}

// The outputs: one file beside the input (or in the -out folder), named after the input
// (after the set, for a part set), or the parts of a split expansion.
OutputPlan planOutputs(const OpenedInput& input, const Options& options) {
  const std::string stem = outputStem(input.paths.front(), input.partSet, options.outputFolder);
  if (!input.image->isCompressed) return singleOutputPlan(stem + ".qpk");
  if (!options.split) return rawOutputPlan(stem + ".wud");
  return splitPlan(stem + "_part1.wud", input.image->logicalSize);
}

// Refuses a plan whose names are taken, or a set that a file beside it would join. Returns
// the exit status; 0 to go on.
int refuseClashingOutputs(const OutputPlan& plan) {
  return sayOutputClash(findOutputClash(plan)) ? kExitOutputExists : kExitSuccess;
}

// Creates every output, each still without its name (see UnfinishedFile), the plan's names
// checked once more. On a failure the outputs created so far go again and the exit status is
// returned; 0 on success.
int createAllOutputs(const OutputPlan& plan, ConversionRequest* request) {
  OutputsBegun begin = beginOutputs(&request->output, plan, sayRemoval);
  if (begun(begin)) return kExitSuccess;
  if (sayOutputClash(begin.clash)) return kExitOutputExists;
  printMessage("Unable to create output file\n");
  return kExitCannotCreateOutput;
}

// The dump's record beside the input: checked against the bytes the run reads or writes, or,
// with -record, written beside the output, where neither it nor one beside the input may be
// there yet. A record that is there but cannot be read, or is spelled two ways, stops the run
// before anything is created. Returns the exit status; 0 to go on.
int takeRecord(const OpenedInput& input, const Options& options, ConversionRequest* request) {
  const std::string& inputPath = input.paths.front();
  InputRecord found;
  if (!takeInputRecord(inputPath, input.partSet, !options.record, &found)) return kExitConversionFailed;
  if (options.record) {
    // -record writes a new record: one already beside the input or the output is a name taken.
    request->newRecordPath = outputStem(inputPath, input.partSet, options.outputFolder) + ".txt";
    request->dumpName = inputPath.substr(fileNameStart(inputPath));
    for (const std::string& path : {found.path, spelledInFolder(request->newRecordPath)}) {
      if (int status = refuseClashingOutputs(singleOutputPlan(path))) return status;
    }
    return kExitSuccess;
  }
  // Where nothing lies under the record's name, the run is exactly the one without records.
  if (found.reading == RecordReading::parsed) {
    request->recordPath = found.path;
    request->record = found.record;
  } else if (found.reading == RecordReading::unparsable) {
    request->ignoredRecordPath = found.path;
  }
  return kExitSuccess;
}

// What a second stop signal removes: each output under its temporary name and under its own
// name, each only while it leads to the file this run created, and under a fresh name of the
// run's own, made here (ownNames holds them for as long as the targets are armed).
std::vector<RemovalTarget> removalTargetsOf(const ConversionRequest& request, std::vector<std::string>* ownNames) {
  std::vector<RemovalTarget> targets;
  for (const CreatedOutput& output : request.output.outputs) {
    if (output.unfinished.temporaryName) targets.push_back({output.unfinished.workingPath.c_str(), output.identity});
    targets.push_back({output.path.c_str(), output.identity});
  }
  ownNames->clear();
  ownNames->reserve(targets.size());  // never moved once the targets point into it
  for (RemovalTarget& target : targets) {
    ownNames->push_back(temporaryNameFor(folderOf(target.path) + "tarnwick", static_cast<std::uint32_t>(randomSeed())));
    target.ownName = ownNames->back().c_str();
  }
  return targets;
}

void printPaths(const char* heading, const std::vector<std::string>& paths) {
  printMessage("%s\n", heading);
  for (const std::string& path : paths) printMessage("%s\n", path.c_str());
}

// Refusals that need the input opened. Returns the exit status; 0 to go on.
int refuseOptionsForInput(const OpenedInput& input, const Options& options) {
  if (options.split && !input.image->isCompressed) {
    printMessage("The option -split applies only when expanding a .qpk image.\n");
    return kExitBadArguments;
  }
  if (options.split && !splitReadsBack(input.image->logicalSize)) {
    printMessage("The option -split cannot split an image of %lld bytes: its parts would not read back as one image.\n",
                 static_cast<long long>(input.image->logicalSize));
    return kExitBadArguments;
  }
  if (options.record && input.image->isCompressed) {
    printMessage("The option -record applies only when compressing a raw image.\n");
    return kExitBadArguments;
  }
  return kExitSuccess;
}

// A conversion: plan the outputs, take the record, create the outputs unfinished, run.
int convertInput(const OpenedInput& input, const Options& options, ConversionRequest& request) {
  printMessage(input.image->isCompressed ? "Mode: Decompress\n" : "Mode: Compress\n");
  OutputPlan plan = planOutputs(input, options);
  if (input.image->isCompressed && !rawOutputReadsBack(plan.paths.front(), input.image->logicalSize)) {
    printMessage("The image cannot be expanded to \"%s\": a file of that name and size reads as a part set cut short.\n",
                 plan.paths.front().c_str());
    return kExitBadArguments;
  }
  if (int status = refuseClashingOutputs(plan)) return status;
  if (int status = takeRecord(input, options, &request)) return status;

  // From here on a signal must not leave a half-written output behind.
  installStopHandlers();
  if (int status = createAllOutputs(plan, &request)) return status;
  printPaths("Input:", input.paths);
  printPaths("Output:", plan.paths);
  // Armed only now that the files are known to be this run's own.
  std::vector<std::string> ownNames;
  std::vector<RemovalTarget> targets = removalTargetsOf(request, &ownNames);
  armOutputRemoval(targets.data(), targets.size());
  request.inputPaths = input.paths;
  request.inputAsOpened = input.asOpened;
  request.skipVerification = options.skipVerification;
  if (options.split) request.partSize = kDumperPartSize;
  return runConversion(request, input.image.get());
}

// The run on its checked command line, up to its exit status: open the input, then inform,
// hash or convert. request holds the outputs once they exist.
int runTool(const char* inputPath, const Options& options, ConversionRequest& request) {
  if (outputFolderGiven(options) && !isFolder(options.outputFolder)) {
    printMessage("Output folder \"%s\" is not an existing folder.\n", options.outputFolder);
    return kExitCannotCreateOutput;
  }
  OpenedInput input;
  if (!openInput(inputPath, &input)) return kExitCannotOpenInput;
  if (int status = refuseOptionsForInput(input, options)) return status;
  if (options.info) return runInfo(input.paths, input.image.get(), input.partSet, options.json);
  if (options.hash) {
    if (!options.json) {
      printMessage("Mode: Hash\n");
      printPaths("Input:", input.paths);
    }
    return runHashing(inputPath, input.image.get(), input.partSet, options.json);
  }
  return convertInput(input, options, request);
}

// Memory that cannot be had, or any other exception a library throws, fails the run like any
// other fault: the outputs go, and the run says so in its own words, instead of ending in
// std::terminate with the output left.
int endForException(ConversionRequest& request, bool hashing, const char* reason) {
  for (CreatedOutput& output : request.output.outputs) closeFile(&output.file);
  closeProgressLine();
  printMessage(hashing ? "Hashing failed: %s\n" : "Conversion failed: %s\n", reason);
  discardOutputs(request);
  return kExitConversionFailed;
}

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
  // A run ended at once, by a stop its workers do not heed, still ends its lines.
  setFinalWords([] {
    closeProgressLine();
    flushMessages();
  });
  if (argc < 2) {
    for (const char* line : kUsageLines) printMessage("%s\n", line);
    return kExitSuccess;
  }
  // Parsed before anything is allocated, so a hash run that finds no memory says so as one.
  Options options;
  if (int status = parseOptions(argc, argv, &options)) return status;
  const char* inputPath = argv[1];
  if (inputPath[0] == '-') {
    printMessage("Invalid input file\n");
    return kExitBadArguments;
  }
  if (int status = refuseConflictingOptions(options)) return status;
  ConversionRequest request;
  try {
    return runTool(inputPath, options, request);
  } catch (const std::bad_alloc&) {
    return endForException(request, options.hash, "not enough memory");
  } catch (const std::exception& exception) {
    return endForException(request, options.hash, exception.what());
  }
}

}  // namespace tarnwick
