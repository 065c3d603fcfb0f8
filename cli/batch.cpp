// `main [OPTION]... -o DIR image...`: every input through the film process
// into DIR, several at once.
#include "batch.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FailureReport.h"
#include "PixFileIO.h"
#include "available_cpus.h"
#include "batch_inputs.h"
#include "batch_outputs.h"
#include "carried_metadata.h"
#include "colour_managed.h"
#include "film_open.h"
#include "film_run.h"
#include "progress.h"
#include "save_committer.h"
#include "startup.h"
#include "stream_run.h"
#include "thread_budget.h"
#include "usage.h"

namespace cli {

namespace {

// Images from this many pixels on get more than one thread of the engine.
const long long large_image = 1LL << 20;

struct batch_run {
  const three_strip::Film &film;
  const std::vector<batch_job> &jobs;
  int threads;
  std::atomic<size_t> next{0};
  std::atomic<int> active{0};
  thread_budget budget;
  progress_display &progress;
  save_committer &committer;
  const SaveOptions &save;
  const metadata_choice &metadata;
  const colour_setup &colour;
};

void report(const char *verb, const std::string &file, const std::string &reason) {
  std::fprintf(stderr, "Couldn't %s %s: %s\n", verb, file.c_str(), reason.c_str());
}

// The engine's threads for one image: one, or for a large image as many as
// its share of the budget allows.
int borrow_threads(batch_run &run, const TovuPixmap &img) {
  if (static_cast<long long>(img.width) * img.height < large_image) return 0;
  int active = std::max(1, run.active.load());
  int share = (run.threads + active - 1) / active;
  return run.budget.borrow(share - 1);
}

bool process(batch_run &run, const batch_job &job) {
  if (!job.refusal.empty()) {
    report("process", job.input, job.refusal);
    return false;
  }
  TovuPixmap in;
  ImageMetadata meta;
  // The reader says why it failed; that goes on the batch's own line.
  std::string why;
  {
    FailureCapture capture(&why);
    in = load_with_metadata(job.input, run.metadata, meta);
  }
  if (!in.data) {
    report("load", job.input, why.empty() ? "not an image that can be read" : why);
    return false;
  }
  const int borrowed = borrow_threads(run, in);
  long long non_finite = 0;
  std::string failure;
  TovuPixmap out =
      colour_film_image(run.film, in, 1 + borrowed, run.colour, output_depths(job.output),
                        job.input, meta, run.metadata.strip, true, failure, &non_finite);
  note_non_finite(job.input, non_finite);
  run.budget.give_back(borrowed);
  if (!failure.empty()) {
    report("process", job.input, failure);
    return false;
  }
  // Written here; flushed to disk and renamed by a committer.
  StagedSave save;
  run.committer.reserve();
  bool staged = stagePixmapSave(out, job.output.c_str(), save,
                                save_with_metadata(run.save, run.metadata, meta));
  destroyPixmap(out);
  if (!staged) {
    run.committer.cancel();
    std::fprintf(stderr, "Couldn't save %s\n", job.output.c_str());
    return false;
  }
  run.committer.submit(std::move(save));
  return true;
}

// A commit's outcome is the image's.
void count_commit(progress_display &progress, const StagedSave &save, bool saved) {
  if (saved) {
    progress.count_done();
    return;
  }
  std::fprintf(stderr, "Couldn't save %s\n", save.shownName.c_str());
  progress.count_failed();
}

void work(batch_run &run) {
  for (;;) {
    size_t i = run.next.fetch_add(1);
    if (i >= run.jobs.size()) break;
    // A staged save is counted when its commit is done.
    if (!process(run, run.jobs[i])) run.progress.count_failed();
  }
  run.active.fetch_sub(1);
  run.budget.give_back(1);
}

// DIR, made with its parents when missing.
bool make_output_dir(const std::string &dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (std::filesystem::exists(dir, ec)) {
    std::fprintf(stderr, "%s: %s is not a directory\n", program_name(), dir.c_str());
    return false;
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: cannot create the directory %s: %s\n", program_name(), dir.c_str(),
                 ec.message().c_str());
    return false;
  }
  return true;
}

// Descriptors: a worker holds its input open (and a reader's library may
// open one more); a staged save holds its directory and its file until the
// commit. Some are kept for the rest of the process (messages, a library's
// own files).
const int descriptors_per_worker = 2;
const int descriptors_per_save = 2;
const int descriptors_kept = 8;

// The descriptors the process may still open, under RLIMIT_NOFILE.
long descriptors_free() {
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1L << 20;
  const long limit = static_cast<long>(std::min<rlim_t>(lim.rlim_cur, 1L << 20));
  long open = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++open;
  if (ec || open == 0) open = 3;
  return limit - open;
}

// The workers and the saves in flight that the descriptor limit leaves room
// for: at least one of each, at most `workers` and `saves`.
void fit_descriptor_limit(int &workers, int &saves) {
  const long room = descriptors_free() - descriptors_kept;
  const long most_workers = std::max(1L, room / (descriptors_per_worker + descriptors_per_save));
  workers = static_cast<int>(std::min<long>(workers, most_workers));
  const long left = room - static_cast<long>(workers) * descriptors_per_worker;
  saves = static_cast<int>(std::max(1L, std::min<long>(saves, left / descriptors_per_save)));
}

}  // namespace

int run_batch(const cli_options &opts) {
  if (!opts.quiet) print_startup_line(stdout);
  std::optional<three_strip::Film> film;
  if (!open_film(opts, stderr, film)) return 1;
  colour_setup colour;
  if (!make_colour_setup(opts.colour, colour)) return 1;
  // Walked before DIR is made, so that a new DIR inside a tree given is
  // not among its inputs.
  const std::vector<batch_input> found = batch_inputs(opts.inputs, opts.recursive, opts.output_dir);
  if (!make_output_dir(opts.output_dir)) return 1;

  std::vector<std::string> paths, subdirs;
  for (const batch_input &in : found) {
    paths.push_back(in.path);
    subdirs.push_back(in.subdir);
  }
  std::vector<batch_job> jobs = plan_batch(paths, opts.output_dir, opts.format, subdirs);
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!found[i].refusal.empty()) jobs[i].refusal = found[i].refusal;
    if (jobs[i].refusal.empty() && !found[i].subdir.empty())
      make_output_subdir(opts.output_dir, found[i].subdir, jobs[i].refusal);
  }
  const int threads = opts.threads > 0 ? opts.threads : available_cpus();
  int workers = static_cast<int>(std::min<size_t>(threads, jobs.size()));
  // Saves in flight stay within what SaveCleanup records (64), and the
  // descriptors of all within the process's limit.
  int saves_in_flight = 48;
  fit_descriptor_limit(workers, saves_in_flight);
  long long written = 0, failed = 0;
  {
    progress_display progress(progress_wanted(opts.progress), static_cast<long long>(jobs.size()));
    const int committers = std::min(24, std::max(4, 2 * threads));
    save_committer committer(committers, saves_in_flight, [&](const StagedSave &save, bool ok) {
      count_commit(progress, save, ok);
    });
    batch_run run{
        *film,    jobs,      threads,   {0},           {workers}, thread_budget(threads - workers),
        progress, committer, opts.save, opts.metadata, colour};
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; ++w) {
      try {
        pool.emplace_back(work, std::ref(run));
      } catch (const std::system_error &) {
        // No more threads to be had: the ones running share the work, and
        // the threads that did not start are spare.
        run.active.fetch_sub(workers - w);
        run.budget.give_back(workers - w);
        break;
      }
    }
    work(run);
    for (std::thread &t : pool) t.join();
    committer.finish();
    progress.finish();
    written = progress.done();
    failed = progress.failed();
  }
  std::fprintf(stderr, "%s: %lld written, %lld failed\n", program_name(), written, failed);
  return failed > 0 ? 1 : 0;
}

}  // namespace cli
