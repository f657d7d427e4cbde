// Trading phases from session hours and the market's trading calendar, and the catalogue lookup
// of an instrument's sessions.
#include "core/net/trading_phase.h"

#include <cctype>

#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"

namespace marlo {
namespace core {
namespace {

constexpr int64_t kSecondNs = 1000000000LL;
constexpr int64_t kDayNs = 86400LL * kSecondNs;
constexpr int64_t kLocalOffsetNs = 8LL * 3600 * kSecondNs;

int64_t FloorDivide(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// "HH:MM:SS" as seconds (hours may pass 23); -1 when malformed.
int32_t ParseClock(const std::string& text) {
  int parts[3] = {0, 0, 0};
  int index = 0;
  bool digit = false;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      parts[index] = parts[index] * 10 + (c - '0');
      if (parts[index] > 100) return -1;
      digit = true;
    } else if (c == ':' && digit && index < 2) {
      ++index;
      digit = false;
    } else {
      return -1;
    }
  }
  if (index != 2 || !digit || parts[1] > 59 || parts[2] > 59) return -1;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::vector<std::pair<int32_t, int32_t>> ParseSpans(
    const std::vector<std::vector<std::string>>& texts) {
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (const auto& span : texts) {
    if (span.size() != 2) continue;
    const int32_t begin = ParseClock(span[0]);
    const int32_t end = ParseClock(span[1]);
    if (begin < 0 || end <= begin) continue;
    spans.emplace_back(begin, end);
  }
  return spans;
}

}  // namespace

const char* TradingPhaseText(TradingPhase phase) {
  switch (phase) {
    case TradingPhase::kAuction:
      return "AUCTIONORDERING";
    case TradingPhase::kContinuous:
      return "CONTINOUS";
    case TradingPhase::kNoTrading:
      break;
  }
  return "NOTRADING";
}

SessionHours SessionHoursFromTexts(const std::vector<std::vector<std::string>>& day,
                                   const std::vector<std::vector<std::string>>& night) {
  SessionHours hours;
  hours.day = ParseSpans(day);
  hours.night = ParseSpans(night);
  return hours;
}

TradingPhase PhaseAt(const SessionHours& hours, int64_t now_ns, const ListedOn& listed) {
  if (hours.day.empty() && hours.night.empty()) return TradingPhase::kNoTrading;
  const int64_t local = now_ns + kLocalOffsetNs;
  const int64_t today = FloorDivide(local, kDayNs);
  TradingPhase phase = TradingPhase::kNoTrading;
  // Trading days and night sessions follow the market's calendar: no trading on a holiday, and
  // no night session on the evening before a trading day that a holiday separates from the
  // previous one (its day session is then the first session, with the call auction before it).
  // A night session lies on the evening of the previous trading day, at most the Friday before a
  // Monday, and ends at most past the next midnight, so the days around today cover every one.
  const TradingCalendar& calendar = Calendar();
  for (int64_t day = today - 1; day <= today + 4; ++day) {
    const int trading_day = static_cast<int>(day);
    if (!calendar.IsTradingDay(trading_day)) continue;
    if (listed && !listed(trading_day)) continue;
    const bool night = !hours.night.empty() && calendar.HasNight(trading_day);
    const int64_t night_base = static_cast<int64_t>(calendar.Prev(trading_day)) * kDayNs;
    const int64_t day_base = day * kDayNs;
    const auto inside = [local](int64_t base, const std::pair<int32_t, int32_t>& span) {
      return local >= base + span.first * kSecondNs && local < base + span.second * kSecondNs;
    };
    if (night) {
      for (const auto& span : hours.night) {
        if (inside(night_base, span)) return TradingPhase::kContinuous;
      }
    }
    for (const auto& span : hours.day) {
      if (inside(day_base, span)) return TradingPhase::kContinuous;
    }
    if (!night && hours.day.empty()) continue;
    const int64_t open = night ? night_base + hours.night.front().first * kSecondNs
                               : day_base + hours.day.front().first * kSecondNs;
    if (local >= open - kAuctionLeadSeconds * kSecondNs && local < open) {
      phase = TradingPhase::kAuction;
    }
  }
  return phase;
}

std::optional<InstrumentSessions> CatalogueSessions(const std::string& symbol) {
  std::shared_ptr<const Catalogue> catalogue = Catalogue::Embedded();
  const int entry = catalogue->Find(symbol);
  if (entry < 0) return std::nullopt;
  const auto& info = *catalogue->entries[entry].info;
  InstrumentSessions sessions;
  sessions.hours = SessionHoursFromTexts(info.trading_time_day, info.trading_time_night);
  sessions.listed = [catalogue, entry](int trading_day) {
    return catalogue->Active(entry, trading_day);
  };
  return sessions;
}

}  // namespace core
}  // namespace marlo
