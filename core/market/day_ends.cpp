// Day ends: walked days remembered, and futures' settlements found from a bound some days back.
#include "core/market/day_ends.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace marlo {
namespace core {
namespace {

// How many days before the one asked for the first search for a future's settlement starts
// from the model's bound; the search doubles the span when the bound has not narrowed to one
// price by then, and ends at the contract's first day at the latest.
constexpr int kFirstSpan = 3;

// One future's previous settlement on one day fixed; every other asked of `rest`.
class FixedSettlement : public SettlementSource {
 public:
  FixedSettlement(int entry, int td, double value, const SettlementSource& rest)
      : m_entry(entry), m_day(td), m_value(value), m_rest(rest) {}
  double PreSettlement(int entry, int td) const override {
    return entry == m_entry && td == m_day ? m_value : m_rest.PreSettlement(entry, td);
  }

 private:
  int m_entry;
  int m_day;
  double m_value;
  const SettlementSource& m_rest;
};

// Compares as equal when both hold no value.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

DayEnd DayEnds::Of(int entry, int td) const {
  if (const DayEnd* known = Known(entry, td)) return *known;
  if (m_catalogue.entries[entry].info->ins_class == md::kFuture) return FutureEnd(entry, td);
  DayCursor c;
  c.Start(m_catalogue, entry, td, this);
  while (!c.Done()) c.Step();
  const DayEnd end{c.TickForBars().last_price, c.Settlement()};
  m_ends.emplace(std::make_pair(entry, td), end);
  return end;
}

const DayEnd* DayEnds::Known(int entry, int td) const {
  auto it = m_ends.find({entry, td});
  return it == m_ends.end() ? nullptr : &it->second;
}

void DayEnds::Record(const DayCursor& cursor) const {
  if (!cursor.Started() || !cursor.Done() || cursor.GetSchedule().total == 0) return;
  m_ends.emplace(std::make_pair(cursor.PathEntry(), cursor.TradingDay()),
                 DayEnd{cursor.TickForBars().last_price, cursor.Settlement()});
}

double DayEnds::PreSettlement(int entry, int td) const {
  const int prev = PrevTradingDay(td);
  if (!m_catalogue.Active(entry, prev)) return kNoValue;
  return Of(entry, prev).settlement;
}

void DayEnds::SettlementBound(int entry, int td, double* low, double* high) const {
  // The first day's limits centre on the model's previous close; every later day's settlement
  // lies in its price band, whose ends rise with the previous settlement: the band of the lowest
  // previous settlement bounds it from below, that of the highest from above.
  int day = m_catalogue.entries[entry].first_day;
  if (!IsTradingDay(day)) day = NextTradingDay(day);
  const DayLevels levels = ComputeDayLevels(m_catalogue, entry, day);
  *low = levels.path_low;
  *high = levels.path_high;
  while (day < td) {
    day = NextTradingDay(day);
    const FixedSettlement from_low(entry, day, *low, *this);
    const FixedSettlement from_high(entry, day, *high, *this);
    *low = ComputeDayLevels(m_catalogue, entry, day, &from_low).path_low;
    *high = ComputeDayLevels(m_catalogue, entry, day, &from_high).path_high;
  }
}

DayEnd DayEnds::WalkWith(int entry, int td, double pre_settlement) const {
  const FixedSettlement fixed(entry, td, pre_settlement, *this);
  DayCursor c;
  c.Start(m_catalogue, entry, td, &fixed);
  while (!c.Done()) c.Step();
  return DayEnd{c.TickForBars().last_price, c.Settlement()};
}

// A day's prices are its model path's, each moved into the day's price band, whose ends the
// previous settlement s raises: every price, and so the volume-weighted average and its
// rounding, is a non-decreasing function of s (a price clamped to bounds rising with s, sums of
// positive terms, rounding). The days walked at both ends of a bound on s therefore bound the
// day's settlement, and where both ends give one settlement every s between gives it too. The
// day's close is known where both ends give one close as well.
DayEnd DayEnds::FutureEnd(int entry, int td) const {
  for (int span = kFirstSpan;; span *= 2) {
    // The days to walk, back from td to a day whose previous settlement is known or bounded.
    std::vector<int> days{td};
    bool exact = false;
    double low = kNoValue, high = kNoValue;  // the bound (equal, or both NaN, when exact)
    for (int day = td;; day = days.back()) {
      const int prev = PrevTradingDay(day);
      if (!m_catalogue.Active(entry, prev)) {
        exact = true;  // the first day: the model's previous close stands for the settlement
        break;
      }
      if (const DayEnd* known = Known(entry, prev)) {
        exact = true;
        low = high = known->settlement;
        break;
      }
      if (static_cast<int>(days.size()) > span) {
        if (m_catalogue.entries[entry].first_day == 0) {
          exact = true;  // a future listed forever (none such is shipped): the model's close
        } else {
          SettlementBound(entry, prev, &low, &high);
        }
        break;
      }
      days.push_back(prev);
    }
    std::reverse(days.begin(), days.end());
    for (int day : days) {
      if (exact) {
        const DayEnd end = WalkWith(entry, day, low);
        m_ends.emplace(std::make_pair(entry, day), end);
        low = high = end.settlement;
        continue;
      }
      const DayEnd a = WalkWith(entry, day, low);
      const DayEnd b = WalkWith(entry, day, high);
      low = a.settlement;
      high = b.settlement;
      if (Same(low, high)) {
        exact = true;
        if (Same(a.close, b.close)) m_ends.emplace(std::make_pair(entry, day), a);
      }
    }
    if (const DayEnd* end = Known(entry, td)) return *end;
  }
}

}  // namespace core
}  // namespace marlo
