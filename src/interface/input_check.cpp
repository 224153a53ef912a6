// The rules for a call's arguments. The first one that is broken names the error.
#include "interface/input_check.h"

#include <cstdlib>

#include "interface/request.h"

namespace vost {
namespace {

using enum InputFault;

void require(bool holds, InputFault fault) {
  if (!holds) throw InputError(fault);
}

void check_matrix_number(const Call& call, const KeptValues& kept) {
  require(kept.max_fac_store == 0 || call.max_fac_store <= kept.max_fac_store, kMaxFacStoreGrew);
  require(call.max_fac_store >= 1 && call.matrix_number <= call.max_fac_store, kMatrixNumberTooLarge);
  const bool names_factor = factors(call.phase) || call.phase >= Phase::kFactor;
  require(call.matrix_number >= 1 || !names_factor, kMatrixNumberTooSmall);
}

// An analysis serves the definite and the indefinite form of its type, and no other.
void check_matrix(const Call& call, const KeptValues& kept) {
  require(is_matrix_type(call.mtype), kUnknownType);
  require(kept.mtype == 0 || std::abs(call.mtype) == std::abs(kept.mtype), kTypeChanged);
  require(kept.n == 0 || call.n == kept.n, kOrderChanged);
  require(call.n >= 1, kNoRows);
  // A solve need not be shown the matrix.
  if (call.phase != Phase::kSolve) require(call.ia && call.ia[call.n] > call.n, kEntryCount);
}

void check_options(const Call& call) {
  require(!solves(call.phase) || call.nb >= 1, kNoRightHandSide);
  require(call.iparam[Iparam::kOverwrite] == 0 || call.iparam[Iparam::kOverwrite] == 1, kOverwriteSwitch);
  require(decode_ordering(call.iparam).has_value(), kOrdering);
}

}  // namespace

void check_input_fc(const Call& call, Basic& basic) {
  normalise_parts(call.iparam);
  require(Phase::kReleaseAll <= call.phase && call.phase <= Phase::kSolve, kPhaseRange);
  normalise_threads(call);
  check_matrix_number(call, basic.kept);
  check_matrix(call, basic.kept);
  check_options(call);
  basic.kept = {call.mtype, call.n, call.max_fac_store, *decode_ordering(call.iparam), call.verbose()};
}

void check_analysed_matrix(const Call& call, const Analysis& analysis) {
  require(call.ia && call.ia[call.n] == analysis.nnz + 1, kEntryCount);
  // The factorization walks the rows, and refinement follows the columns too.
  if (auto defect = check_stored_rows(call.type(), call.matrix())) throw InputError(kStructure, std::move(defect));
}

}  // namespace vost
