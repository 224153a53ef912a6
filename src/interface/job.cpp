// The steps of an accepted call in their order: the analysis, the factorization or the factor that is kept, and the
// solve, with what each writes for the caller. How a solve is judged, refined or iterated is decided in accuracy/.
#include "interface/job.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "accuracy/factor_figures.h"
#include "accuracy/measured_solve.h"
#include "accuracy/preconditioned_iteration.h"
#include "accuracy/remedies.h"
#include "accuracy/schur_measure.h"
#include "analysis/analyse.h"
#include "dense/interchanges.h"
#include "factor/determinant.h"
#include "factor/factorize.h"
#include "interface/dumps.h"
#include "interface/figures.h"
#include "interface/input_check.h"
#include "partitioned/out_of_core/out_of_core.h"
#include "partitioned/two_level/by_parts.h"
#include "records/matrix.h"
#include "support/blas_threads.h"
#include "support/text.h"

namespace vost {
namespace {

using enum Iparam;

// An outcome in iparam(20), beside those of CG/CGS.
constexpr int kRefinedTwice = -34;

constexpr Offset kLargeAnalysisBytes = 16 << 20;

// The time of this call that no stage accounts for has gone into setting up.
void charge_setup_time(const Job& job) {
  StageTime& setup = job.basic.times[Stage::kAllocation];
  setup = {};
  double seconds = wall_time() - job.start_time;
  for (const StageTime& stage : job.basic.times.stages) seconds -= stage.ran ? stage.seconds : 0;
  setup = {std::max(seconds, 0.0), true};
}

void allocate_factor_table(Basic& basic) {
  try {
    basic.factors = std::vector<Factor>(basic.kept.max_fac_store);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(Block::kFactorTable, basic.kept.max_fac_store * Offset{sizeof(Factor)});
  }
}

void run_analysis(Job& job) {
  const Call& call = job.call;
  Basic& basic = job.basic;
  const Settings& settings = job.request.settings;
  basic.factors.clear();
  basic.analysis.reset();
  allocate_factor_table(basic);
  dump_leading_block(call, settings);
  charge_setup_time(job);

  const Analysis& analysis =
      basic.analysis.emplace(analyse(settings, call.matrix(), call.perm, basic.ledger, basic.times));
  if (settings.analysis.caller_permutation == CallerPermutation::kWanted && call.perm) {
    std::ranges::copy(analysis.perm, call.perm);
  }
  write_factor_size(analysis, call.iparam);
  call.iparam[kGflop] = static_cast<int>(analysis.gflop);
  measure_analysis_memory(basic);
  if (basic.ledger.peak() > kLargeAnalysisBytes) return_freed_memory();
}

// The order of elimination, as the interchanges inside the diagonal blocks have left it.
void apply_interchanges(const Structure& structure, const Factor& factor, Index* perm) {
  for (Index s = 0; s < structure.nsuper; ++s) {
    const Supernode node = structure.supernode(s);
    interchange_rows(perm + node.first, &factor.ipiv[node.first], node.width);
  }
}

// The factorization and the solve of one matrix number.
class FactorThenSolve {
 public:
  explicit FactorThenSolve(Job& job)
      : job_(job),
        call_(job.call),
        basic_(job.basic),
        analysis_(*basic_.analysis),
        factor_(basic_.factors[call_.matrix_number - 1]),
        settings_(job.request.settings),
        acceleration_(job.request.acceleration) {}

  void run() {
    if (factor_.settings.type != settings_.type) factor_.state = FactorState::kAbsent;
    if (job_.phase == Phase::kSolve) {
      if (factor_.state == FactorState::kInverted) throw InputError(InputFault::kOutOfSequence);
      if (factor_.state == FactorState::kAbsent) job_.phase = Phase::kFactorSolve;
    }
    if (acceleration_.tolerance) basic_.acceleration.tolerance = *acceleration_.tolerance;
    call_.iparam[kRefinementSteps] = 0;

    // An analysis in this call has checked the rows, and made the pattern from them.
    if (job_.phase != Phase::kSolve && !analyses(job_.phase)) check_analysed_matrix(call_, analysis_);
    if (must_factor()) {
      run_factorization();
    } else {
      keep_factor();
    }
    if (solves(job_.phase)) solve_system();
    // The solve does not read the Schur block, so a block that fails is reported after it.
    if (schur_measure_) judge_schur_complement(factor_judgement_of(job_.request.refinement), *schur_measure_);
    // Nor the determinant and the inertia, which are judged in the calls that make or report them.
    if (figures_judged_) judge_figures(factor_judgement_of(job_.request.refinement), factor_.figures);
    // Out of core nothing stays in memory, and the prediction is the peak.
    if (call_.iparam[kKeepPrediction] >= 0 && !settings_.analysis.out_of_core())
      measure_numeric_memory(basic_, factor_);
  }

 private:
  bool must_factor() const {
    if (job_.phase == Phase::kSolve) return false;
    if (factor_.state != FactorState::kFactored || !acceleration_.wanted()) return true;
    return factoring_pays(acceleration_, basic_.acceleration, call_.iparam[kIterationOutcome]);
  }

  // A count of perturbed pivots that the caller claims counts too.
  SolveRequest solve_request() const {
    return {.refinement = job_.request.refinement,
            .waived = factor_.refinement_waived,
            .doubt = doubt_of(factor_, job_.perturbed)};
  }

  // A value that is not finite, rather than a poor factor, is the likelier cause of an answer that fails. The
  // factorization of this call has refused any.
  NonFiniteRowScan scan_of_values() const {
    if (factored_ && !settings_.factor.selective) return {};
    return [this] { return first_non_finite_row(call_.matrix(), settings_.type, settings_.threads); };
  }

  void keep_factor() {
    FactorSettings& made_with = factor_.settings.factor;
    if (settings_.factor.determinant && !made_with.determinant && !settings_.analysis.out_of_core()) {
      factor_.log_determinant = log_determinant(analysis_, factor_);
      made_with.determinant = true;
      tell_figures_if_asked();
    } else if (settings_.factor.determinant && made_with.determinant) {
      judge_reported_figures();
    }
    settings_.factor = made_with;
    job_.perturbed = factor_.counts.perturbed;
    if (job_.phase == Phase::kSolve) {
      const PivotClaim claim = read_pivot_claim(call_.iparam[kPerturbedPivots], job_.perturbed);
      if (claim.waives_refinement) {
        factor_.counts = {.positive = factor_.counts.positive, .negative = factor_.counts.negative};
        factor_.refinement_waived = true;
      }
      job_.perturbed = claim.perturbed;
      if (refines_at_once(solve_request()) && !acceleration_.wanted()) return;
    }
    write_pivot_results();
  }

  void run_factorization() {
    factored_ = true;
    call_.iparam[kIterationOutcome] = 0;
    reset_iteration_limit(basic_.acceleration);
    if (job_.request.pivot_order != PivotOrder::kUnwanted && call_.perm) std::ranges::copy(analysis_.perm, call_.perm);
    charge_setup_time(job_);
    try {
      rescale_if_asked();
      const StageTimer timer(basic_.times, Stage::kFactorization);
      compute_factor();
    } catch (...) {
      factor_.state = FactorState::kAbsent;
      write_factor_results();
      throw;
    }
    try {
      const StageTimer timer(basic_.times, Stage::kFactorization);
      tell_figures_if_asked();
    } catch (...) {
      write_factor_results();
      throw;
    }
    job_.perturbed = factor_.counts.perturbed;
    factor_.refinement_waived = false;
    write_factor_results();
    measure_schur_complement_if_any();
    if (job_.request.pivot_order == PivotOrder::kWithInterchanges && call_.perm) {
      apply_interchanges(analysis_.structure, factor_, call_.perm);
    }
  }

  // The figures are measured against the caller's values, which a solve alone has not checked yet.
  void tell_figures_if_asked() {
    if (!settings_.factor.determinant || !has_determinant(settings_.type)) return;
    if (!factored_) check_analysed_matrix(call_, analysis_, MatrixUse::kFollowingColumns);
    const FiguresSource source{analysis_, settings_, call_.matrix(), factor_, basic_.workspace, basic_.ledger};
    tell_figures(source, factor_judgement_of(job_.request.refinement));
    figures_judged_ = true;
  }

  // Figures that a call reports again are judged again: those that their factorization measured by what it found,
  // and those that its caller's waiver left unmeasured by a measure now, where this call does not waive it.
  void judge_reported_figures() {
    if (!has_determinant(settings_.type)) return;
    if (passes(factor_judgement_of(job_.request.refinement), factor_.figures)) return;
    if (std::isnan(factor_.figures.backward_error)) {
      tell_figures_if_asked();
    } else {
      figures_judged_ = true;
    }
  }

  // The factor stands whatever the measure finds, or if it runs out of memory.
  void measure_schur_complement_if_any() {
    if (analysis_.settings.analysis.schur_size == 0) return;
    const StageTimer timer(basic_.times, Stage::kFactorization);
    const SchurSource source{analysis_, factor_, settings_, call_.matrix(), basic_.workspace, basic_.ledger};
    schur_measure_ = measure_schur_complement(source, factor_judgement_of(job_.request.refinement));
  }

  void rescale_if_asked() {
    const StageTimer timer(basic_.times, Stage::kAssembly);
    if (!settings_.factor.rescale) return;
    const double start = wall_time();
    settings_.factor.rescale = settings_.analysis.scaling;
    if (settings_.factor.rescale) factor_.own_scaling = recompute_scaling(analysis_, call_.matrix(), basic_.ledger);
    if (settings_.verbose) {
      print_output_line("\n[VOSTREL 7.2] Recomputing Scaling Vector for Numerical Factorization - %f s ",
                        wall_time() - start);
    }
  }

  // Hands the factorization to the code that knows where the factor is to be, which turns to a remedy where it fails.
  void compute_factor() {
    const AnalysisSettings& built = settings_.analysis;
    const bool by_parts = built.by_parts && type_row(settings_.type).by_parts;
    auto* const driver = built.out_of_core() ? factorize_out_of_core : by_parts ? factorize_by_parts : factorize;
    Index* changed = settings_.factor.selective ? call_.ja + analysis_.nnz : nullptr;
    const FactorInput input{analysis_, settings_, call_.matrix(), changed};
    const FactorRemedy remedy = factor_with_remedies(driver, input, factor_, basic_.workspace, basic_.ledger);
    if (remedy == FactorRemedy::kInDoubles || remedy == FactorRemedy::kDelayedPivots) {
      settings_.factor = factor_.settings.factor;
    }
    if (remedy == FactorRemedy::kDelayedPivots) job_.delayed_factor_stands_in = true;
  }

  void write_factor_results() const {
    write_pivot_results();
    call_.iparam[kSchurEntries] = factor_.schur_entries;
    write_factor_size(analysis_, call_.iparam);
  }

  void write_pivot_results() const {
    call_.iparam[kPerturbedPivots] = factored_ ? factor_.counts.perturbed : job_.perturbed;
    call_.iparam[kPositivePivots] = factor_.counts.positive;
    call_.iparam[kNegativePivots] = factor_.counts.negative;
    if (call_.iparam[kDeterminant] != 1) return;
    call_.dparam[Dparam::kLogDeterminant] = factor_.log_determinant.real();
    if (has_complex_values(settings_.type) && !is_hermitian(settings_.type)) {
      call_.dparam[Dparam::kDeterminantArgument] = factor_.log_determinant.imag();
    }
  }

  FactoredSystem system() const {
    return {analysis_, basic_.workspace, basic_.ledger, factor_, settings_, call_.matrix(), call_.nb};
  }

  void solve_system() { return acceleration_.wanted() ? solve_by_iteration() : solve_directly(); }

  void solve_directly() {
    call_.iparam[kIterationOutcome] = 0;
    const MeasuredSolve solved = solve_with_own_factor();
    if (solved.used_up_automatic_steps) call_.iparam[kIterationOutcome] = kRefinedTwice;
    judge_measured_solve(solved, scan_of_values());
  }

  MeasuredSolve solve_with_own_factor() {
    FactoredSystem equations = system();
    const SolveRequest request = solve_request();
    const Judgement judged_by = judgement_of(settings_, request);
    if (judged_by == Judgement::kBackwardError && job_.phase == Phase::kSolve) {
      check_analysed_matrix(call_, analysis_, MatrixUse::kMeasuringAnswer);
    }
    const MeasuredSolve solved = solve_with_measure(equations, request, judged_by, call_.b, call_.x, basic_.times);
    call_.iparam[kRefinementSteps] = solved.measure.steps;
    job_.second_factor = solved.second_factor;
    return solved;
  }

  // If the kept factor turns out to be too far from the matrix, a phase that may factor gets a second try; where the
  // iteration fails on a factor of this call, that factor's own solve answers. iparam(20) keeps what the iteration
  // did, so that the next call that may factor does.
  void solve_by_iteration() {
    if (job_.phase == Phase::kSolve) check_analysed_matrix(call_, analysis_, MatrixUse::kFollowingColumns);
    IterationResult result = iterate();
    if (result.passed) return;
    if (retries_with_fresh_factor(acceleration_, factored_, job_.phase != Phase::kSolve)) {
      settings_.factor = wanted_factor_;
      run_factorization();
      result = iterate();
      if (result.passed) return;
    }
    if (falls_back_to_own_solve(iteration_request(), call_.iparam[kIterationOutcome])) {
      return judge_measured_solve(solve_with_own_factor(), scan_of_values());
    }
    judge_iteration(system(), result, call_.iparam[kIterationOutcome], call_.b, call_.x, scan_of_values());
  }

  IterationRequest iteration_request() const {
    return {.asked = acceleration_,
            .refinement = job_.request.refinement,
            .factored_now = factored_,
            .factorization_seconds = basic_.times[Stage::kFactorization].seconds};
  }

  IterationResult iterate() {
    charge_setup_time(job_);
    FactoredSystem equations = system();
    const IterationResult result = iterate_with_factor(equations, iteration_request(), basic_.acceleration, call_.b,
                                                       call_.x, basic_.times, call_.iparam[kIterationOutcome]);
    if (result.refinement_steps) call_.iparam[kRefinementSteps] = *result.refinement_steps;
    return result;
  }

  Job& job_;
  const Call& call_;
  Basic& basic_;
  const Analysis& analysis_;
  Factor& factor_;
  Settings& settings_;  // their factor part is that of the factor in use
  const FactorSettings wanted_factor_ = settings_.factor;
  const Acceleration& acceleration_;
  bool factored_ = false;        // in this call
  bool figures_judged_ = false;  // the determinant, and the inertia with it, made or reported again in this call
  // Of the block that this call's factorization left.
  std::optional<SchurMeasure> schur_measure_;
};

}  // namespace

void run_steps(Job& job) {
  if (!has_steps(job.phase)) throw InputError(InputFault::kUnknownPhase);
  const SerialBlas serial_blas;
  Basic& basic = job.basic;
  if (analyses(job.phase)) run_analysis(job);
  if (!basic.analysis) throw InputError(InputFault::kOutOfSequence);
  bind_to_analysis(job.request, *basic.analysis);
  if (analyses(job.phase)) {
    auto* const predict = job.request.settings.analysis.out_of_core() ? out_of_core_bytes : factorization_bytes;
    basic.memory.numeric = kilobytes(predict(*basic.analysis, job.request.settings));
    write_memory_figures(basic.memory, job.call.iparam);
  }
  if (job.phase == Phase::kAnalyse) return;
  FactorThenSolve(job).run();
  write_memory_figures(basic.memory, job.call.iparam);
}

}  // namespace vost
