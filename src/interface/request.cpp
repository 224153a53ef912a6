// From the numbers in iparam to named settings.
#include "interface/request.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "support/blas_threads.h"

namespace vost {
namespace {

using enum Iparam;

constexpr int kMostOutOfCoreLevels = 30;  // 2^levels must fit an Index

bool uses_parts(IntegerParameters iparam) { return iparam[kByParts] > 0; }

// The weights come from the matching. Without one, only an unsymmetric type has vectors that a rescaling can fill.
bool decode_scaling(MatrixType type, Matching matching, IntegerParameters iparam) {
  const bool matched = matching != Matching::kNone;
  // Mode 2 also needs a width given by the caller: at 0, where decode_width() falls back on a
  // default, it yields no scaling. An unsymmetric type can have it without a matching, while mode
  // 1 is off unless there is one.
  if (iparam[kScaling] == 2) return iparam[kMaxWidth] >= 1 && (matched || is_unsymmetric(type));
  return iparam[kScaling] == 1 && matched;
}

// Narrower supernodes give a large team more to share.
Index default_width(MatrixType type, int threads) {
  constexpr int kLargeTeam = 5;
  if (is_triangle(type)) return threads >= kLargeTeam ? 64 : 80;
  return threads >= kLargeTeam ? 112 : 128;
}

// Rounds the width down to a multiple of the block size, but not below one block. Width 80 with
// blocks of 3 gives 26 * 3 = 78; with blocks of 100 it gives 100.
Index decode_width(const Call& call) {
  const Index asked = call.iparam[kMaxWidth];
  const Index width = asked > 0 ? asked : default_width(call.type(), call.threads());
  const Index block = call.iparam[kBlockSize];
  return block > 0 ? std::max(width / block, 1) * block : width;
}

// Relies on an ordering that decode_ordering() accepts, since value() throws on an empty optional.
// The matching is decoded before the scaling, which depends on it, and by_parts before parts,
// which is 1 whenever the parts are off.
AnalysisSettings decode_analysis(const Call& call) {
  const IntegerParameters iparam = call.iparam;
  AnalysisSettings settings;
  settings.ordering = decode_ordering(iparam).value();
  settings.parallel_dissection = iparam[kParallelDissection] == 1 && !uses_parts(iparam);
  std::copy_n(&iparam[kDissectionOptions], settings.dissection_options.size(), settings.dissection_options.begin());
  settings.caller_permutation = decode_permutation(iparam);
  settings.matching = decode_matching(call);
  settings.scaling = decode_scaling(call.type(), settings.matching, iparam);
  settings.max_width = decode_width(call);
  settings.schur_size = decode_schur_size(call);
  settings.block_size = std::max(iparam[kBlockSize], 0);
  settings.dense_columns = std::max(iparam[kDenseColumns], 0);
  settings.out_of_core_levels = decode_out_of_core_levels(iparam);
  settings.by_parts = uses_parts(iparam);
  settings.parts = settings.by_parts ? std::max(iparam[kParts], 1) : 1;
  return settings;
}

FactorSettings decode_factor(const Call& call) {
  const IntegerParameters iparam = call.iparam;
  FactorSettings settings;
  settings.pivoting = iparam[kPivoting] == 0 ? Pivoting::kDiagonal : Pivoting::kBunchKaufman;
  settings.precision = decode_precision(call);
  settings.perturbation_exponent = iparam[kPerturbation];
  settings.determinant = iparam[kDeterminant] == 1;
  settings.selective = iparam[kSelective] > 0;
  // Only these two types compute their scaling afresh; for any other, 2 and 3 are what 1 is.
  settings.rescale =
      type_row(call.type()).rescales && (iparam[kPivoting] == 2 || iparam[kPivoting] == 3) && !analyses(call.phase);
  return settings;
}

SolveSettings decode_solve(const Call& call) {
  const IntegerParameters iparam = call.iparam;
  SolveSettings settings;
  settings.transposed = decode_transposed(call);
  settings.overwrite_b = iparam[kOverwrite] == 1;
  // With parts the solve is parallel whatever the other two entries say. Without them, a partial
  // solve rules it out.
  settings.parallel = uses_parts(iparam) || (iparam[kParallelSolve] != 0 && iparam[kPartialSolve] == 0);
  settings.split = iparam[kSplitSolve];
  settings.partial = decode_partial_solve(iparam);
  return settings;
}

// The last digit selects the method, and the others give the tolerance's exponent.
Acceleration decode_acceleration(IntegerParameters iparam) {
  const int code = iparam[kAcceleration];
  // Without the caller's own settings the code is passed on whole, with no tolerance.
  if (iparam[kOwnSettings] == 0) return {code, std::nullopt};
  const int digits = std::abs(code / 10);
  // A code of 61 gives method 1 and a tolerance of exp(-6 ln 10) = 1e-6. A single digit, as in 1,
  // has no exponent, so the tolerance stays empty. The remainder keeps its sign in C++: -61 gives
  // -1 with the same 1e-6.
  return {code % 10, digits > 0 ? std::optional(std::exp(-digits * std::numbers::ln10)) : std::nullopt};
}

enum class DomainUse { kIgnored, kFirst };

// Reads the threads, the parts and fixed_order from the request, so these must be set before the
// call. One thread with one part is serial whatever the domains.
Schedule choose_schedule(const Request& request, DomainUse domains) {
  if (request.settings.threads == 1 && request.settings.analysis.parts == 1) return Schedule::kSerial;
  if (domains == DomainUse::kIgnored) return Schedule::kFlat;
  return request.fixed_order ? Schedule::kFixedOrder : Schedule::kTwoLevel;
}

}  // namespace

// The order of the tests matters: a lone worker first loses the parts mode, and that in turn
// resets the count to 1. Two threads with mode 1 and 4 parts end as mode 2 and 4 parts; one thread
// with mode 1 and 0 parts ends as mode 0 and 1 part.
void normalise_parts(IntegerParameters iparam) {
  const bool one_worker = iparam[kThreads] == 1 && iparam[kParts] <= 1;
  if (one_worker) iparam[kByParts] = 0;
  if (iparam[kByParts] == 0) iparam[kParts] = 1;
  if (iparam[kByParts] == 1) iparam[kByParts] = 2;
}

void normalise_threads(const Call& call) { call.iparam[kThreads] = call.asked_threads(); }

bool analysis_reads_values(const Call& call) { return decode_matching(call) != Matching::kNone; }

// Types that are neither indefinite nor unsymmetric get no matching, and complex ones get kProduct
// for any positive mode. In modes 2 and 4 the padded kind is for real indefinite matrices alone:
// mode 4 gives them kConstrainedPadded, but a real unsymmetric one kConstrained.
Matching decode_matching(const Call& call) {
  const MatrixType type = call.type();
  const int mode = call.iparam[kMatching];
  if (mode < 1 || !(is_indefinite(type) || is_unsymmetric(type))) return Matching::kNone;
  if (has_complex_values(type)) return Matching::kProduct;
  const bool may_pad = type == MatrixType::kRealIndefinite;
  switch (mode) {
    case 2: return may_pad ? Matching::kProductPadded : Matching::kProduct;
    case 3: return Matching::kConstrained;
    case 4: return may_pad ? Matching::kConstrainedPadded : Matching::kConstrained;
    default: return static_cast<Matching>(mode);  // the analysis refuses one that it does not know
  }
}

CallerPermutation decode_permutation(IntegerParameters iparam) {
  const int mode = iparam[kPermutation];
  if (mode == 0) return CallerPermutation::kIgnored;
  return mode > 0 ? CallerPermutation::kGiven : CallerPermutation::kWanted;
}

int decode_out_of_core_levels(IntegerParameters iparam) {
  return std::clamp(iparam[kOutOfCore], 0, kMostOutOfCoreLevels);
}

// Single precision needs a real type that is not positive definite, two entries other than 0, and
// no parts. Anything else falls back to double without an error.
Precision decode_precision(const Call& call) {
  const IntegerParameters iparam = call.iparam;
  const bool has_single = !has_complex_values(call.type()) && !is_positive_definite(call.type());
  const bool single = has_single && iparam[kSinglePrecision] != 0 && iparam[kOwnSettings] != 0 && !uses_parts(iparam);
  return single ? Precision::kSingle : Precision::kDouble;
}

// A width of 1 restricts the choice to the orderings up to kDissection and replaces any other by
// it, so the result is not empty then. For other widths, a value outside kMinimumDegree to kAmd
// gives an empty one.
std::optional<Ordering> decode_ordering(IntegerParameters iparam) {
  const auto ordering = static_cast<Ordering>(iparam[kOrdering]);
  const auto is_up_to = [&](Ordering last) { return Ordering::kMinimumDegree <= ordering && ordering <= last; };
  if (iparam[kMaxWidth] == 1) return is_up_to(Ordering::kDissection) ? ordering : Ordering::kDissection;
  return is_up_to(Ordering::kAmd) ? std::optional(ordering) : std::nullopt;
}

Index decode_schur_size(const Call& call) {
  const Index size = call.iparam[kSchurSize];
  // A size outside 1 to n counts as no Schur complement: with n = 100, both 0 and 101 give 0.
  return size >= 1 && size <= call.n ? size : 0;
}

PartialSolve decode_partial_solve(IntegerParameters iparam) {
  if (iparam[kPartialSolve] < 1 || uses_parts(iparam)) return PartialSolve::kOff;
  return iparam[kPartialSolve] == 1 ? PartialSolve::kFullVectors : PartialSolve::kCompactVectors;
}

bool decode_transposed(const Call& call) {
  // A symmetric matrix is its own transpose; a Hermitian one has conj(A) for it.
  const bool has_transpose = !is_triangle(call.type()) || is_hermitian(call.type());
  const int asked = call.iparam[kTranspose];
  return has_transpose && asked != 0 && asked != kShortcutMark;
}

Request decode(const Call& call) {
  const IntegerParameters iparam = call.iparam;
  Request request;
  request.settings = {.type = call.type(),
                      .threads = blas_safe_threads(call.threads()),
                      .verbose = call.verbose(),
                      .analysis = decode_analysis(call),
                      .factor = decode_factor(call),
                      .solve = decode_solve(call)};
  request.acceleration = decode_acceleration(iparam);
  request.refinement = iparam[kRefinement];
  request.fixed_order =
      iparam[kFixedOrder] != 0 && iparam[kSchedule] == 1 && iparam[kParallelSolve] == 1 && iparam[kOrdering] > 1;
  if (iparam[kPivotOrder] > 0) {
    // A 1 for another type, or a value above 1, still yields a pivot order, but that of the
    // analysis.
    const bool interchanges = iparam[kPivotOrder] == 1 && call.type() == MatrixType::kRealIndefinite;
    request.pivot_order = interchanges ? PivotOrder::kWithInterchanges : PivotOrder::kOfAnalysis;
  }
  const bool by_domains = uses_parts(iparam) || (iparam[kSchedule] != 0 && iparam[kPartialSolve] == 0);
  request.settings.factor.schedule = choose_schedule(request, by_domains ? DomainUse::kFirst : DomainUse::kIgnored);
  return request;
}

void bind_to_analysis(Request& request, const Analysis& analysis) {
  const Settings& built = analysis.settings;
  Settings& settings = request.settings;
  settings.analysis = built.analysis;
  // The team can shrink but not grow: 8 threads on an analysis built for 4 become 4, and 2 stay 2.
  // This must precede choose_schedule() below, where a team cut to 1 makes the schedule serial if
  // there is one part.
  settings.threads = std::min(settings.threads, built.threads);
  if (built.analysis.by_parts) settings.factor.precision = Precision::kDouble;

  // After a flat analysis, or with fewer than two leaves, the schedule ignores the domains.
  const bool by_domains = built.factor.schedule != Schedule::kFlat && analysis.domains.leaves.size() > 1;
  settings.factor.schedule = choose_schedule(request, by_domains ? DomainUse::kFirst : DomainUse::kIgnored);

  // A residual says nothing about a solve that yields only some stages or some rows, so nothing can iterate on it.
  if (judgement_of(settings, false, false) != Judgement::kBackwardError) {
    request.acceleration = {};
  }
}

std::optional<Preservation> decode_preservation(IntegerParameters iparam) {
  constexpr std::array kModes = {Preservation::kInPlace, Preservation::kHeapCopy, Preservation::kScratchFiles};
  const int mode = iparam[Iparam::kKeepFactor];
  if (mode < 0 || mode >= std::ssize(kModes)) return {};
  return kModes[mode];
}

}  // namespace vost
