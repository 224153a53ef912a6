// The lines of the statistics report.
#include "interface/statistics.h"

#include <algorithm>
#include <array>
#include <cinttypes>

#include "interface/figures.h"
#include "support/text.h"

namespace vost {
namespace {

constexpr int kReleaseStep = 4;

// Each name is padded with blanks to 17 characters, so the banner has the same width for every
// type, and a new name has to keep to that. The default stands for the complex unsymmetric type.
const char* kind_name(MatrixType type) {
  using enum MatrixType;
  switch (type) {
    case kHermitianIndefinite: return "Hermitian indef. ";
    case kRealIndefinite: return "symmetric indef. ";
    case kRealStructurallySymmetric: return "real struct. sym.";
    case kRealPositiveDefinite: return "symm. posit. def.";
    case kComplexStructurallySymmetric: return "compl. str. sym. ";
    case kHermitianPositiveDefinite: return "Herm. posit. def.";
    case kComplexSymmetric: return "complex symmetr. ";
    case kRealUnsymmetric: return "real nonsymmetric";
    default: return " complex nonsym. ";
  }
}

// The banner.
void print_banner(MatrixType type) {
  print_output_line("\n================  VOSTREL: solving a %s system  ================", kind_name(type));
}

// With its trailing blank. The steps count as the digits of a phase do.
const char* step_name(int step) {
  constexpr std::array kPname = {"reorder ", "factorize ", "solve ", "clean "};
  // Steps count from 1 and the table from 0, so step 3 gives "solve ". Anything outside 1 to 4
  // gives an empty string, which print_header() can still print.
  return step >= 1 && step <= std::ssize(kPname) ? kPname[step - 1] : "";
}

// "first to last", or the one step. Without a string of its own, so that the report of a failed allocation can
// print it.
void print_header(const char* first, const char* last = nullptr) {
  // The blanks after the step names separate the words: "reorder " and "solve " print as ( reorder
  // to solve ). Without a last step the two later arguments become empty strings, as a null
  // pointer must not reach %s.
  print_output_line("\n\nSummary VOSTREL 7.2: ( %s%s%s)\n=======================\n", first, last ? "to " : "",
                    last ? last : "");
}

void print_release(int released) {
  if (released > 0) return print_output_line(" L&U for matrix number %d deleted\n", released);
  print_output_line(" cleaned memory, deleted number of L&U-factorizations: 0\n");
}

// The empty string printed to width 13 makes the indent, and the label is padded to 48, so the
// values start after column 61. A longer label is not cut but pushes its value to the right.
void print_count(const char* label, Offset count) { print_output_line("%13s%-48s%" PRId64, "", label, count); }
void print_real(const char* label, double value) { print_output_line("%13s%-48s%f", "", label, value); }

void print_times(const Job& job) {
  // Indexed by Stage, so the labels must stand in the order of its values. The length is fixed at
  // kStageCount: with too few labels the last entries would be null pointers.
  constexpr std::array<const char*, kStageCount> kStageLabels = {
      "fulladj:", "reorder:", "symbfct:", "parlist:", "A to LU:", "numfct :", "solve  :", "cgs    :", "malloc :"};
  const double total = wall_time() - job.start_time;
  double sum = 0;
  print_output_line("Times:\n======\n");
  for (int stage = 0; stage < kStageCount; ++stage) {
    const auto [seconds, ran] = job.basic.times.stages[stage];
    if (!ran) continue;
    sum += seconds;
    if (static_cast<Stage>(stage) == Stage::kCgs) {
      print_output_line("      %s %f s cgx iterations %d", kStageLabels[stage], seconds,
                        job.call.iparam[Iparam::kIterationOutcome]);
    } else {
      print_output_line("      Time %s %f s", kStageLabels[stage], seconds);
    }
  }
  // The difference is the time since the job's start that no stage accounts for: stages of 1.5 s
  // and 2 s in a total of 4 s leave 0.5 s.
  print_output_line("      Time total  : %f s total - sum: %f s\n", total, total - sum);
}

// The threads and the parts are those that were asked for, also where the analysis has settled for fewer, or the
// machine has fewer processors.
void print_run_mode(const Request& request, int threads, int parts) {
  const Settings& settings = request.settings;
  print_output_line("Statistics:\n===========");
  print_output_line(" < Parallel Direct Factorization with #cores: >              %d", threads);
  print_output_line(" <                                and #nodes: >              %d", parts);
  if (settings.factor.precision == Precision::kSingle) {
    print_output_line(" < Using VOSTREL in 32-bit for factorization/solve >\n");
  }
  if (settings.analysis.schur_size > 0) {
    print_output_line("< Using schur-complement factorization and #nodes: >         %d\n",
                      settings.analysis.schur_size);
  }
  if (settings.analysis.block_size > 0) {
    print_output_line("< Using block-reordering acceleration #blocknodes >          %d\n",
                      settings.analysis.block_size);
  }
  // Just one of these three lines is printed. An acceleration comes first and hides the schedule,
  // which shows only when the selector is 0 or less.
  if (request.acceleration.selector > 0) {
    print_output_line(" < Hybrid Solver VOSTREL with CGS/CG Iteration >\n");
  } else if (settings.factor.schedule == Schedule::kSerial) {
    print_output_line(" < Numerical Factorization with Level-3 BLAS performance >\n");
  } else {
    print_output_line(" < Numerical Factorization with BLAS3 and O(n) synchronization >\n");
  }
  print_output_line(" < Linear system Ax = b>%s", settings.solve.transposed ? " <transpose>" : "");
}

void print_matrix(const Call& call, Index nnz) {
  print_count("#equations:", call.n);
  print_count("#non-zeros in A:", nnz);
  // The product is formed in double, since n * n overflows a signed 32-bit integer from n = 46341
  // on. With n = 1000, 5000 entries give 5000 / 1e6 * 100 = 0.5.
  print_real("non-zeros in A (%):", nnz / (static_cast<double>(call.n) * call.n) * 100);
  print_count("#right-hand sides:", call.nb);
  print_empty_output_line();
}

// The options that follow the first, which only says that they are set.
constexpr std::array kOptionMeanings = {"matching type", "initial partitioning", "refinement",          "debugging",
                                        "compression",   "dense columns",        "number of separators"};

void print_dissection_options(const AnalysisSettings& settings) {
  if (settings.dissection_options[0] == 0 || settings.parallel_dissection) return;
  print_output_line(" < using non-default user supplied values for metis 4.0.1>");
  // Option k has its meaning at k - 1, as entry 0 is the switch and has none in the table. The
  // loop reads options 1 to 7, so the settings must hold at least 8 entries.
  for (int k = 1; k <= std::ssize(kOptionMeanings); ++k) {
    const std::string label = formatted("user metis option[%d] {%s}", k, kOptionMeanings[k - 1]);
    print_output_line("%13s%-49s%d", "", label.c_str(), settings.dissection_options[k]);
  }
}

void print_metis5_options(const AnalysisSettings& settings) {
  constexpr std::array kNames = {"CTYPE", "PTYPE", "RTYPE", "DBGLVL", "COMPRESS", "PFACTOR", "NSEPS"};
  const auto& options = settings.dissection_options;
  if (options[0] == 0) return;
  print_output_line(" < using non-default user supplied values for metis 5.1>");
  const auto print_option = [&](int k, int value) {
    // The temporary string lives until print_count() has returned, so the pointer from c_str()
    // stays valid during the call.
    print_count(formatted("[METIS_OPTION_%s] {%s}", kNames[k - 1], kOptionMeanings[k - 1]).c_str(), value);
  };
  // The three older kinds of coarsening have become one.
  if (options[1] >= 1 && options[1] <= 3) print_option(1, 1);
  // Starts at 2 because option 1 is dealt with above: 1, 2 and 3 all print as 1, and any other
  // value prints no line.
  for (int k = 2; k <= std::ssize(kNames); ++k) print_option(k, options[k]);
}

void print_ordering(const AnalysisSettings& settings) {
  if (settings.caller_permutation == CallerPermutation::kGiven) {
    return print_output_line(" < preprocessing with input permutation >");
  }
  switch (settings.ordering) {
    // print_factor() has already printed the lines for this one, above the panel width.
    case Ordering::kMinimumDegree: return;
    case Ordering::kConstrainedMinimumDegree:
      print_output_line(" < preprocessing with multiple minimum degree with constraints >");
      return print_output_line(" < with multiple minimum degree on the separator nodes         >");
    case Ordering::kDissection:
      // Callers match the first line, although METIS does not run; the second names the ordering that did.
      print_output_line(" < preprocessing with state of the art partitioning metis 4.0.1>");
      print_output_line(settings.parallel_dissection
                            ? " < ordered by VOSTREL's own nested dissection, plain (iparam(28) = 1) >"
                            : " < ordered by VOSTREL's own nested dissection, tuned for fill and speed >");
      return print_dissection_options(settings);
    case Ordering::kMetis5Dissection:
      print_output_line(" < preprocessing with partitioning metis version 5.1 >");
      return print_metis5_options(settings);
    case Ordering::kAmd: return print_output_line(" < preprocessing with approximate minimum degree  >");
  }
}

// Of a later phase, the analysis says what it was built with, whatever iparam holds now.
// The factor that a solve made of its own where the call's failed its measure, and whether its answer stood.
void print_second_factor(const SecondFactorReport& report) {
  // Indexed by the value of Pivoting, so the names follow its order, and a further kind of
  // pivoting needs a further name here.
  constexpr std::array<const char*, 3> kPivoting = {"diagonal pivots", "Bunch-Kaufman pivots", "delayed pivots"};
  print_output_line("%13s%-48s%s", "", "second factor, for the solve:", kPivoting[static_cast<int>(report.pivoting)]);
  print_output_line("%13s%-48s%s", "", "its answer:", report.answered ? "stands" : "no better");
  if (report.pivoting == Pivoting::kDelayed) print_count("pivots passed on by its fronts", report.delayed);
  print_count("number of nonzeros in its factor", report.entries);
  print_real("time for its factorization (s):", report.seconds);
}

void print_factor(const Job& job, const Analysis& analysis) {
  // Without an analysis in the job, the argument is the empty one that print_statistics() makes,
  // so the settings must come from the request instead.
  const AnalysisSettings& settings = job.basic.analysis ? analysis.settings.analysis : job.request.settings.analysis;
  print_output_line("< Factors L and U >");
  if (settings.ordering == Ordering::kMinimumDegree) {
    print_output_line("< preprocessing with multiple minimum degree, tree height >");
    print_output_line("< reduction for efficient parallel factorization >");
  }
  print_count("#columns for each panel:", settings.max_width);
  print_count("# of independent subgraphs:", std::ssize(analysis.domains.leaves));
  print_ordering(settings);

  // factor_size() is asked only where the job has an analysis. Otherwise both counts are 0, and
  // their lines still appear.
  const auto [l, u] = job.basic.analysis ? factor_size(analysis) : FactorSize{};
  print_count("#supernodes:", analysis.structure.nsuper);
  print_count("size of largest supernode:", analysis.longest_chain);
  print_count("number of nonzeros in L", l);
  print_count("number of nonzeros in U", u);
  // %g keeps six significant digits, so a sum of 12345678 appears as 1.23457e+07.
  print_output_line("%13s%-48s%g", "", "number of nonzeros in L+U", static_cast<double>(l + u));
  print_count("number of perturbed pivots", job.perturbed);
  if (job.delayed_factor_stands_in) {
    print_output_line("%13s%-48s%s", "", "factor in use:", "delayed pivots, as the one asked for stopped at a pivot");
  }
  if (job.second_factor) print_second_factor(*job.second_factor);
  // The label follows iparam, where decode_partial_solve() also takes 2 and above for compact
  // vectors. The figure follows the settings of the analysis: all n equations if its partial solve
  // is off, else the flagged ones.
  const bool compact = job.call.iparam[Iparam::kPartialSolve] >= 2;
  print_count(compact ? "number of (compressed) nodes in solve" : "number of nodes in solve",
              analysis.settings.solve.partial == PartialSolve::kOff ? analysis.n() : analysis.flagged);
}

void print_operations(const Job& job, double gflop) {
  print_real("Gflop   for the numerical factorization:", gflop);
  // The operation count comes from the analysis, but a rate needs a factorization, so a job that
  // goes no further than the analysis stops here. The test relies on the order of the values of
  // Phase.
  if (job.phase <= Phase::kAnalyse) return;
  const double seconds = job.basic.times[Stage::kFactorization].seconds;
  if (seconds > 0) print_real("Gflop/s for the numerical factorization:", gflop / seconds);
  // The label is older than the determinant, whose argument has taken the norm's place.
  const Factor* factor = job.basic.find_factor(job.call.matrix_number);
  // A matrix without a factor counts as 0, which prints no line, and neither does a negative
  // argument.
  const double argument = factor ? factor->log_determinant.imag() : 0;
  if (argument > 0) print_output_line("%13s%-47s%f", "", "||A||", argument);
}

}  // namespace

void print_statistics(const Job& job) {
  const Analysis none;  // after a failure, its figures are all 0
  const Analysis& analysis = job.basic.analysis ? *job.basic.analysis : none;

  print_banner(job.call.type());
  print_header(step_name(first_step(job.phase)), step_name(last_step(job.phase)));
  // A job that ends with the release gets the banner, the header and this line, but no times or
  // figures.
  if (last_step(job.phase) == kReleaseStep) return print_release(0);
  print_times(job);
  print_run_mode(job.request, job.call.iparam[Iparam::kThreads], std::max(job.call.iparam[Iparam::kParts], 1));
  // Where the call brings no row pointers, the count that the analysis kept is used.
  print_matrix(job.call, job.call.ia ? job.call.matrix().nnz() : analysis.nnz);
  print_factor(job, analysis);
  print_operations(job, analysis.gflop);
}

void print_release_summary(int mtype, int released) {
  // The type comes as a plain number and is cast only after the check. An unknown one leaves out
  // the banner, and the rest is printed all the same.
  if (is_matrix_type(mtype)) print_banner(static_cast<MatrixType>(mtype));
  print_header(step_name(kReleaseStep));
  print_release(released);
}

}  // namespace vost
