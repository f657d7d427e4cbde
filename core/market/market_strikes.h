// Option strikes listed as the underlying moves: every listed expiry keeps several strikes on each
// side of the underlying's previous close, new ones listed from the next trading day.
#pragma once

namespace marlo {
namespace core {

class Catalogue;

// Strikes a standard option series keeps listed on each side of the at-the-money strike.
inline constexpr int kStrikesEachSide = 4;

// Adds to the catalogue the options the exchanges list over each series' life: on every trading
// day of a series of standard options (one underlying and expiry), the strikes on the series'
// interval from kStrikesEachSide below to kStrikesEachSide above the strike nearest the
// underlying's previous close, those not yet listed listed from that day, calls and puts alike.
// The new options copy the nearest listed option of their class (settings, dates, names with the
// strike changed); stock exchanges number them on from the exchange's highest option code in the
// order of listing. Deterministic: the same catalogue always gains the same options.
void ListStrikes(Catalogue& catalogue);

}  // namespace core
}  // namespace marlo
