// The closes and settlement prices the market's trading days end at: the days walked so far, and
// a future's previous settlement worked out from a few days before it instead of its whole life.
#pragma once

#include <map>
#include <utility>

#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"

namespace marlo {
namespace core {

// How a trading day of an instrument ended: its close and its settlement price.
struct DayEnd {
  double close = kNoValue;
  double settlement = kNoValue;
};

// A future's limits centre on its previous settlement, the average of the day before, whose own
// limits centred on the settlement before it, and so on back to the contract's first day. The
// model's path of a day does not depend on that chain (only where the limits stop it), and its
// prices always lie in the day's price band; so the settlement of a day a few days back is
// bounded without walking a day (SettlementBound), and walking forward from both ends of the
// bound narrows it to one price within a few days (see FutureEnd). Days are walked with this
// object as their settlement source, so every walk of the market agrees with every other.
class DayEnds : public SettlementSource {
 public:
  explicit DayEnds(const Catalogue& catalogue) : m_catalogue(catalogue) {}

  // The end of trading day `td` of `entry` (not a continuous contract), a day it trades on.
  DayEnd Of(int entry, int td) const;
  // The end of the day when it is known already, without walking; null otherwise.
  const DayEnd* Known(int entry, int td) const;
  // Remembers how a day ended that `cursor` (started with this source) walked in full.
  void Record(const DayCursor& cursor) const;

  double PreSettlement(int entry, int td) const override;

 private:
  // The end of a future's day: from a known day or its first day, or else from a bound on the
  // settlement of a day some days back, walked forward.
  DayEnd FutureEnd(int entry, int td) const;
  // Bounds the settlement of future `entry` on day `td` from the model's bands alone: the ends
  // of each day's price band, day after day from the first.
  void SettlementBound(int entry, int td, double* low, double* high) const;
  // Walks the day with `pre_settlement` as its previous settlement (NaN: the first day's rule).
  DayEnd WalkWith(int entry, int td, double pre_settlement) const;

  const Catalogue& m_catalogue;
  mutable std::map<std::pair<int, int>, DayEnd> m_ends;
};

}  // namespace core
}  // namespace marlo
