// Argument parsing shared by the subcommands.
#include "args.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "usage.h"

namespace curvetool {

// The fallback stands in for an option not given; "--title=" stores an empty string, which is
// returned as it is.
std::string parsed_args::value(const std::string &name, const std::string &fallback) const {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return fallback;
  return it->second.back();
}

namespace {

const option_rule *find_long(const std::vector<option_rule> &rules, const std::string &name) {
  for (const option_rule &o : rules)
    if (name == o.name) return &o;
  return nullptr;
}

const option_rule *find_letter(const std::vector<option_rule> &rules, char letter) {
  for (const option_rule &o : rules)
    if (o.letter != 0 && o.letter == letter) return &o;
  return nullptr;
}

}  // namespace

// Entries are appended to `out`, and those made before an error stay there; *status is left
// untouched on success, so the caller's value stands.
bool parse_args(const std::string &command, const std::vector<std::string> &args,
                const std::vector<option_rule> &rules, parsed_args &out, int *status) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "-h" || a == "--help") {
      *status = print_curvetool_help();
      return false;
    }
    if (a == "--") {
      out.positional.insert(out.positional.end(), args.begin() + static_cast<long>(i) + 1,
                            args.end());
      break;
    }
    // "-" alone is a file name (standard output or input).
    if (a.size() < 2 || a[0] != '-' ||
        (a[1] != '-' && (std::isdigit(static_cast<unsigned char>(a[1])) || a[1] == '.'))) {
      // Negative numbers such as -5 or -.5 land here too, so a rule whose letter is a digit could
      // not match.
      out.positional.push_back(a);
      continue;
    }
    const option_rule *o = nullptr;
    std::string value;
    bool inline_value = false;
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      // For "--step=10" the '=' is at 6, so the 4 characters from 2 on give "step".
      o = find_long(rules, a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        inline_value = true;
      }
    } else if (a.size() == 2) {
      o = find_letter(rules, a[1]);
    } else if ((o = find_letter(rules, a[1])) && o->takes_value) {
      // The value follows its letter directly: "-oout.svg" gives "out.svg", while "-o=x" would
      // give "=x".
      value = a.substr(2);
      inline_value = true;
    } else {
      // Flags cannot be bundled: with anything after a flag's letter, the whole word counts as
      // unknown.
      o = nullptr;
    }
    if (!o) {
      *status = usage_error("%s: unknown option '%s'", command.c_str(), a.c_str());
      return false;
    }
    if (!o->takes_value) {
      if (inline_value) {
        *status = usage_error("%s: option '--%s' takes no value", command.c_str(), o->name);
        return false;
      }
      out.options[o->name].push_back("");
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *status = usage_error("%s: option '%s' needs a value", command.c_str(), a.c_str());
        return false;
      }
      // The next argument is taken whatever it looks like, so "--from -5" and "-o -" work; ++i
      // keeps the loop from parsing it again.
      value = args[++i];
    }
    out.options[o->name].push_back(value);
  }
  return true;
}

bool parse_number(const std::string &text, double &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so "10nm" fails the end test; "inf", "nan"
  // and an overflow such as 1e999 fail the other.
  return end == text.c_str() + text.size() && std::isfinite(value);
}

bool number_arg(const std::string &command, const std::string &what, const std::string &text,
                double &value, int *status) {
  if (parse_number(text, value)) return true;
  *status = usage_error("%s: %s '%s' is not a number", command.c_str(), what.c_str(), text.c_str());
  return false;
}

}  // namespace curvetool
