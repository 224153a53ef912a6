// Which steps a phase takes: when a kept factor serves, and when a solve is refined or iterated.
#include "interface/phase_steps.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "accuracy/backward_error.h"
#include "accuracy/cgs.h"
#include "accuracy/part_solves.h"
#include "accuracy/refinement.h"
#include "accuracy/schur_measure.h"
#include "accuracy/stable_refactor.h"
#include "accuracy/verdict.h"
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

// Outcomes in iparam(20), beside those of CG/CGS.
constexpr int kFactoringIsCheaper = -5;
constexpr int kRefinedTwice = -34;

// A kept factor is worth trying only if more iterations than this cost no more than factoring.
constexpr int kBreakEvenIterations = 4;
constexpr int kMostIterations = 100;
constexpr int kUnconditionalIterations = 150;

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
class NumericSteps {
 public:
  explicit NumericSteps(Job& job)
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

    if (job_.phase != Phase::kSolve) check_analysed_matrix(call_, analysis_);
    if (must_factor()) {
      run_factorization();
    } else {
      keep_factor();
    }
    if (solves(job_.phase)) solve_system();
    // The solve does not read the Schur block, so a block that fails is reported after it.
    if (schur_measure_) judge_schur_complement(schur_judgement(), *schur_measure_);
    // Out of core nothing stays in memory, and the prediction is the peak.
    if (call_.iparam[kKeepPrediction] >= 0 && !settings_.analysis.out_of_core())
      measure_numeric_memory(basic_, factor_);
  }

 private:
  bool must_factor() const {
    if (job_.phase == Phase::kSolve) return false;
    if (factor_.state != FactorState::kFactored || !acceleration_.wanted()) return true;
    const bool last_iteration_failed = call_.iparam[kIterationOutcome] < 0;
    const bool too_few_iterations_pay = basic_.acceleration.iteration_limit <= kBreakEvenIterations;
    return last_iteration_failed || (too_few_iterations_pay && !acceleration_.unconditional());
  }

  // Where the factor is not as good as the matrix allows: by perturbed pivots, its growth or its precision. A count of
  // perturbed pivots that the caller claims counts too.
  FactorDoubt doubt() const {
    return {.perturbed = job_.perturbed,
            .weak = factor_.counts.weak,
            .single = factor_.settings.factor.precision == Precision::kSingle};
  }

  // Every solve of the whole system is measured, and so is any other where the factor gives reason to doubt it.
  // Refinement starts at once, without a first judgement, where the caller asks for steps, and where there is doubt.
  bool refines_at_once() const { return doubt().any() || job_.request.refinement != 0; }

  // The caller who waives the measure of the solves waives that of the Schur block.
  Judgement schur_judgement() const {
    return job_.request.refinement == kNoRefinement ? Judgement::kFiniteness : Judgement::kBackwardError;
  }

  Judgement judgement() const {
    const bool waived = job_.request.refinement == kNoRefinement || factor_.refinement_waived;
    return judgement_of(settings_, waived, doubt().any());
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
    }
    settings_.factor = made_with;
    job_.perturbed = factor_.counts.perturbed;
    if (job_.phase == Phase::kSolve) {
      // Negating the number of perturbed pivots waives refinement and its measure for this factor, whatever else would
      // ask for them. Claiming some asks for refinement in this call only, since the number may be left over from
      // another matrix number.
      const int claimed = call_.iparam[kPerturbedPivots];
      if (claimed < 0 && claimed == -job_.perturbed) {
        factor_.counts = {.positive = factor_.counts.positive, .negative = factor_.counts.negative};
        factor_.refinement_waived = true;
      }
      job_.perturbed = factor_.counts.perturbed;
      if (claimed > 0) job_.perturbed = claimed;
      if (refines_at_once() && !acceleration_.wanted()) return;
    }
    write_pivot_results();
  }

  void run_factorization() {
    factored_ = true;
    call_.iparam[kIterationOutcome] = 0;
    basic_.acceleration.iteration_limit = kBreakEvenIterations;
    if (job_.request.pivot_order != PivotOrder::kUnwanted && call_.perm) std::ranges::copy(analysis_.perm, call_.perm);
    charge_setup_time(job_);
    try {
      rescale_if_asked();
      const StageTimer timer(basic_.times, Stage::kFactorization);
      compute_factor();
      refigure_if_grown();
    } catch (...) {
      factor_.state = FactorState::kAbsent;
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

  // The factor stands whatever the measure finds, or if it runs out of memory.
  void measure_schur_complement_if_any() {
    if (analysis_.settings.analysis.schur_size == 0) return;
    const StageTimer timer(basic_.times, Stage::kFactorization);
    const SchurSource source{analysis_, factor_, settings_, call_.matrix(), basic_.workspace, basic_.ledger};
    schur_measure_ = measure_schur_complement(source, schur_judgement());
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

  // Hands the factorization to the code that knows where the factor is to be.
  void compute_factor() {
    const AnalysisSettings& built = settings_.analysis;
    const bool by_parts = built.by_parts && settings_.type == MatrixType::kRealIndefinite;
    auto* const driver = built.out_of_core() ? factorize_out_of_core : by_parts ? factorize_by_parts : factorize;
    Index* changed = settings_.factor.selective ? call_.ja + analysis_.nnz : nullptr;
    driver({analysis_, settings_, call_.matrix(), changed}, factor_, basic_.workspace, basic_.ledger);
  }

  // Where the factor grew at pivots that it kept, its determinant may be far from A's. Where the caller asks for it, a
  // second factor with the most stable pivoting that the type allows gives it, and the inertia with it, if the verdict
  // lets its figures stand in; if it cannot be made, the factor's own stand. The inertia alone, which the real
  // symmetric type always reports, does not pay for a second analysis and factorization.
  void refigure_if_grown() {
    const PivotCounts& counts = factor_.counts;
    if (!settings_.factor.determinant || !has_determinant(settings_.type)) return;
    if (figures_stand(counts.weak, counts.perturbed)) return;
    const std::optional<Settings> stable = stable_settings(analysis_, factor_, true);
    if (!stable) return;
    Ledger ledger;
    try {
      SecondFactor second(analysis_, *stable, call_.matrix(), ledger);
      const Factor& figured = second.factor();
      if (!figures_replace(figured.counts.weak, figured.counts.perturbed)) return;
      factor_.log_determinant = figured.log_determinant;
      if (settings_.type == MatrixType::kRealIndefinite) {
        factor_.counts.positive = figured.counts.positive;
        factor_.counts.negative = figured.counts.negative;
      }
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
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

  FactoredSystem system() const { return system_with(settings_); }
  FactoredSystem system_with(const Settings& settings) const {
    return {analysis_, basic_.workspace, basic_.ledger, factor_, settings, call_.matrix(), call_.nb};
  }

  void solve_system() { return acceleration_.wanted() ? solve_by_iteration() : solve_directly(); }

  void solve_directly() {
    FactoredSystem equations = system();
    call_.iparam[kIterationOutcome] = 0;
    const Judgement judged_by = judgement();
    if (judged_by != Judgement::kBackwardError) {
      {
        const StageTimer timer(basic_.times, Stage::kSolve);
        equations.solve_as_asked(call_.b, call_.x);
      }
      return judge_solve(judged_by, {.finite = equations.solution_is_finite(call_.b, call_.x), .doubt = doubt()});
    }
    if (job_.phase == Phase::kSolve) check_analysed_matrix(call_, analysis_, MatrixUse::kMeasuring);
    const RefinementPlan plan{.limit = job_.request.refinement, .at_once = refines_at_once()};
    const bool whole = settings_.solve.partial == PartialSolve::kOff && analysis_.settings.analysis.schur_size == 0;
    auto* const road = whole ? solve_and_refine : solve_part_and_refine;
    const auto result = road(equations, plan, call_.b, call_.x, basic_.times);
    call_.iparam[kRefinementSteps] = result.steps;
    if (result.used_up_automatic_steps) call_.iparam[kIterationOutcome] = kRefinedTwice;
    judge_solve(judged_by, measure_of(result), scan_of_values());
  }

  static SolveMeasure measure_of(const RefinementResult& result) {
    return {.finite = std::isfinite(result.backward_error),
            .backward_error = result.backward_error,
            .steps = result.steps,
            .stalled = result.stalled};
  }

  // If the kept factor turns out to be too far from the matrix, a phase that may factor gets a second try.
  void solve_by_iteration() {
    if (job_.phase == Phase::kSolve) check_analysed_matrix(call_, analysis_, MatrixUse::kMeasuring);
    if (iterate()) return;
    if (!factored_ && !acceleration_.unconditional() && job_.phase != Phase::kSolve) {
      settings_.factor = wanted_factor_;
      run_factorization();
      if (iterate()) return;
    }
    system().deliver(call_.b, call_.x);
    if (call_.iparam[kIterationOutcome] < 0) judge_failed_iteration(scan_of_values());
    judge_solve(Judgement::kBackwardError, iterated_, scan_of_values());
  }

  // As many iterations as would cost about as much as the last factorization did; 0 if the clock cannot tell.
  int iteration_limit(double solve_seconds) const {
    constexpr double kShortestTime = 1e-10F;
    constexpr double kIterationsPerSolve = 3 * double{0.45F};
    if (acceleration_.unconditional()) return kUnconditionalIterations;
    if (solve_seconds <= kShortestTime) return 0;
    const double solves = basic_.times[Stage::kFactorization].seconds / solve_seconds;
    return static_cast<int>(
        std::min<double>(kIterationsPerSolve * acceleration_.selector * solves + 1, kMostIterations));
  }

  // False if the iteration failed, or its answer does not pass.
  bool iterate() {
    charge_setup_time(job_);
    const StageTimer timer(basic_.times, Stage::kCgs);
    FactoredSystem equations = system();
    const double start = wall_time();
    equations.solve_into_x(call_.b, call_.x);
    const int limit = basic_.acceleration.iteration_limit = iteration_limit(wall_time() - start);

    int& outcome = call_.iparam[kIterationOutcome];
    if (limit > 0) {
      const CgsMethod method = acceleration_.conjugate_gradients() ? CgsMethod::kCg : CgsMethod::kCgs;
      const CgsControl control{method, basic_.acceleration.tolerance, limit, limit / 2 + 1};
      const auto [code, iterations] = improve_by_cg_or_cgs(equations, control, call_.b, call_.x);
      outcome = code == CgsCode::kConverged ? iterations : -10 * iterations + static_cast<int>(code);
      if (code != CgsCode::kConverged) return false;
    } else if (!factored_) {
      outcome = kFactoringIsCheaper;
    }
    // The iteration judges its corrections, which a poor preconditioner keeps small; the residual decides.
    const double omega = equations.backward_error(call_.b, call_.x);
    iterated_ = {.finite = std::isfinite(omega), .backward_error = omega};
    if (!passes(Judgement::kBackwardError, iterated_) && iterated_.finite) iterated_ = refine_iterate();
    if (!passes(Judgement::kBackwardError, iterated_)) return false;
    equations.deliver(call_.b, call_.x);
    return true;
  }

  // An iteration that stopped short of the bound is taken the rest of the way by refinement with the same factor,
  // unless the caller has switched refinement off.
  SolveMeasure refine_iterate() {
    if (job_.request.refinement == kNoRefinement) return iterated_;
    Settings into_x = settings_;
    into_x.solve.overwrite_b = false;
    FactoredSystem equations = system_with(into_x);
    const RefinementPlan plan{.limit = job_.request.refinement, .at_once = true, .from_x = true};
    const RefinementResult result = solve_and_refine(equations, plan, call_.b, call_.x, basic_.times);
    call_.iparam[kRefinementSteps] = result.steps;
    return measure_of(result);
  }

  Job& job_;
  const Call& call_;
  Basic& basic_;
  const Analysis& analysis_;
  Factor& factor_;
  Settings& settings_;  // their factor part is that of the factor in use
  const FactorSettings wanted_factor_ = settings_.factor;
  const Acceleration& acceleration_;
  bool factored_ = false;  // in this call
  SolveMeasure iterated_;  // of the last iteration's answer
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
  NumericSteps(job).run();
  write_memory_figures(basic.memory, job.call.iparam);
}

}  // namespace vost
