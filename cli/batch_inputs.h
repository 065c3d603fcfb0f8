#ifndef CLI_BATCH_INPUTS_H
#define CLI_BATCH_INPUTS_H

// The images of a batch from its arguments: files as given, and with
// -r/--recursive the files found in the directories given, each with the place
// under DIR its output goes, so that DIR holds the same tree.

#include <string>
#include <vector>

namespace cli {

struct batch_input {
  std::string path;     // the file to read
  std::string subdir;   // under DIR, where its output goes ("a/b"; "" for DIR itself)
  std::string refusal;  // why it is not processed; empty when it is
};

// One entry per argument that is not a directory, in order. A directory
// is refused without `recursive`; with it, it is walked in name order and
// gives its files (symbolic links to files too), their outputs under
// DIR/<the directory's name>/... ("." and ".." give the tree straight under
// DIR). Not walked: names that begin with a dot, symbolic links to
// directories, and `output_dir` where it lies inside a directory given
// (`output_dir` given itself is refused). A directory that cannot be read is
// an entry with the reason.
std::vector<batch_input> batch_inputs(const std::vector<std::string> &args, bool recursive,
                                      const std::string &output_dir);

// Makes DIR/subdir, directory by directory. Each directory below DIR must be a real
// directory, not a symbolic link (the output tree is written where it is
// shown). False with the reason in `why`.
bool make_output_subdir(const std::string &dir, const std::string &subdir, std::string &why);

}  // namespace cli

#endif
