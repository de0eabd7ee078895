#include "app/options.h"

#include "app/exit_status.h"
#include "image/ascii_case.h"
#include "platform/tool/console.h"

namespace tarnwick {
namespace {

struct OptionRow {
  const char* name;
  bool Options::*flag;           // what a switch sets; null for an option with a value
  const char* Options::*value;   // what an option with a value sets; null for a switch
  const char* valueWord;         // what that value is, for the message when it is missing
};

constexpr OptionRow kOptionTable[] = {
    {"-noverify", &Options::skipVerification, nullptr, nullptr},
    {"-hash", &Options::hash, nullptr, nullptr},
    {"-split", &Options::split, nullptr, nullptr},
    {"-info", &Options::info, nullptr, nullptr},
    {"-json", &Options::json, nullptr, nullptr},
    {"-out", nullptr, &Options::outputFolder, "folder"},
    {"-record", &Options::record, nullptr, nullptr},
};

// Each row: two options that cannot be used together, named in this order when both are given.
constexpr const char* kConflicts[][2] = {
    {"-hash", "-split"}, {"-info", "-hash"}, {"-info", "-split"}, {"-info", "-out"},
    {"-hash", "-out"},   {"-info", "-record"}, {"-hash", "-record"},
};

const OptionRow* findOption(const char* argument) {
  for (const OptionRow& row : kOptionTable) {
    if (equalsIgnoringAsciiCase(argument, row.name)) return &row;
  }
  return nullptr;
}

// A switch given, or an option with a value that is not empty.
bool given(const Options& options, const char* name) {
  const OptionRow* row = findOption(name);
  return row->flag != nullptr ? options.*(row->flag) : (options.*(row->value))[0] != '\0';
}

}  // namespace

int parseOptions(int argc, const char* const* argv, Options* options) {
  for (int i = 2; i < argc; ++i) {
    const OptionRow* row = findOption(argv[i]);
    if (row == nullptr) {
      printMessage("Unknown option: %s\n", argv[i]);
      return kExitBadArguments;
    }
    if (row->flag != nullptr) {
      options->*(row->flag) = true;
      continue;
    }
    // An empty value (a script's unset variable) is no value: "-out ''" must not mean beside
    // the input.
    if (i + 1 == argc || argv[i + 1][0] == '\0') {
      printMessage("The option %s needs the %s after it.\n", row->name, row->valueWord);
      return kExitBadArguments;
    }
    // A second value would silently win over the first: which folder was meant is unclear.
    if ((options->*(row->value))[0] != '\0') {
      printMessage("The option %s can be given only once.\n", row->name);
      return kExitBadArguments;
    }
    options->*(row->value) = argv[++i];
  }
  return kExitSuccess;
}

int refuseConflictingOptions(const Options& options) {
  for (const auto& [first, second] : kConflicts) {
    if (given(options, first) && given(options, second)) {
      printMessage("The options %s and %s cannot be used together.\n", first, second);
      return kExitBadArguments;
    }
  }
  if (options.json && !options.info && !options.hash) {
    printMessage("The option -json applies only with -info or -hash.\n");
    return kExitBadArguments;
  }
  return kExitSuccess;
}

}  // namespace tarnwick
