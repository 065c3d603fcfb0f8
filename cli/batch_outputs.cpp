// Output names of a batch and the clashes between them.
#include "batch_outputs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <utility>

namespace cli {

namespace {

std::string file_name_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With format "png", "a.tar.gz" gives "a.tar.png" and ".hidden" gives ".hidden.png".
std::string with_extension(const std::string &name, const std::string &format) {
  size_t dot = name.rfind('.');
  // A leading dot (".hidden") starts the name, not an extension.
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return stem + "." + format;
}

using file_id = std::pair<dev_t, ino_t>;

// stat follows links, so a link and its target get the same id. False, with `id` untouched, when
// nothing can be examined there.
bool identify(const std::string &path, file_id &id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  id = {st.st_dev, st.st_ino};
  return true;
}

// What an output name leads to: the file it resolves to when one exists
// (through links, other names of a directory, hard links), else the name
// in its directory as the system resolves that directory.
std::string output_key(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // The file doesn't exist yet, so its directory stands in for it: "out/a.png" and "./out/a.png"
  // get one key. The words in front keep the three kinds of key from matching each other.
  size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // realpath allocates the result when given no buffer, hence the free.
  if (char *real = realpath(dir.c_str(), nullptr)) {
    std::string key = std::string("name ") + real + "/" + base;
    free(real);
    return key;
  }
  return "path " + path;
}

}  // namespace

std::string batch_output_path(const std::string &dir, const std::string &input,
                              const std::string &format) {
  std::string name = file_name_of(input);
  if (!format.empty()) name = with_extension(name, format);
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::vector<batch_job> plan_batch(const std::vector<std::string> &inputs, const std::string &dir,
                                  const std::string &format,
                                  const std::vector<std::string> &subdirs) {
  // emplace keeps the first name of a file given twice. Inputs that don't exist are left out, as
  // no output can overwrite them.
  std::map<file_id, std::string> input_files;
  for (const std::string &in : inputs) {
    file_id id;
    if (identify(in, id)) input_files.emplace(id, in);
  }
  std::vector<batch_job> jobs;
  // By output_key: the first job writing there.
  std::map<std::string, batch_job> first_with_output;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string &in = inputs[i];
    // Inputs beyond the end of `subdirs` go to `dir` itself.
    const std::string &sub = i < subdirs.size() ? subdirs[i] : std::string();
    const std::string out_dir =
        sub.empty() ? dir : (dir.empty() || dir.back() == '/' ? dir : dir + "/") + sub;
    batch_job job{in, batch_output_path(out_dir, in, format), ""};
    file_id id;
    // For a/x.jpg and b/x.jpg into "out", both outputs are out/x.jpg: the first finds no entry and
    // is kept, the second finds the first and is refused.
    auto earlier = first_with_output.find(output_key(job.output));
    if (earlier != first_with_output.end()) {
      const batch_job &first = earlier->second;
      job.refusal = "its output " + job.output +
                    (first.output == job.output
                         ? " is also the output of "
                         : " is the same file as " + first.output + ", the output of ") +
                    first.input;
    } else if (identify(job.output, id) && input_files.count(id)) {
      // Reached only when identify has filled `id` and the map holds it, so the lookup adds no
      // entry.
      const std::string &other = input_files[id];
      job.refusal = "its output " + job.output +
                    (other == in ? " is the input itself" : " is the input " + other);
    }
    // A job refused for overwriting an input is recorded too, so a later input with the same
    // output is refused as well. A duplicate isn't recorded: the first job keeps the key.
    if (earlier == first_with_output.end()) first_with_output.emplace(output_key(job.output), job);
    jobs.push_back(job);
  }
  return jobs;
}

}  // namespace cli
