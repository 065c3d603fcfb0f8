#ifndef CURVETOOL_COMMANDS_H
#define CURVETOOL_COMMANDS_H

// The subcommands of curvetool. Each takes the arguments after its name and
// returns the exit status: 0 done, 1 failed, 2 usage error.

#include <string>
#include <vector>

namespace curvetool {

typedef std::vector<std::string> arg_list;

// show_plot.cpp: looking at curve files.
int run_show(const arg_list &args);
int run_plot(const arg_list &args);

// edit.cpp: new curve files from old ones.
int run_mult(const arg_list &args);
int run_scale(const arg_list &args);
int run_fit(const arg_list &args);
int run_flip(const arg_list &args);
int run_resample(const arg_list &args);

// film_report.cpp: a curve directory as the film process sees it.
int run_check(const arg_list &args);
int run_explain(const arg_list &args);

}  // namespace curvetool

#endif
