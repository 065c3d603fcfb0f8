#ifndef CURVETOOL_ARGS_H
#define CURVETOOL_ARGS_H

// The arguments of one subcommand: options (long, with an optional one-letter
// form; "--name=value" or "--name value"), flags and positional arguments,
// "--" ending the options.

#include <map>
#include <string>
#include <vector>

namespace curvetool {

struct option_rule {
  const char *name;  // long name without the dashes, e.g. "output"
  char letter;       // one-letter form, or 0
  bool takes_value;
};

struct parsed_args {
  std::vector<std::string> positional;
  // Every value given for an option, in order; a flag given has an empty
  // value list entry per use.
  std::map<std::string, std::vector<std::string>> options;

  bool has(const std::string &name) const { return options.count(name) != 0; }
  // The last value given for the option, or `fallback`.
  std::string value(const std::string &name, const std::string &fallback = "") const;
};

// Parses `args` of subcommand `command` against `rules`. An unknown option
// or one that lacks its value is a usage error: message printed, status 2
// in *status, false returned. -h or --help prints the help instead (false,
// status 0).
bool parse_args(const std::string &command, const std::vector<std::string> &args,
                const std::vector<option_rule> &rules, parsed_args &out, int *status);

// A finite decimal number, the whole text of `text`.
bool parse_number(const std::string &text, double &value);

// `what` of `command` as a number; otherwise a usage error (status 2).
bool number_arg(const std::string &command, const std::string &what, const std::string &text,
                double &value, int *status);

}  // namespace curvetool

#endif
