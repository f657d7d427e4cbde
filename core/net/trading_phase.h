// The trading phase of an instrument at an instant, from its trading sessions: call-auction order
// entry in the minutes before a trading day's first session, continuous trading inside a session,
// no trading otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace marlo {
namespace core {

enum class TradingPhase { kNoTrading, kAuction, kContinuous };

// The status text the trading-status service sends for a phase: "NOTRADING", "AUCTIONORDERING"
// or "CONTINOUS" (the service's own spelling).
const char* TradingPhaseText(TradingPhase phase);

// Call-auction order entry runs this long before the first session of a trading day.
inline constexpr int32_t kAuctionLeadSeconds = 300;

// The sessions of one instrument in seconds from local (UTC+8) midnight, [begin, end); a night
// session may end past 24:00. Night sessions belong to the next trading day and lie on the
// evening of the trading day before it (Friday evening for Monday).
struct SessionHours {
  std::vector<std::pair<int32_t, int32_t>> day;
  std::vector<std::pair<int32_t, int32_t>> night;
};

// Reads the catalogue's [["HH:MM:SS","HH:MM:SS"], ...] lists; malformed or empty spans are left
// out.
SessionHours SessionHoursFromTexts(const std::vector<std::vector<std::string>>& day,
                                   const std::vector<std::vector<std::string>>& night);

// Whether the instrument is listed on a trading day, given as local days since 1970-01-01.
using ListedOn = std::function<bool(int trading_day)>;

// The phase at `now_ns` (ns since the Unix epoch). Trading days are those of the market's
// calendar (weekdays that are not holidays); a night session is held only where the calendar
// holds one (not after a holiday). `listed` (empty: always listed) removes the days on which the
// instrument does not trade.
TradingPhase PhaseAt(const SessionHours& hours, int64_t now_ns, const ListedOn& listed = nullptr);

// The sessions and listing days of a symbol of the engine's instrument catalogue; nothing for a
// symbol the catalogue does not hold.
struct InstrumentSessions {
  SessionHours hours;
  ListedOn listed;
};
std::optional<InstrumentSessions> CatalogueSessions(const std::string& symbol);

}  // namespace core
}  // namespace marlo
