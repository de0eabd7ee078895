// The tool's sentences that more than one step of a run says, each written once: a name that
// is taken, a file that cannot be read, an output that could not be removed, a record's
// verdict, why a conversion failed.
#pragma once

#include <string>

#include "convert/created_outputs.h"
#include "convert/output_plan.h"
#include "image/job_result.h"

namespace tarnwick {

// "Output file "<path>" already exists."
void sayOutputExists(const std::string& path);

// Says why the outputs cannot be made, if a clash stops them; false when none does.
bool sayOutputClash(const OutputClash& clash);

// "Unable to read "<path>": <reason>"
void sayUnreadable(const std::string& path, int systemError);

// "Records "<a>" and "<b>" are the same record spelled two ways."
void sayRecordSpelledTwice(const std::string& path, const std::string& otherPath);

// Nothing for a removed output; else that it was moved or replaced, or why it stays.
void sayRemoval(const CreatedOutput& output, const JobResult& removal);

// The record's verdict on the hashes: they match, or which of them differ (and, when the run
// wrote an output, that it is kept).
void sayHashesMatch(const std::string& recordPath);
void sayHashesDiffer(const std::string& recordPath, const std::string& differing, const std::string* keptOutput);

// A job's fault in a few words with the system's reason, e.g.
// "cannot write the output: No space left on device".
std::string describeFault(const JobResult& result);

}  // namespace tarnwick
