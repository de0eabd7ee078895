// What a conversion will create, decided and checked before anything is: the name of every
// output, none of them taken, and for a part set no file beside it that would join the set.
// The tool and the C interface plan their outputs here, then create, name and remove them
// through created_outputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

struct OutputPlan {
  std::vector<std::string> paths;  // one file, or the parts of a set in order
  bool partSet = false;            // paths are the parts of one set, the first "..._part1.wud"
};

OutputPlan singleOutputPlan(const std::string& path);

// The plan of one raw image's file. A name that reads as the first part of a set
// ("..._part1.wud") is planned as a set of one part: a part 2 beside it would join it when it
// is read, so it is a clash as for -split.
OutputPlan rawOutputPlan(const std::string& path);

// Whether a raw file at path of logicalSize bytes reads back as the image: not when it is
// named as a set's first part and is exactly one part long, which the reader takes for a set
// cut short after its first part.
bool rawOutputReadsBack(const std::string& path, std::int64_t logicalSize);

// The partCount parts of a set whose first part is firstPartPath, each spelled like it.
OutputPlan partSetPlan(const std::string& firstPartPath, std::int64_t partCount);

// The parts an image of logicalSize bytes takes when split as the dumper splits it.
OutputPlan splitPlan(const std::string& firstPartPath, std::int64_t logicalSize);

// Whether those parts read back as the image: not when the image is shorter than a header, nor
// when its last part would be a whole part, as a set cut short after it looks.
bool splitReadsBack(std::int64_t logicalSize);

// Why a plan cannot go ahead: a name is taken, or (for a part set) a part after the last lies
// beside it and would make another disc of the set. A part set's names are looked for in any
// letter case, as FAT32 and Windows hold one file for them all. Asked when the run starts and
// again just before the outputs get their names.
struct OutputClash {
  enum class Kind { none, nameTaken, wouldJoinSet };
  Kind kind = Kind::none;
  std::string path;  // the name taken, or the file that would join
};

OutputClash findOutputClash(const OutputPlan& plan);

// The same question of a part set once every part has its name, as the reader will ask it:
// another spelling of one of its parts (where the file system tells letter case apart), or a
// part after the last, made after the check before naming, makes the set one the tool refuses
// or another disc. The planned names themselves are the set's.
OutputClash findClashOfNamedSet(const OutputPlan& plan);

}  // namespace tarnwick
