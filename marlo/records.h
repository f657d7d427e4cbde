// All record types of the record store, and the merge rules with which merged group views fold
// the records of one group into a single record.
#pragma once

#include <string>

#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/node_pointer.h"
#include "marlo/records_fwd.h"
#include "marlo/security_records.h"

namespace marlo {

// The marker a merged text takes once two members disagree.
inline constexpr char kMergeMarker[] = "-";

// Text merge with an explicit marker: an empty target takes the source; a target equal to the
// source or to the marker stays; any other target becomes the marker. So a merged text is the
// members' common text, or the marker once two members differ.
template <typename Text>
void NodeDbMerge(Text& target, const Text& source, const std::string& marker) {
  if (target.empty()) {
    target = source;
  } else if (!(target == source) && !(target == marker)) {
    target = marker;
  }
}

// Text merge with the marker "-".
void NodeDbMerge(std::string& target, const std::string& source);

// Merge of one member record into a group's merged record, per record type.
template <typename T>
struct NodeDbMerger;

template <>
struct NodeDbMerger<future::Order> {
  static void Merge(future::Order* target, const future::Order* source);
};

template <>
struct NodeDbMerger<future::SubPosition> {
  static void Merge(future::SubPosition* target, const future::SubPosition* source);
};

// Each leg by the leg rule, then the texts and the instrument link.
template <>
struct NodeDbMerger<future::Position> {
  static void Merge(future::Position* target, const future::Position* source);
};

// Amounts added up, texts merged, the two ratios recomputed from the sums.
template <>
struct NodeDbMerger<future::Account> {
  static void Merge(future::Account* target, const future::Account* source);
};

// Takes nothing from the member: the merged record stays as it was.
template <>
struct NodeDbMerger<security::Order> {
  static void Merge(security::Order* target, const security::Order* source);
};

}  // namespace marlo
