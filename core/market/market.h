// The engine's market: the instrument catalogue shipped with the module, simulated quotes and the
// tick and K-line series, and the market-data commands (instrument queries, quote and chart
// subscriptions).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "core/engine/engine_parts.h"

namespace marlo {
struct ChartData;
namespace core {

class Market : public EnginePart {
 public:
  // `chart` is the tree GetChartData hands out; the market updates it in place.
  static std::unique_ptr<Market> Create(const BexaApiOptions& options,
                                        std::shared_ptr<ChartData> chart,
                                        structlog::Logger* logger);

  // The catalogue record of a symbol (static fields only), or null for an unknown symbol.
  virtual std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) const = 0;
  // The quote of the symbol as of `now`, with depth, limits and the catalogue fields; from now on
  // the market keeps the symbol's quote current in the store. Null for an unknown symbol.
  virtual std::shared_ptr<const md::Instrument> CurrentQuote(const std::string& symbol,
                                                             int64_t now) = 0;
  // Whether the instrument is inside one of its trading sessions at `now`.
  virtual bool IsTradingTime(const std::string& symbol, int64_t now) const = 0;
  // The trading day (YYYYMMDD) that `now` belongs to; night sessions belong to the next one.
  virtual int TradingDay(int64_t now) const = 0;
  // Whether the instrument has been listed by the trading day of `now` (a market that knows no
  // listing dates takes every instrument as listed).
  virtual bool IsListed(const std::string& symbol, int64_t now) const { return true; }
  // The settlement price of the symbol on a trading day (YYYYMMDD) on which it trades: for
  // futures the volume-weighted average price of the day's trades (of the session's last hour
  // on CFFEX), for the others the close. NaN when the market cannot tell.
  virtual double SettlementPrice(const std::string& symbol, int trading_day) const {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // The price of an option's underlying that the option is exercised against at its expiry: the
  // settlement price of the underlying on the option's last trading day; for an option on an
  // index, the final price the index futures of that day settle at too (the mean of the index
  // over the day's last two hours), with the option's decimals. NaN when the market cannot tell.
  virtual double UnderlyingExpiryPrice(const std::string& option) const;
};

}  // namespace core
}  // namespace marlo
