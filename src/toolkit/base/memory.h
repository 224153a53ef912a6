// Memory that never fails to arrive: arrays for the C records, containers for work space, and owners of records.
#pragma once

#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "vostrel/bitvec.h"
#include "vostrel/bmat.h"
#include "vostrel/dm.h"
#include "vostrel/dmat.h"
#include "vostrel/jdxlist.h"
#include "vostrel/ldu.h"
#include "vostrel/perm.h"
#include "vostrel/permcycle.h"
#include "vostrel/prioq.h"
#include "vostrel/runtime.h"
#include "vostrel/sbmat.h"
#include "vostrel/smat.h"
#include "vostrel/vec.h"

namespace vost::toolkit {

// What a C record points to, and the record itself, come from these: callers release them with free().
template <class T>
T* allocate(std::size_t count) {
  return static_cast<T*>(_qira_malloc(count, sizeof(T)));
}

template <class T>
T* allocate_zeroed(std::size_t count = 1) {
  return static_cast<T*>(_qira_calloc(count, sizeof(T)));
}

template <class T>
void reallocate(T*& array, std::size_t count) {
  array = static_cast<T*>(_qira_realloc(array, count, sizeof(T)));
}

template <class T>
T* new_record(const T& fields) {
  return new (allocate<T>(1)) T(fields);
}

// Reports exhausted memory as a failed _qira_malloc does, and ends the process.
[[noreturn]] void out_of_memory();

template <class T>
struct Allocator {
  using value_type = T;

  Allocator() = default;
  template <class Other>
  Allocator(const Allocator<Other>&) {}

  T* allocate(std::size_t count) { return toolkit::allocate<T>(count); }
  void deallocate(T* block, std::size_t) { std::free(block); }
  bool operator==(const Allocator&) const = default;
};

// The toolkit's std::vector. It does not throw: exhausted memory ends the process, as everywhere in the toolkit.
template <class T>
using Array = std::vector<T, Allocator<T>>;

// Returns work(), which may use code that throws std::bad_alloc, such as the direct solver's.
template <class Work>
decltype(auto) exit_on_bad_alloc(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

// The function that releases a record. A new kind of record adds its own.
template <class Record>
inline constexpr auto kRelease = nullptr;

// clang-format off
template <> inline constexpr auto kRelease<bitvec> = bitvec_release;
template <> inline constexpr auto kRelease<bmat> = bmat_free;
template <> inline constexpr auto kRelease<dm> = [](dm* matrix) { dm_free(&matrix); };
template <> inline constexpr auto kRelease<dmat> = dmat_free;
template <> inline constexpr auto kRelease<jdxlist> = jdxlist_free;
template <> inline constexpr auto kRelease<ldu> = ldu_free;
template <> inline constexpr auto kRelease<perm> = perm_free;
template <> inline constexpr auto kRelease<permcycle> = permcycle_free;
template <> inline constexpr auto kRelease<prioq> = pq_free;
template <> inline constexpr auto kRelease<sbmat> = sbmat_free;
template <> inline constexpr auto kRelease<smat> = smat_free;
template <> inline constexpr auto kRelease<smat_col_index> = smat_col_index_free;
template <> inline constexpr auto kRelease<vec> = vec_release;
// clang-format on

struct ReleaseRecord {
  template <class Record>
  void operator()(Record* record) const {
    kRelease<Record>(record);
  }
};

struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// A unique_ptr that can be passed to the C functions as it is.
template <class T, class Deleter>
class Handle : public std::unique_ptr<T, Deleter> {
 public:
  Handle() = default;
  explicit Handle(T* pointer) : std::unique_ptr<T, Deleter>(pointer) {}

  operator T*() const { return this->get(); }
  explicit operator bool() const { return this->get() != nullptr; }
};

// Owns a record with all that it points to:  const Owned<vec> r(vec_copy(nullptr, b));  vec_scale(r, 2.0);
template <class Record>
using Owned = Handle<Record, ReleaseRecord>;

// Owns one block alone: a plain array, or a record that wraps someone else's arrays.
template <class T>
using OwnedBlock = Handle<T, FreeBlock>;

// A record that takes over the blocks to which its fields point. They go if the record itself cannot be had, as in the
// iterative mode, where exhausted memory throws:  OwnedBlock<int> p(allocate<int>(n));  new_owner(perm{n, p}, p);
template <class T, class... Blocks>
T* new_owner(const T& fields, Handle<Blocks, FreeBlock>&... blocks) {
  T* const record = new_record(fields);
  (blocks.release(), ...);
  return record;
}

// Lets a C function store a new record in an owner:  smat_vert_split(A, k, Out(top), Out(bottom));
template <class T, class Deleter>
class Out {
 public:
  explicit Out(Handle<T, Deleter>& owner) : owner_(owner) {}
  ~Out() { owner_.reset(received_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  operator T**() { return &received_; }

 private:
  Handle<T, Deleter>& owner_;
  T* received_ = nullptr;
};

// Releases the record, if there is one, to which a member of a C record points, and clears the member.
template <class... Records>
void discard(Records*&... members) {
  (Owned<Records>(std::exchange(members, nullptr)), ...);
}

}  // namespace vost::toolkit
