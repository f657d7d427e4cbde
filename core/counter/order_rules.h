// The checks an exchange makes before it accepts an order: a limit price on the tick grid and
// inside the day's band, the per-order volume maximum, stock board lots of buys and sells, and the
// trading phase.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/net/trading_phase.h"
#include "marlo/md_records.h"

namespace marlo {
namespace core {

// Each returns the refusal text, or the empty text when the exchange takes the order. `noun`
// names the kind of instrument in the text ("合约" or "证券").

// A limit price: positive, a whole multiple of the price tick and inside the day's band; a tick
// or a band the quote does not give is not checked.
std::string LimitPriceRefusal(const md::Instrument& quote, const std::string& symbol,
                              const char* noun, double price);

// The volume of one order against the instrument's maximum for its price type (0: no maximum);
// `unit` names the volume's unit in the text ("手" or "股").
std::string OrderVolumeRefusal(const md::Instrument& info, const std::string& symbol,
                               const char* noun, const char* unit, bool market_order,
                               int32_t volume);

// The shares of a stock buy: boards of the SSE STAR market take 200 shares at least in steps of
// one share; every other board takes whole lots of 100 shares.
std::string StockBuyLotRefusal(const std::string& exchange_id, const std::string& instrument_id,
                               int32_t volume);

// The shares of a stock sell, checked like an exchange against the account's available position
// (`sellable`: held since before today, less what is sold today and what other open sell orders
// hold, so shares an open order already offers count as offered). Shares short of a board lot
// must go all in one order:
// - SSE STAR market: 200 shares at least in steps of one share, or all `sellable` shares when they
//   are fewer than 200 (sellable 451: 200 to 451 go, 51 and 100 do not; sellable 150: only 150).
// - every other board: whole lots of 100 shares, alone or with the whole odd remainder of
//   `sellable` (its shares beyond whole lots), so that remainder may go alone but never in parts
//   (sellable 450: 50, 100, 150, 400 and 450 go, 30 and 120 do not; sellable 300: no odd volume).
// A volume above `sellable` is refused before this check, with its own text.
std::string StockSellLotRefusal(const std::string& exchange_id, const std::string& instrument_id,
                                int32_t volume, int32_t sellable);

// The trading phase of instruments at an instant, from the session tables of their records (a
// record without tables trades at any time); the tables of a symbol are read once. Used on the
// thread that steps the core.
class SessionPhases {
 public:
  TradingPhase At(const md::Instrument& info, int64_t now);

 private:
  std::unordered_map<std::string, SessionHours> m_hours;  // by symbol
};

}  // namespace core
}  // namespace marlo
