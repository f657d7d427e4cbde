// The checks an exchange makes before it accepts an order: a limit price on the tick grid and
// inside the day's band, the per-order volume maximum, stock board lots, and the trading phase.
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
