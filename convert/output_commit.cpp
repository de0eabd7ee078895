#include "convert/output_commit.h"

#include <exception>

#include "platform/worker_signals.h"

namespace tarnwick {
namespace {

JobResult writeFault(int error) { return JobResult{Fault::writeOutput, error}; }

JobResult commitFiles(const OutputCommit& commit) {
  for (std::size_t i = 0; i < commit.fileCount; ++i) {
    if (int error = syncFile(commit.files[i])) return writeFault(error);
  }
  if (!commit.writesHeader) return {};
  // A file about to be deleted gets no header.
  if (stopAsked(commit.stop)) return JobResult{Fault::interrupted, 0};
  if (int error = writeFileAt(commit.files[0], commit.header, kHeaderSize, 0)) return writeFault(error);
  if (int error = syncFile(commit.files[0])) return writeFault(error);
  return {};
}

void commitOnThread(OutputCommit* commit) {
  keepSignalsFromThisWorker();
  commit->result = commitFiles(*commit);
}

}  // namespace

OutputCommit::~OutputCommit() {
  if (worker.joinable()) worker.join();
}

void startOutputCommit(OutputCommit* commit) {
  try {
    commit->worker = std::thread(commitOnThread, commit);
  } catch (const std::exception&) {  // no thread, or no memory for one
    // No thread to be had: finishOutputCommit commits in the caller.
  }
}

JobResult finishOutputCommit(OutputCommit* commit) {
  if (commit->worker.joinable()) {
    commit->worker.join();
  } else {
    commit->result = commitFiles(*commit);
  }
  return closeConvertedOutputs(commit->files, commit->fileCount, commit->result);
}

}  // namespace tarnwick
