#ifndef CLI_BATCH_OUTPUTS_H
#define CLI_BATCH_OUTPUTS_H

// Where each input of a batch is written, and which inputs must not be
// written because their output would destroy something.

#include <string>
#include <vector>

namespace cli {

// DIR/<the input's file name>; with `format` (an extension without its dot)
// the file name's extension replaced by it, or added where it has none.
std::string batch_output_path(const std::string &dir, const std::string &input,
                              const std::string &format);

struct batch_job {
  std::string input;
  std::string output;
  // Why the input is not processed; empty when it is.
  std::string refusal;
};

// One job per input, in order. Refused, with the reason: an input whose
// output an earlier input already has (two inputs of the same name from
// different directories, one input given twice, or two output names that
// are one file: a link in DIR to another output, a hard link), so that
// neither silently replaces the other; and an input whose output is an existing
// file that is one of the inputs (itself included), which the batch would
// otherwise overwrite, perhaps before reading it.
// With `subdirs` (one per input), input i goes to DIR/subdirs[i] instead.
std::vector<batch_job> plan_batch(const std::vector<std::string> &inputs, const std::string &dir,
                                  const std::string &format,
                                  const std::vector<std::string> &subdirs = {});

}  // namespace cli

#endif
