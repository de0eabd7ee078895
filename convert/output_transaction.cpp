/*
 * Moves a run's outputs through one shared OutputTransaction, whose ended flag decides whether
 * clean-up still has work. A failed creation, a complete naming or a discard sets it, and the
 * destructor then removes nothing.
 */
#include "convert/output_transaction.h"

namespace tarnwick {

OutputsBegun beginOutputs(OutputTransaction* transaction, const OutputPlan& plan, RemovalReport report) {
  transaction->plan = plan;
  OutputsBegun outcome;
  outcome.clash = findOutputClash(plan);
  if (outcome.clash.kind != OutputClash::Kind::none) return outcome;
  outcome.systemError = createOutputs(plan.paths, &transaction->outputs);
  // Discarding here lets report hear the removals; the destructor would pass null.
  if (outcome.systemError != 0) discardOutputs(transaction, report);
  return outcome;
}

std::vector<PlatformFile> outputFilesOf(const OutputTransaction& transaction) {
  std::vector<PlatformFile> files;
  files.reserve(transaction.outputs.size());
  for (const CreatedOutput& output : transaction.outputs) files.push_back(output.file);
  return files;
}

OutputsNamed nameOutputs(OutputTransaction* transaction) {
  OutputsNamed outcome;
  // Only a part set is checked again before naming; other plans go straight to it.
  if (transaction->plan.partSet) {
    outcome.clash = findOutputClash(transaction->plan);
    if (outcome.clash.kind != OutputClash::Kind::none) return outcome;
  }
  outcome.naming = nameOutputs(&transaction->outputs);
  // The parts are named by path one after another: what was made beside them meanwhile is
  // found now, and the run's parts then go again.
  if (succeeded(outcome.naming)) outcome.clash = findClashOfNamedSet(transaction->plan);
  // A clash found after successful naming leaves ended false, so a later discard still covers
  // outputs that already have their names.
  transaction->ended = named(outcome);
  return outcome;
}

void discardOutputs(OutputTransaction* transaction, RemovalReport report) {
  if (transaction->ended) return;
  discardCreatedOutputs(&transaction->outputs, report);
  transaction->ended = true;
}

}  // namespace tarnwick
