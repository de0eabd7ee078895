/*
 * Turns the reports of compression, expansion, hashing and comparison into console text. Each job
 * gets a ProgressListener made of a print callback, a context pointer and the tool's stop value;
 * the callbacks return true whatever they print, and stopping is left to that stop value. Three of
 * the callbacks keep no state and get a null context. The comparison needs some:
 * compareWithMessages owns a ComparisonMessages, printComparison sets it during the job, and
 * printFinding reads it afterwards to finish the progress line.
 */
#include "app/job_messages.h"

#include <cstring>

#include "platform/tool/console.h"
#include "platform/tool/stop_request.h"

namespace tarnwick {

JobStop toolStop() { return JobStop{stopRequestFlag()}; }

namespace {

bool printCompression(void*, const ProgressReport& report) {
  switch (report.stage) {
    case ProgressStage::started:
      printMessage("Compressing %u sectors...\n", report.blocks);
      break;
    // With 1000 bytes read and 400 written the ratio is 1000 * 10 / 400 = 25, shown as "1:2.5".
    // The division relies on at least one byte having been written by the time of an advanced
    // report.
    case ProgressStage::advanced: {
      // Input bytes per output byte so far, in tenths.
      auto ratio = static_cast<int>(static_cast<std::uint64_t>(report.bytesDone) * 10 /
                                    static_cast<std::uint64_t>(report.bytesWritten));
      // The carriage returns bring the cursor back to the first column, so each report overwrites
      // the one before. The trailing spaces cover the last characters of a longer line, as when
      // the ratio drops from 10.0 to 9.9. A permille of 423 reads "42.3%".
      printMessage("\r%d.%d%% Compression ratio: 1:%d.%d    \r", report.permille / 10, report.permille % 10,
                   ratio / 10, ratio % 10);
      break;
    }
    case ProgressStage::finished:
      // Written over the last progress line, and as long as "100.0% ", so after a report of 1000
      // permille the ratio to its right stays visible. The newline then ends the line for good.
      printMessage("100%%   \n");
      break;
    case ProgressStage::bytesStarted:
      break;
  }
  return true;
}

// Expansion and hashing show a plain percentage.
bool printPercentage(const ProgressReport& report) {
  if (report.stage == ProgressStage::advanced) {
    printMessage("\r%d.%d%%   \r", report.permille / 10, report.permille % 10);
  } else if (report.stage == ProgressStage::finished) {
    printMessage("100%%   \n");
  }
  return true;
}

// Adds the heading and leaves the percentage to printPercentage, which ignores the started stage.
bool printExpansion(void*, const ProgressReport& report) {
  if (report.stage == ProgressStage::started) printMessage("Decompressing...\n");
  return printPercentage(report);
}

// Prints no heading, because runHashing writes "Hashing..." itself before it starts the job.
bool printHashing(void*, const ProgressReport& report) { return printPercentage(report); }

// Remembers whether a progress line was begun, which decides whether printFinding has to end one.
struct ComparisonMessages {
  bool bytesStarted = false;
};

bool printComparison(void* context, const ProgressReport& report) {
  switch (report.stage) {
    case ProgressStage::started:
      printMessage("Checking for errors...\n");
      break;
    case ProgressStage::bytesStarted:
      // The context must point to a ComparisonMessages. From here on the console holds a line
      // without a newline, with the cursor at its start.
      static_cast<ComparisonMessages*>(context)->bytesStarted = true;
      printMessage("0%%\r");
      break;
    case ProgressStage::advanced:
      printMessage("%d.%d%%   \r", report.permille / 10, report.permille % 10);
      break;
    // No newline here: printFinding ends the line, once it has written its finding over the
    // percentage.
    case ProgressStage::finished:
      break;
  }
  return true;
}

// Says why the comparison ended as it did; the progress line of the bytes, once begun, is
// ended after what was found in them.
ComparisonOutcome printFinding(const Comparison& comparison, const ComparisonMessages& messages,
                               const char* firstPath, const char* secondPath) {
  // Side 0 is the first image and any other value the second. Path and reason are worked out up
  // front for all findings, though several messages use neither.
  const char* path = comparison.side == 0 ? firstPath : secondPath;
  const char* reason = std::strerror(comparison.systemError);
  switch (comparison.finding) {
    case ComparisonFinding::identical:
    case ComparisonFinding::stopped:
    // Held back until the progress line has been ended below, so that its message gets a line of
    // its own.
    case ComparisonFinding::cannotClose:
      break;
    case ComparisonFinding::notAnImage:
      printMessage("Failed to open \"%s\"\n", path);
      break;
    case ComparisonFinding::cannotOpen:
      printMessage("Unable to verify: cannot open \"%s\": %s\n", path, reason);
      break;
    case ComparisonFinding::sizesDiffer:
      printMessage("WUD data size mismatch\n");
      break;
    case ComparisonFinding::noMemoryForBuffers:
      printMessage("Unable to verify: not enough memory for the comparison buffers\n");
      break;
    case ComparisonFinding::cannotRead:
      printMessage("Unable to verify: cannot read \"%s\": %s\n", path, reason);
      break;
    case ComparisonFinding::readSizesDiffer:
      printMessage("Data read size mismatch\n");
      break;
    case ComparisonFinding::bytesDiffer:
      printMessage("Data mismatch\n");
      break;
    case ComparisonFinding::noMemory:
      // Leaves the progress line to closeProgressLine and returns at once, so the newline below is
      // not printed on top of it.
      closeProgressLine();
      printMessage("Unable to verify: not enough memory\n");
      return comparison.outcome;
  }
  if (messages.bytesStarted) printMessage("\n");
  if (comparison.finding == ComparisonFinding::cannotClose) {
    printMessage("Unable to verify: cannot close \"%s\": %s\n", path, reason);
  }
  return comparison.outcome;
}

}  // namespace

// Every job of the tool stops once a stop signal has come.
ProgressListener compressionMessages() { return ProgressListener{printCompression, nullptr, toolStop()}; }
ProgressListener expansionMessages() { return ProgressListener{printExpansion, nullptr, toolStop()}; }
ProgressListener hashingMessages() { return ProgressListener{printHashing, nullptr, toolStop()}; }

ComparisonOutcome compareWithMessages(const std::vector<std::string>& first, const std::vector<std::string>& second,
                                      ComparisonHooks hooks) {
  ComparisonMessages messages;
  // Replaces any listener the caller put into hooks; the other hooks pass through unchanged. The
  // listener points at the local messages, which live until after printFinding has read them.
  hooks.listener = ProgressListener{printComparison, &messages, toolStop()};
  Comparison comparison = compareImageParts(first, second, hooks);
  // Both lists must hold at least one path, since the first of each names its image.
  return printFinding(comparison, messages, first.front().c_str(), second.front().c_str());
}

}  // namespace tarnwick
