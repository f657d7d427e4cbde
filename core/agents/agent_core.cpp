// Store reads and core hooks of the strategy engines: quotes, positions and orders of one
// account, and the engine's quote watch and trading-time answer when the core is the engine.
#include "core/agents/agent_core.h"

#include <stdexcept>

#include "core/engine/engine.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace marlo {
namespace core {
namespace {

// Adds all four lot counts of one leg to the side. PositionAt calls it for both legs of each side,
// so a side's totals are the sum over its two legs.
void AddLeg(const future::SubPosition& leg, SideLots* side) {
  side->today += leg.volume_today;
  side->his += leg.volume_his;
  side->frozen_today += leg.volume_frozen_today;
  side->frozen_his += leg.volume_frozen_his;
}

// Reads only the first reader of the store; with no readers, null. A key with no entry, or an
// entry whose node is null, also gives null, so callers need only one null check.
template <typename T>
std::shared_ptr<const T> Live(const BexaNodeDb& db, const std::string& key) {
  if (db.readers.empty()) return nullptr;
  const auto& map = db.readers.front()->GetRecords<T>();
  auto it = map.find(key);
  return it == map.end() || !it->second ? nullptr : it->second->record;
}

}  // namespace

// Splits at the first dot only: "SHFE.cu2201" gives {"SHFE", "cu2201"}, "A.b.c" gives {"A",
// "b.c"}, and "cu2201" gives {"", "cu2201"}.
std::pair<std::string, std::string> SplitExchange(const std::string& symbol) {
  const auto dot = symbol.find('.');
  if (dot == std::string::npos) return {std::string(), symbol};
  return {symbol.substr(0, dot), symbol.substr(dot + 1)};
}

bool SeparatesCloseToday(const std::string& exchange_id) {
  return exchange_id == "SHFE" || exchange_id == "INE";
}

bool HasMarketData(const md::Instrument& quote) { return !quote.trading_day.empty(); }

// Throws when there is no core or the core has no store. m_engine stays null when the core is not
// an Engine; then WatchQuote does nothing and IsTradingTime answers true.
CoreAccess::CoreAccess(std::shared_ptr<BexaApi> api) : m_api(std::move(api)) {
  if (!m_api) throw std::invalid_argument("a strategy engine needs a core");
  m_db = m_api->GetNodeDb();
  if (!m_db) throw std::invalid_argument("the core has no record store");
  m_engine = dynamic_cast<Engine*>(m_api.get());
}

std::shared_ptr<const md::Instrument> CoreAccess::Quote(const std::string& symbol) const {
  return Live<md::Instrument>(*m_db, symbol);
}

PositionLots CoreAccess::Position(const std::string& account, int unit,
                                  const std::string& symbol) const {
  return PositionAt(future::Position::MakeKey(account, unit, symbol));
}

// No record leaves every count zero. close_profit is summed over all four legs, whichever side
// they belong to.
PositionLots CoreAccess::PositionAt(const std::string& key) const {
  PositionLots lots;
  auto record = Live<future::Position>(*m_db, key);
  if (!record) return lots;
  AddLeg(record->long_leg_1, &lots.long_side);
  AddLeg(record->long_leg_2, &lots.long_side);
  AddLeg(record->short_leg_1, &lots.short_side);
  AddLeg(record->short_leg_2, &lots.short_side);
  for (const auto* leg : {&record->long_leg_1, &record->long_leg_2, &record->short_leg_1,
                          &record->short_leg_2}) {
    lots.close_profit += leg->close_profit;
  }
  return lots;
}

std::shared_ptr<const future::Order> CoreAccess::Order(const std::string& account,
                                                       const std::string& order_id) const {
  // Orders are stored under account and order id joined by "|", e.g. "acc1|42".
  return Live<future::Order>(*m_db, account + "|" + order_id);
}

void CoreAccess::WatchQuote(const std::string& symbol) {
  if (m_engine) m_engine->WatchQuote(symbol);
}

bool CoreAccess::IsTradingTime(const std::string& symbol) const {
  return m_engine ? m_engine->IsTradingTime(symbol) : true;
}

}  // namespace core
}  // namespace marlo
