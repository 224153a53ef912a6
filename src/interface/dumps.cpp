// The names and formats of the dump files. A file that cannot be written is no reason for a call to fail, only for a
// line at message level 1.
#include "interface/dumps.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "interface/request.h"
#include "records/structure_check.h"
#include "support/own_file.h"
#include "support/text.h"

namespace vost {
namespace {

constexpr int kLongestPrefix = 31;

struct DumpKind {
  const char* variable;
  const char* default_stem;
  const char* mark;  // added to the caller's prefix, so that no two kinds share a name under any prefix
  const char* extension;
  std::atomic<int> written = 0;  // by the whole process, or tried

  bool wanted() const { return std::getenv(variable) != nullptr; }
};

DumpKind rows_dump{"VOSTREL_WRITE_MAT", "mat-vostrel", "", "iajaa"};
DumpKind triples_dump{"VOSTREL_WRITE_MTX", "mat-vostrel", "", "mtx"};
DumpKind leading_block_dump{"VOSTREL_WRITE_MAT_SCHUR", "mat-vostrel-schur", "-schur", "iajaa"};
DumpKind solution_dump{"VOSTREL_WRITE_SOL", "sol-vostrel", "-sol", "iajaa"};

// All that precedes the number, or nothing if the caller's prefix would lead out of the working directory.
std::optional<std::string> stem_of(const DumpKind& kind, const Call& call) {
  const char* prefix = std::getenv("VOSTREL_WRITE_PREFIX");
  if (!prefix) return kind.default_stem;
  if (std::strchr(prefix, '/') == nullptr) return formatted("%.*s%s", kLongestPrefix, prefix, kind.mark);
  if (call.verbose()) {
    print_error_line(
        "[VOSTREL] *** warning vostrel: VOSTREL_WRITE_PREFIX %s holds a /, but the dumps are written in the "
        "working directory: %s is not written",
        prefix, kind.variable);
  }
  return std::nullopt;
}

// Writes the file through put(stream), and says whether it is whole. If it is not, it is removed, and errno says why.
template <class Put>
bool write_whole(const std::string& name, Put&& put) {
  std::FILE* const file = create_own_stream(name.c_str());
  if (!file) return false;
  put(file);
  const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
  int reason = errno;
  const bool closed = std::fclose(file) == 0;
  if (flushed && closed) return true;
  if (flushed) reason = errno;
  ::unlink(name.c_str());
  errno = reason;
  return false;
}

// Calls write(file, std::type_identity<T>), with T the type of the call's values. The number is taken before the file
// is made, so that calls at the same time write files of their own.
template <class Writer>
void write_dump(DumpKind& kind, const Call& call, Writer&& write) {
  const std::optional<std::string> stem = stem_of(kind, call);
  if (!stem) return;
  const std::string name =
      formatted("%s_%03d-phase-%02d.%s", stem->c_str(), kind.written++, static_cast<int>(call.phase), kind.extension);
  const bool written = write_whole(
      name, [&](std::FILE* file) { visit_caller_type(call.type(), [&](auto type) { write(file, type); }); });
  if (!written && call.verbose()) {
    print_error_line("[VOSTREL] *** warning vostrel: the dump %s could not be written: %s", name.c_str(),
                     std::strerror(errno));
  }
}

bool has_values(const Call& call) { return call.a && std::abs(last_step(call.phase)) >= 2; }

// Compact vectors hold only the flagged variables, which the caller's `perm` names until the analysis has read it.
Index vector_rows(const Call& call) {
  if (decode_partial_solve(call.iparam) != PartialSolve::kCompactVectors) return call.n;
  if (const Basic* basic = call.handle.basic(); basic && basic->analysis) return basic->analysis->flagged;
  if (!analyses(call.phase) || !call.perm || call.n < 1) return 0;
  return call.n - static_cast<Index>(std::count(call.perm, call.perm + call.n, 0));
}

void write_integer(std::FILE* file, Index value) { std::fprintf(file, "%d\n", value); }
void write_value(std::FILE* file, double value) { std::fprintf(file, "%32.24e\n", value); }
void write_value(std::FILE* file, Complex value) {
  std::fprintf(file, "%32.24e %32.24e\n", value.real(), value.imag());
}

void write_vector(std::FILE* file, const double* vector, Index n) {
  for (Index i = 0; i < n; ++i) write_value(file, vector[i]);
}

void write_vector(std::FILE* file, const Complex* vector, Index n) {
  for (Index i = 0; i < n; ++i) std::fprintf(file, "%32.24e %32.24e \n", vector[i].real(), vector[i].imag());
}

// The first `order` rows, each cut off at end_of(row).
template <class T, class RowEnd>
void write_rows(std::FILE* file, const Call& call, Index order, RowEnd&& end_of) {
  const CsrMatrix matrix = call.matrix();
  const auto for_each_entry = [&](auto&& visit) {
    for (Index i = 0; i < order; ++i) {
      for (Index k = matrix.row_begin(i), end = end_of(i); k < end; ++k) visit(k);
    }
  };
  Index entries = 0;
  for_each_entry([&](Index) { ++entries; });
  write_integer(file, order);
  write_integer(file, entries);
  Index start = 1;
  write_integer(file, start);
  for (Index i = 0; i < order; ++i) write_integer(file, start += end_of(i) - matrix.row_begin(i));
  for_each_entry([&](Index k) { write_integer(file, matrix.ja[k]); });
  if (has_values(call)) for_each_entry([&](Index k) { write_value(file, matrix.values<T>()[k]); });
}

// Both triangles.
template <class T>
void write_triples(std::FILE* file, const Call& call) {
  const CsrMatrix matrix = call.matrix();
  const auto write_triple = [&](Index row, Index column, T value) {
    std::fprintf(file, has_values(call) ? "%d %d " : "%d %d\n", row, column);
    if (has_values(call)) write_value(file, value);
  };
  for (Index i = 0; i < matrix.n; ++i) {
    for (Index k = matrix.row_begin(i); k < matrix.row_end(i); ++k) {
      const T value = has_values(call) ? matrix.values<T>()[k] : T{};
      write_triple(i + 1, matrix.ja[k], value);
      if (!is_triangle(call.type()) || matrix.ja[k] == i + 1) continue;
      write_triple(matrix.ja[k], i + 1, is_hermitian(call.type()) ? conjugate(value) : value);
    }
  }
}

}  // namespace

void dump_input(const Call& call) {
  if (!rows_dump.wanted() && !triples_dump.wanted()) return;
  const CsrMatrix matrix = call.matrix();
  const bool dumped_phase = has_steps(call.phase) || call.phase == Phase::kInvert;
  if (!dumped_phase || check_row_starts(matrix)) return;
  if (rows_dump.wanted()) {
    write_dump(rows_dump, call, [&]<class T>(std::FILE* file, std::type_identity<T>) {
      write_rows<T>(file, call, call.n, [&](Index row) { return matrix.row_end(row); });
      if (solves(call.phase) && call.b && call.nb >= 1) {
        write_vector(file, static_cast<const T*>(call.b), vector_rows(call));
      }
    });
  }
  if (triples_dump.wanted()) {
    write_dump(triples_dump, call,
               [&]<class T>(std::FILE* file, std::type_identity<T>) { write_triples<T>(file, call); });
  }
}

void dump_leading_block(const Call& call, const Settings& settings) {
  if (settings.type != MatrixType::kRealIndefinite || settings.analysis.schur_size == 0) return;
  if (settings.analysis.matching == Matching::kNone || !leading_block_dump.wanted()) return;
  const CsrMatrix matrix = call.matrix();
  const Index order = call.n - settings.analysis.schur_size;
  write_dump(leading_block_dump, call, [&]<class T>(std::FILE* file, std::type_identity<T>) {
    write_rows<T>(file, call, order, [&](Index row) {
      const Index* end = std::upper_bound(matrix.ja + matrix.row_begin(row), matrix.ja + matrix.row_end(row), order);
      return static_cast<Index>(end - matrix.ja);
    });
  });
}

void dump_solution(const Call& call) {
  const void* solution = call.iparam[Iparam::kOverwrite] == 1 ? call.b : call.x;
  if (!solves(call.phase) || !solution || call.nb < 1 || !solution_dump.wanted()) return;
  write_dump(solution_dump, call, [&]<class T>(std::FILE* file, std::type_identity<T>) {
    write_vector(file, static_cast<const T*>(solution), vector_rows(call));
  });
}

}  // namespace vost
