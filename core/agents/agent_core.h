// What the core's strategy engines (target-position agent, market maker) read from and send to
// the core they run on: quotes, positions and orders of one account, inserts and cancels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "marlo/bexa_api.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"

namespace marlo {
namespace core {

class Engine;

// Lots of one side (long or short) of a position, summed over its legs.
struct SideLots {
  int32_t today = 0;
  int32_t his = 0;
  int32_t frozen_today = 0;
  int32_t frozen_his = 0;

  int32_t Volume() const { return today + his; }
  int32_t FreeToday() const { return today - frozen_today; }
  int32_t FreeHis() const { return his - frozen_his; }
};

// A position as the strategy engines need it.
struct PositionLots {
  SideLots long_side;
  SideLots short_side;
  double close_profit = 0.0;  // of the trading day, both sides

  int32_t Net() const { return long_side.Volume() - short_side.Volume(); }
};

// Splits "EX.ins" at the first "."; a text without "." has an empty exchange.
std::pair<std::string, std::string> SplitExchange(const std::string& symbol);

// Whether closing on the exchange tells today's lots from earlier ones.
bool SeparatesCloseToday(const std::string& exchange_id);

// True when the quote carries market data (its trading day is set once data arrived).
bool HasMarketData(const md::Instrument& quote);

// Reads the store of one core and sends it commands. Everything runs on the thread that steps
// the core, between its steps; nothing here blocks.
class CoreAccess {
 public:
  explicit CoreAccess(std::shared_ptr<BexaApi> api);

  BexaApi& Api() { return *m_api; }
  // The live record of the symbol's quote, or null.
  std::shared_ptr<const md::Instrument> Quote(const std::string& symbol) const;
  // The position of account, unit and symbol; no record counts as no lots.
  PositionLots Position(const std::string& account, int unit, const std::string& symbol) const;
  // The same under the position's store key (future::Position::MakeKey), for a caller that asks
  // every step and keeps the key.
  PositionLots PositionAt(const std::string& key) const;
  // The live record of the account's order, or null.
  std::shared_ptr<const future::Order> Order(const std::string& account,
                                             const std::string& order_id) const;
  // Keeps the symbol's quote coming when the core is the engine (other cores are fed by their
  // owner).
  void WatchQuote(const std::string& symbol);
  // Whether the core takes orders of the symbol now (always, when it cannot tell).
  bool IsTradingTime(const std::string& symbol) const;

 private:
  std::shared_ptr<BexaApi> m_api;
  std::shared_ptr<BexaNodeDb> m_db;
  Engine* m_engine = nullptr;  // m_api, when it is the engine
};

}  // namespace core
}  // namespace marlo
