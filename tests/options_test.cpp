// The options table: every option by its name in any letter case, what it sets, the value it
// takes, and each pair that cannot go together refused in the table's words.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/test_support.h"

namespace tarnwick::testing {
namespace {

// Passes made-up command lines through parseOptions and then refuseConflictingOptions, in this
// process, without converting an image. parse builds the argument array and returns the options,
// the status and the captured text together in a Parsed. One test reads the fields that accepted
// options set; the other walks a list of refused ones, comparing status and text without telling
// which of the two steps refused.
struct Parsed {
  Options options;
  int status = 0;
  std::string printed;
};

// Options keeps pointers into the arguments, as into argv: options must outlive the result.
Parsed parse(const std::vector<std::string>& options) {
  // The array is gone once parse returns, but the strings its pointers lead to belong to the
  // caller.
  std::vector<const char*> argv = {"tarnwick", "game.wud"};
  for (const std::string& option : options) argv.push_back(option.c_str());
  Parsed parsed;
  parsed.printed = captureOutput([&] {
    parsed.status = parseOptions(static_cast<int>(argv.size()), argv.data(), &parsed.options);
    // Runs only after a clean parse, so a parsing failure keeps its own status and message.
    if (parsed.status == 0) parsed.status = refuseConflictingOptions(parsed.options);
  });
  return parsed;
}

TEST(Options, EachSetsWhatItNamesInAnyLetterCase) {
  // A named vector, not a temporary: outputFolder is read after parse returns and points to the
  // "disk" held here.
  const std::vector<std::string> split = {"-NoVerify", "-SPLIT", "-out", "disk"};
  Parsed parsed = parse(split);
  EXPECT_EQ(0, parsed.status) << parsed.printed;
  EXPECT_TRUE(parsed.options.skipVerification);
  EXPECT_TRUE(parsed.options.split);
  EXPECT_FALSE(parsed.options.hash || parsed.options.info || parsed.options.json || parsed.options.record);
  EXPECT_STREQ("disk", parsed.options.outputFolder);
  EXPECT_TRUE(outputFolderGiven(parsed.options));

  const std::vector<std::string> hash = {"-hash", "-json"};
  parsed = parse(hash);
  EXPECT_EQ(0, parsed.status) << parsed.printed;
  EXPECT_TRUE(parsed.options.hash && parsed.options.json);
  EXPECT_FALSE(outputFolderGiven(parsed.options));
}

TEST(Options, RefusalsAreWordedByTheTable) {
  struct Refusal {
    std::vector<std::string> options;
    std::string printed;
  };
  // The words follow the table, not the command line: "-split", "-hash" is refused as "-hash and
  // -split", and a repeated "-OUT" as "-out".
  const std::vector<Refusal> refusals = {
      {{"-x"}, "Unknown option: -x\n"},
      {{"-out"}, "The option -out needs the folder after it.\n"},
      {{"-out", ""}, "The option -out needs the folder after it.\n"},
      {{"-split", "-hash"}, "The options -hash and -split cannot be used together.\n"},
      {{"-hash", "-info"}, "The options -info and -hash cannot be used together.\n"},
      {{"-info", "-split"}, "The options -info and -split cannot be used together.\n"},
      {{"-out", "disk", "-info"}, "The options -info and -out cannot be used together.\n"},
      {{"-hash", "-out", "disk"}, "The options -hash and -out cannot be used together.\n"},
      {{"-record", "-info"}, "The options -info and -record cannot be used together.\n"},
      {{"-hash", "-record"}, "The options -hash and -record cannot be used together.\n"},
      {{"-json"}, "The option -json applies only with -info or -hash.\n"},
      {{"-out", "a", "-OUT", "b"}, "The option -out can be given only once.\n"},
      {{"-out", "a", "-out", "a"}, "The option -out can be given only once.\n"},
  };
  for (const Refusal& refusal : refusals) {
    Parsed parsed = parse(refusal.options);
    EXPECT_EQ(-1, parsed.status) << refusal.printed;
    // Compares the whole text, so a second message would fail too.
    EXPECT_EQ(refusal.printed, parsed.printed);
  }
}

}  // namespace
}  // namespace tarnwick::testing
