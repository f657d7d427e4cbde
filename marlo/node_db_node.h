// The store node of one record key: five shared slots holding the live record, the record before
// the last view notification, the last published snapshot, the snapshot before it, and the core's.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "marlo/records_fwd.h"

namespace marlo {

// A node lives as long as anybody holds it (the type map while its key exists, touched and
// published sets, views, merged views, Python objects). Records are immutable: every change puts
// a new record object into a slot, so a record read from a slot never changes under its reader.
template <typename T>
struct ContentNode {
  using RecordPtr = std::shared_ptr<const T>;

  // The fields are laid out for the cache: a write touches slot 0, slot 1 and `in_lists`, and
  // the publication touches slots 0, 2 and 3, the two view bit sets and `in_lists`, which lie in
  // the node's first 65 bytes, so that publishing a node reads no line its write did not.

  // Slot 0: the live record, the record of the last action applied to the key; empty after an
  // action without a record.
  RecordPtr record;
  // Slot 2: the record as of the end of the core step that last published this node.
  RecordPtr snapshot;
  // Slot 3: what slot 2 held before the last publication.
  RecordPtr prev_snapshot;

  // What the filters of the reader's views said of slots 0 and 2, one bit per view (the view's
  // slot bit), so that a view whose filter refuses the new record knows without calling the
  // filter again whether the record was visible at the last publication or is in the view now.
  // Kept by the reader (its slot table of T is `view_bits_owner`) and its views on the writer
  // thread: the bit of a view is set by its Init and by each of its updates, and the publication
  // copies the record's bits to the snapshot's with the record itself. A node without an owner
  // (made outside a reader, or left by an exception half-way through telling the views) has no
  // bits its views may trust, and they ask their filters instead.
  // Bit s: the record the view of slot s saw last (slot 0 once the view was told, slot 1 while
  // it is being told) passed its filter.
  std::uint64_t view_passes = 0;
  // Bit s: slot 2 passed the filter of the view of slot s.
  std::uint64_t view_snapshot_passes = 0;

  // Which of its reader's node lists (touched since the last publication, published by it) hold
  // the node, one bit per list, so that a list tells membership without a search. Written only
  // by the reader's writer thread under the store mutex.
  std::uint8_t in_lists = 0;

  // Slot 1: the record as of the last completed view notification. While the views are told of
  // an action it still holds the record that slot 0 held before that action.
  RecordPtr prev_record;
  // The reader's slot table of T whose views keep the bits above; null: nobody does.
  const void* view_bits_owner = nullptr;
  // Slot 4: kept by the core; the store itself neither reads nor writes it.
  RecordPtr extra;

  // Puts `prev` into slot 1, releasing what slot 1 held (merged group views use it on their
  // group nodes after a rebuild).
  void UpdatePrev(RecordPtr prev) { prev_record = std::move(prev); }
};

// Makes `to` share what `from` holds, as `to = from` does, in code the compiler keeps inline:
// a slot that already shares it is left alone, any other takes a copy and releases its own.
template <typename R>
inline void CopyRecordSlot(std::shared_ptr<R>& to, const std::shared_ptr<R>& from) {
  if (to == from && !to.owner_before(from) && !from.owner_before(to)) return;
  std::shared_ptr<R> copy(from);
  to.swap(copy);
}

}  // namespace marlo
