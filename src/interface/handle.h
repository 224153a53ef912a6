// The caller's handle, and BASIC, the record behind it that owns all the state of the direct solver.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "accuracy/acceleration.h"
#include "records/analysis.h"
#include "records/factor.h"
#include "records/stage_times.h"
#include "records/workspace.h"

namespace vost {

// Of the last call that passed the input check. They bind the calls that follow, until the next analysis.
struct KeptValues {
  int mtype = 0;  // 0 before any such call
  Index n = 0;
  int max_fac_store = 0;
  Ordering ordering = Ordering::kDissection;
  bool verbose = false;
};

// In kilobytes.
struct MemoryFigures {
  int peak = 0;       // of the analysis
  int permanent = 0;  // what the analysis keeps
  int numeric = 0;    // one factor, and the workspace
};

struct Basic {
  Ledger ledger;                     // first, so that it outlives the arrays of the others
  std::optional<Analysis> analysis;  // the structure that every factor shares
  std::vector<Factor> factors;       // the table of factors, by matrix number
  Workspace workspace;

  KeptValues kept;
  MemoryFigures memory;
  AccelerationState acceleration;
  StageTimes times;

  // Null unless that matrix number holds a factor, or the inverse that has replaced one.
  Factor* find_factor(int matrix_number);

  // In the process's list of records, with the slots of the handle that holds it.
  void* const* owner = nullptr;
  Basic* next_record = nullptr;
};

// A view of the 64 slots.
class Handle {
 public:
  explicit Handle(void* slots) : slots_(static_cast<void**>(slots)) {}

  // Null while the handle is fresh.
  Basic* basic() const { return calls() == 0 ? nullptr : static_cast<Basic*>(slots_[kControlRecord]); }

  // Counts a call, and gives a fresh handle its record.
  Basic& open() const;

  // Shows in the slots which blocks exist. They are for the caller to look at: the library finds all through BASIC.
  void publish() const;

  // Frees everything; the handle is fresh again.
  void release() const;

  // Makes the handle fresh, whatever it held. What a record of this handle holds is freed, unless a call is working
  // on it; an array that was never a handle, or a copy of one, only has its slots emptied.
  void clear() const;

  // The word that a call claims while it works on the handle. It holds no block, so the handle's other functions
  // leave it alone; only clear() empties it.
  void** in_use_word() const { return slots_ + kInUse; }

 private:
  enum Slot {
    kCalls = 0,  // since the last analysis began
    kControlRecord = 1,
    kInUse = 2,
    kFactorTable = 3,
    kFactorStructure = 7,
    kNumericWork = 9,
    kUpdateLists = 11,
    kMatching = 12,
    kScaling = 13,
    kPadding = 15,
    kFirstReserved = 20,  // from here on, they stay as the caller left them
    kSlotCount = 64,
  };

  std::uintptr_t calls() const { return reinterpret_cast<std::uintptr_t>(slots_[kCalls]); }
  void clear_blocks() const;
  bool holds_own_record() const;

  void** slots_;
};

// One call's hold on a word that marks something as in use, from its construction to its end. The word changes
// atomically, so of two calls that meet, even on a fresh handle, exactly one holds it; the other is refused, and must
// touch nothing that the word guards.
class Claim {
 public:
  // A null word guards nothing, and is never refused.
  explicit Claim(void** word);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool refused() const { return refused_; }

 private:
  void** word_ = nullptr;  // if held
  bool refused_ = false;
};

}  // namespace vost
