// One run's outputs from the plan to their names, all or nothing: the plan's names are
// checked, every output is created without its name, the caller writes and commits them, the
// plan is checked again and the outputs get their names; on any failure, or when the
// transaction ends unnamed, the outputs go again. The tool, the C interface and the record
// file all go through these steps; each words the outcome itself.
#pragma once

#include <vector>

#include "convert/created_outputs.h"
#include "convert/output_plan.h"
#include "image/job_result.h"
#include "platform/file.h"

namespace tarnwick {

struct OutputTransaction {
  OutputPlan plan;
  std::vector<CreatedOutput> outputs;  // in the plan's order, once begun
  bool ended = false;  // named or discarded: nothing is left to remove

  OutputTransaction() = default;
  OutputTransaction(const OutputTransaction&) = delete;
  OutputTransaction& operator=(const OutputTransaction&) = delete;
  // Whatever ends a transaction unnamed (a failure, an exception) removes its outputs.
  ~OutputTransaction() {
    if (!ended) discardCreatedOutputs(&outputs, nullptr);
  }
};

// Why a transaction did not begin: a clash (nothing was created), or the system's error of the
// first output that could not be created (those created before it are removed again, report
// hearing of each removal).
struct OutputsBegun {
  OutputClash clash;
  int systemError = 0;
};
inline bool begun(const OutputsBegun& outcome) {
  return outcome.clash.kind == OutputClash::Kind::none && outcome.systemError == 0;
}
OutputsBegun beginOutputs(OutputTransaction* transaction, const OutputPlan& plan, RemovalReport report = nullptr);

// The outputs' open files, in order, for the converter.
std::vector<PlatformFile> outputFilesOf(const OutputTransaction& transaction);

// Why the outputs did not get their names: a part set's clash that appeared while the run
// worked (a part in another letter case, or one after the last, would make the set one the
// tool refuses, or another disc), or the naming's own failure (see nameOutputs). Nothing is
// removed here: the caller words the failure, then discards.
struct OutputsNamed {
  OutputClash clash;
  JobResult naming;
};
inline bool named(const OutputsNamed& outcome) {
  return outcome.clash.kind == OutputClash::Kind::none && succeeded(outcome.naming);
}
// The outputs are written, synced and closed (by the commit): checks the plan again and names them.
OutputsNamed nameOutputs(OutputTransaction* transaction);

// Closes what is still open and removes every output, each only while its name still leads
// to the file this run created; report, when not null, hears each removal. The outputs stay
// listed (a stop's clean-up may still be pointing at their names), and are removed once only.
void discardOutputs(OutputTransaction* transaction, RemovalReport report);

}  // namespace tarnwick
