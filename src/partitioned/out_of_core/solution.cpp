// The out-of-core solve: the ordinary block sweep, over one piece after the other as it is read back.
#include <algorithm>
#include <vector>

#include "partitioned/out_of_core/out_of_core.h"
#include "partitioned/out_of_core/pieces.h"
#include "solve/sweeps.h"
#include "solve/transfer.h"
#include "support/team_loops.h"

namespace vost {
namespace {

// Solves by reading the factor's pieces one after the other into a temporary array and running
// each one's block sweep over the same work vectors x. The right-hand sides are gathered into x;
// then come the forward pass, D in one step from its own files, the backward pass and the scatter,
// where `stages` says which of the middle three run. A piece's values are released before the next
// is read.
template <class T>
void solve_from_files(const Analysis& analysis, const Factor& factor, const Settings& settings,
                      const RightHandSides& sides, Workspace& workspace, Ledger& ledger) {
  const Structure& structure = analysis.structure;
  const Stages stages = stages_of(factor.settings.type, settings.solve.split);
  const SolveSteps<T> steps(factor.settings, false);
  Transfer transfer(analysis, factor, settings.solve, stages, sides, ledger);
  transfer.fit_into_range<T>(sides.count, kRightHandSideReach<T>, settings.threads, ledger);

  const Index lanes = lanes_for<T>(sides.count), slices = ceil_div(sides.count, lanes);
  // The last slice counts in full: 5 right-hand sides in lanes of 4 would make 2 slices, so room
  // for 8 columns of n.
  T* const values = workspace.work.reserve<T>(ledger, Block::kNumericWork, Offset{structure.n} * lanes * slices);
  const WorkVectors<T> x{values, lanes, slices, structure.n};

  const auto with_sweep = [&](const Piece& piece, auto&& run) {
    Array<T> lnz(ledger, Block::kFactorValues, value_count(structure, piece));
    read_values<T>(piece.factor_file, lnz, factor.files, settings.threads);
    // Supernodes keep their global numbers; the last argument makes the panels subtract the
    // piece's own offset, as lnz starts there.
    const FactorPanels<const T> panels(structure, lnz.data(), factor.ipiv.data(), nullptr, piece.range.begin);
    run(BlockSweep<T>({panels, steps, piece.range}, x));
  };

  std::vector<Piece> pieces = pieces_of(analysis.domains);
  TeamLoops alone;
  transfer.gather_for_forward_solve({0, sides.count}, x, alone);
  if (stages.forward) {
    // D is left out here, since its files are read only after this pass.
    for (const Piece& piece : pieces) with_sweep(piece, [](const auto& sweep) { sweep.forward(DiagonalStage::kNone); });
  }
  if (stages.diagonal != DiagonalStage::kNone) {
    PivotValues<T> d(factor, ledger);
    d.read(factor.files, settings.threads);
    if (stages.diagonal == DiagonalStage::kInverseRoot) steps.require_square_root(d.from(0), -1, structure.n);
    steps.diagonal(d.from(0), structure.n, x, stages.diagonal);
  }
  if (stages.backward) {
    // Backward, a piece needs the solution from the pieces after it.
    std::ranges::reverse(pieces);
    for (const Piece& piece : pieces) with_sweep(piece, [](const auto& sweep) { sweep.backward(); });
  }
  transfer.scatter_after_backward_solve({0, sides.count}, x, alone);
}

}  // namespace

void solve_out_of_core(const Analysis& analysis, const Factor& factor, const Settings& settings,
                       const RightHandSides& sides, Workspace& workspace, Ledger& ledger) {
  const auto solve_with_type =
      has_complex_values(factor.settings.type) ? solve_from_files<Complex> : solve_from_files<double>;
  solve_with_type(analysis, factor, settings, sides, workspace, ledger);
}

}  // namespace vost
