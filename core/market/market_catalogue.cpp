// Parses the embedded instrument catalogue (RapidJSON) into instrument records, trading times and
// simulation settings, links options and continuous contracts to their underlyings, and lists
// the embedded catalogue's option strikes over time.
#include "core/market/market_catalogue.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <stdexcept>

#include "core/market/market_path.h"
#include "core/market/market_strikes.h"

namespace marlo {
namespace core {
namespace {

// 15:00 local of the day: expiries and exercise times.
constexpr int64_t kCloseOfDayNs = 15LL * 3600 * kNanosPerSecond;

// Every parse error throws, so Parse never returns a partial catalogue.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("instrument catalogue: " + what);
}

std::string Text(const rapidjson::Value& obj, const char* key) {
  auto it = obj.FindMember(key);
  // A missing or non-string member reads as empty, which callers take as absent.
  return it != obj.MemberEnd() && it->value.IsString() ? it->value.GetString() : std::string();
}

double Number(const rapidjson::Value& obj, const char* key, double fallback) {
  auto it = obj.FindMember(key);
  return it != obj.MemberEnd() && it->value.IsNumber() ? it->value.GetDouble() : fallback;
}

int32_t Int(const rapidjson::Value& obj, const char* key, int32_t fallback) {
  auto it = obj.FindMember(key);
  // The value truncates through the double, so 2.9 reads as 2. A missing or non-number member
  // gives the fallback.
  return it != obj.MemberEnd() && it->value.IsNumber() ? static_cast<int32_t>(it->value.GetDouble())
                                                       : fallback;
}

// A "YYYYMMDD" text as a day number; 0 for an empty text.
int DayOfText(const std::string& text, const std::string& symbol) {
  // An empty date gives 0, which Active and the listing checks read as no date.
  if (text.empty()) return 0;
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) {
    Fail("bad date '" + text + "' of " + symbol);
  }
  return DayNumberFromYmd(std::stoi(text));
}

md::ProductClass ClassOfText(const std::string& text, const std::string& symbol) {
  static const std::map<std::string, md::ProductClass> kClasses = {
      {"CONT", md::kCont},   {"FUTURE", md::kFuture}, {"OPTION", md::kOption},
      {"INDEX", md::kIndex}, {"STOCK", md::kStock},   {"FUND", md::kFund},
      {"BOND", md::kBond},   {"SPOT", md::kSpot},     {"COMBINE", md::kCombine}};
  // Matches the upper-case names exactly, so an empty class fails too.
  auto it = kClasses.find(text);
  if (it == kClasses.end()) Fail("unknown class '" + text + "' of " + symbol);
  return it->second;
}

std::vector<SessionSpan> ParseSessions(const rapidjson::Value& list,
                                       std::vector<std::vector<std::string>>* texts) {
  std::vector<SessionSpan> spans;
  if (!list.IsArray()) Fail("trading times must be lists");
  for (const auto& s : list.GetArray()) {
    if (!s.IsArray() || s.Size() != 2 || !s[0].IsString() || !s[1].IsString()) {
      Fail("a session is a pair of times");
    }
    // ParseSessionTime's -1 fails the begin check for a bad start and the end check for a bad end.
    // The texts are kept beside the spans, so instruments get the session strings as written.
    SessionSpan span{ParseSessionTime(s[0].GetString()), ParseSessionTime(s[1].GetString())};
    if (span.begin < 0 || span.end <= span.begin) Fail("bad session");
    spans.push_back(span);
    texts->push_back({s[0].GetString(), s[1].GetString()});
  }
  return spans;
}

}  // namespace

uint64_t HashText(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Final avalanche so similar symbols get unrelated seeds.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

namespace {

// The embedded file as parsed, before any strike is listed. The calendar comes from it, so that
// listing strikes, which walks the underlyings' trading days, may use the calendar.
const std::shared_ptr<Catalogue>& ParsedEmbedded() {
  // Parse builds a catalogue of its own: the cast only undoes the const of its return type.
  static const std::shared_ptr<Catalogue> g_parsed =
      std::const_pointer_cast<Catalogue>(Catalogue::Parse(CatalogueJson(), CatalogueJsonSize()));
  // A function-local static built once. Embedded lists strikes into this same object and Calendar
  // refers into it, so both see one catalogue.
  return g_parsed;
}

}  // namespace

std::shared_ptr<const Catalogue> Catalogue::Embedded() {
  static const std::shared_ptr<const Catalogue> g_catalogue = [] {
    // Copies the pointer, not the catalogue, so the strikes land in the object Calendar refers
    // into. ListStrikes may call Calendar because the parse has already finished.
    std::shared_ptr<Catalogue> catalogue = ParsedEmbedded();
    ListStrikes(*catalogue);
    return catalogue;
  }();
  return g_catalogue;
}

std::shared_ptr<const Catalogue> Catalogue::Parse(const char* json, std::size_t size) {
  rapidjson::Document doc;
  doc.Parse(json, size);
  if (doc.HasParseError() || !doc.IsObject()) Fail("not a JSON object");
  auto catalogue = std::make_shared<Catalogue>();

  // Maps trading-time names to positions in trading_times for the instrument loop, so trading
  // times are parsed first. Without a trading_times object, every instrument fails as having an
  // unknown trading time.
  std::map<std::string, int> time_index;
  // The session texts of each trading time, shared by every instrument that trades then.
  std::vector<std::pair<SharedList<std::vector<std::string>>,
                        SharedList<std::vector<std::string>>>> time_texts;
  auto times = doc.FindMember("trading_times");
  if (times != doc.MemberEnd() && times->value.IsObject()) {
    for (const auto& t : times->value.GetObject()) {
      TradingTimes tt;
      std::vector<std::vector<std::string>> day, night;
      auto d = t.value.FindMember("day");
      auto n = t.value.FindMember("night");
      if (d == t.value.MemberEnd() || n == t.value.MemberEnd()) Fail("trading time needs day and night");
      tt.day = ParseSessions(d->value, &day);
      tt.night = ParseSessions(n->value, &night);
      time_index[t.name.GetString()] = static_cast<int>(catalogue->trading_times.size());
      catalogue->trading_times.push_back(std::move(tt));
      time_texts.emplace_back(std::move(day), std::move(night));
    }
  }

  std::vector<int> holidays;
  auto closed = doc.FindMember("holidays");
  if (closed != doc.MemberEnd()) {
    if (!closed->value.IsArray()) Fail("holidays must be a list of dates");
    for (const auto& day : closed->value.GetArray()) {
      if (!day.IsString()) Fail("a holiday is a YYYYMMDD text");
      holidays.push_back(DayOfText(day.GetString(), "the holidays"));
    }
  }
  // Built before the instruments so that BuildMainSpans, at the end, walks trading days with these
  // holidays.
  catalogue->calendar = TradingCalendar(holidays);

  auto list = doc.FindMember("instruments");
  if (list == doc.MemberEnd() || !list->value.IsArray()) Fail("no instrument list");
  std::vector<std::string> underlyings;
  std::vector<std::string> indexes;
  std::vector<std::string> tracked;  // funds: the index they track
  for (const auto& item : list->value.GetArray()) {
    if (!item.IsObject()) Fail("an instrument is an object");
    auto info = std::make_shared<md::Instrument>();
    CatalogueEntry entry;
    info->symbol = Text(item, "symbol");
    if (info->symbol.empty()) Fail("instrument without symbol");
    info->exchange_id = Text(item, "exchange_id");
    info->instrument_id = Text(item, "instrument_id");
    // The symbol must be exchange_id, a dot and instrument_id; for example, SHFE.cu2405 from SHFE
    // and cu2405.
    if (info->exchange_id + "." + info->instrument_id != info->symbol) {
      Fail("symbol " + info->symbol + " is not exchange.instrument");
    }
    info->instrument_name = Text(item, "instrument_name");
    info->trading_code = Text(item, "trading_code");
    info->ins_class = ClassOfText(Text(item, "ins_class"), info->symbol);
    auto tt = time_index.find(Text(item, "trading_time"));
    if (tt == time_index.end()) Fail("unknown trading time of " + info->symbol);
    entry.times = tt->second;
    info->trading_time_day = time_texts[tt->second].first;
    info->trading_time_night = time_texts[tt->second].second;
    info->price_tick = Number(item, "price_tick", 0.01);
    // Rejects zero and negative ticks; a missing tick takes 0.01.
    if (!(info->price_tick > 0)) Fail("bad price tick of " + info->symbol);
    info->price_decs = Int(item, "price_decs", 2);
    info->volume_multiple = Number(item, "volume_multiple", 1.0);
    info->max_market_order_volume = Int(item, "max_market_order_volume", 0);
    info->max_limit_order_volume = Int(item, "max_limit_order_volume", 0);
    entry.first_day = DayOfText(Text(item, "list_date"), info->symbol);
    entry.last_day = DayOfText(Text(item, "expire_date"), info->symbol);
    // Expiry and exercise fall at 15:00 local on their dates.
    if (entry.last_day != 0) info->expire_datetime = LocalMidnight(entry.last_day) + kCloseOfDayNs;
    const std::string exercise = Text(item, "last_exercise_date");
    if (!exercise.empty()) {
      info->last_exercise_datetime = LocalMidnight(DayOfText(exercise, info->symbol)) + kCloseOfDayNs;
      info->last_exercise_date = exercise;
    }
    const std::string option_class = Text(item, "option_class");
    if (option_class == "CALL") info->option_class = md::kCall;
    if (option_class == "PUT") info->option_class = md::kPut;
    info->strike_price = Number(item, "strike_price", kNoValue);
    const std::string exercise_type = Text(item, "exercise_type");
    if (exercise_type == "A") info->exercise_type = md::kAmerican;
    if (exercise_type == "E") info->exercise_type = md::kEuropean;
    info->delivery_year = Int(item, "delivery_year", 0);
    info->delivery_month = Int(item, "delivery_month", 0);
    // Only non-CFFEX futures with a valid delivery month get a delivery day, the first of that
    // month: 2024 and 5 give the day number of 20240501.
    if (info->ins_class == md::kFuture && info->exchange_id != "CFFEX" &&
        info->delivery_year > 0 && info->delivery_month >= 1 && info->delivery_month <= 12) {
      entry.delivery_day =
          DayNumberFromYmd(info->delivery_year * 10000 + info->delivery_month * 100 + 1);
    }
    info->product_id = Text(item, "product_id");
    info->margin = Number(item, "margin", kNoValue);
    info->commission = Number(item, "commission", kNoValue);
    entry.base_price = Number(item, "base_price", 0.0);
    // Starts as the instrument's own base. The second pass below overwrites it for the months of a
    // continuous contract.
    entry.product_base = entry.base_price;
    entry.daily_vol = Number(item, "daily_vol", 0.01);
    entry.limit_ratio = Number(item, "limit_ratio", 0.1);
    entry.tick_volume = std::max(1, Int(item, "tick_volume", 1));
    entry.open_interest = Int(item, "open_interest", 0);
    // Both seeds hash text, so they are the same on every run, and instruments sharing a trend_key
    // share one trend seed.
    entry.path_seed = HashText(info->symbol);
    const std::string trend_key = Text(item, "trend_key");
    entry.trend_seed = HashText(trend_key.empty() ? info->symbol : trend_key);
    // Only options may lack a positive base price.
    if (info->ins_class != md::kOption && !(entry.base_price > 0)) {
      Fail("no base price for " + info->symbol);
    }
    auto main = item.FindMember("main");
    // main defaults to true when it is absent or not a boolean.
    entry.main = main == item.MemberEnd() || !main->value.IsBool() || main->value.GetBool();
    entry.basis = Number(item, "basis", 0.0);
    entry.basis_wave = Number(item, "basis_wave", 0.0);
    // Pushed for every item, empty or not, so position i matches entries[i]. Add either appends or
    // leads to a throw, which keeps them aligned.
    indexes.push_back(Text(item, "index"));
    tracked.push_back(Text(item, "tracks"));
    underlyings.push_back(Text(item, "underlying"));
    if (!underlyings.back().empty()) info->underlying.key = underlyings.back();
    entry.info = info;
    if (catalogue->Add(std::move(entry)) < 0) Fail("duplicate symbol " + info->symbol);
  }

  // Links: options to their underlyings, continuous contracts to their product's futures.
  for (std::size_t i = 0; i < catalogue->entries.size(); ++i) {
    auto& entry = catalogue->entries[i];
    // Names resolve only after the whole list is read, so an underlying may come later in the list
    // than the instruments that name it.
    if (!underlyings[i].empty()) {
      entry.underlying = catalogue->Find(underlyings[i]);
      if (entry.underlying < 0) Fail("unknown underlying of " + entry.info->symbol);
    }
    if (entry.IsOption() && entry.underlying < 0) Fail("option without underlying");
    if (!indexes[i].empty()) {
      entry.index = catalogue->Find(indexes[i]);
      // index and tracks must both name INDEX instruments.
      if (entry.index < 0 || catalogue->entries[entry.index].info->ins_class != md::kIndex) {
        Fail("unknown index of " + entry.info->symbol);
      }
    }
    if (!tracked[i].empty()) {
      entry.tracks = catalogue->Find(tracked[i]);
      if (entry.tracks < 0 || catalogue->entries[entry.tracks].info->ins_class != md::kIndex) {
        Fail("unknown tracked index of " + entry.info->symbol);
      }
    }
    // KQ indexes gather their product's futures the same way continuous contracts do.
    const bool product_index =
        entry.info->ins_class == md::kIndex && entry.info->exchange_id == "KQ";
    if (entry.IsCont() || product_index) {
      // "m@SHFE.cu", "i@SHFE.cu": the exchange and product after the "@".
      const std::string& id = entry.info->instrument_id;
      const auto at = id.find('@');
      const auto dot = id.find('.', at);
      if (at == std::string::npos || dot == std::string::npos) Fail("bad continuous contract");
      const std::string exchange = id.substr(at + 1, dot - at - 1);
      const std::string product = id.substr(dot + 1);
      for (std::size_t j = 0; j < catalogue->entries.size(); ++j) {
        const auto& info = *catalogue->entries[j].info;
        if (info.ins_class == md::kFuture && info.exchange_id == exchange &&
            info.product_id == product) {
          entry.members.push_back(static_cast<int>(j));
        }
      }
      // Earliest expiry first. BuildMainSpans drops expired months from the front in this order.
      std::sort(entry.members.begin(), entry.members.end(), [&](int a, int b) {
        return catalogue->entries[a].last_day < catalogue->entries[b].last_day;
      });
      if (entry.members.empty()) Fail("continuous contract without futures");
      for (int m : entry.members) {
        // The months a continuous contract follows are worked out from listing to expiry.
        const CatalogueEntry& month = catalogue->entries[m];
        if (month.first_day == 0 || month.last_day == 0) {
          Fail("no listing or expiry date for " + month.info->symbol);
        }
      }
    }
  }
  // A separate pass, run after the loop above has linked every contract's members.
  for (auto& entry : catalogue->entries) {
    // A product's months all start from the product's base price.
    if (entry.IsCont()) {
      for (int m : entry.members) catalogue->entries[m].product_base = entry.base_price;
    }
    // Indexes and stocks follow the market in part: broad indexes mostly, single shares less.
    const md::ProductClass cls = entry.info->ins_class;
    if (entry.info->exchange_id != "KQ" && entry.tracks < 0 &&
        (cls == md::kIndex || cls == md::kStock || cls == md::kFund)) {
      // Sixteen bits of the path seed give u in [0, 1). Indexes get a beta of 0.91 to 0.96, and
      // stocks and funds get 0.5 to 0.75; u = 0.5 gives 0.935 and 0.625. KQ instruments and
      // anything tracking an index are left out.
      const double u = static_cast<double>((entry.path_seed >> 20) & 0xFFFF) / 65536.0;
      entry.market_beta = cls == md::kIndex ? 0.91 + 0.05 * u : 0.5 + 0.25 * u;
    }
  }
  for (int i = 0; i < static_cast<int>(catalogue->entries.size()); ++i) {
    // Runs last, since the spans need members, dates and the calendar all in place.
    if (catalogue->entries[i].IsCont()) catalogue->BuildMainSpans(i);
  }
  return catalogue;
}

// Walks every calendar day from the members' earliest listing to their latest expiry. It picks a
// main month by the previous trading day's closing open interest and records a span only when the
// pick changes. A closing span of -1 follows the last expiry.
void Catalogue::BuildMainSpans(int cont) {
  const std::vector<int>& members = entries[cont].members;
  const std::size_t n = members.size();
  int from = INT_MAX;
  int to = 0;
  for (int m : members) {
    from = std::min(from, entries[m].first_day);
    to = std::max(to, entries[m].last_day);
  }
  std::vector<MainSpan>& spans = m_main_spans[cont];
  // The months' open interest at the close of `oi_day`, for the months from `main` on.
  std::vector<int32_t> oi(n, 0);
  int oi_day = INT_MIN;
  std::size_t main = 0;
  bool have_main = false;
  auto listed = [&](std::size_t i, int day) { return Active(members[i], day); };
  for (int day = from; day <= to; ++day) {
    // Months expire in the order of `members`: the ones before the first listed month are gone.
    const int prev = calendar.Prev(day);
    // Reloaded only when the previous trading day changes, so Saturday, Sunday and Monday all use
    // Friday's close.
    if (prev != oi_day) {
      oi_day = prev;
      for (std::size_t i = main; i < n; ++i) {
        oi[i] = listed(i, prev) ? OpenInterestAt(*this, members[i], prev) : 0;
      }
    }
    // The main month stays until a later month holds more; once it expires, the later month
    // holding most takes over.
    std::size_t best = n;
    // The search starts after the current main, so the main never moves back to an earlier month.
    // Ties keep the earlier month, and a day with no month listed maps to -1.
    if (have_main && listed(main, day)) best = main;
    for (std::size_t i = have_main ? main + 1 : 0; i < n; ++i) {
      if (!listed(i, day)) continue;
      if (best == n || oi[i] > oi[best]) best = i;
    }
    const int entry = best == n ? -1 : members[best];
    if (best != n) {
      main = best;
      have_main = true;
    }
    // For example, if month A is main on days 100 to 140 and B after that, the spans are {100, A},
    // {141, B} and, at the end, {to + 1, -1}.
    if (spans.empty() || spans.back().entry != entry) spans.push_back({day, entry});
  }
  spans.push_back({to + 1, -1});
}

const TradingCalendar& Calendar() {
  // Taken from the parsed catalogue rather than Embedded, so ListStrikes can use it while Embedded
  // is still being built.
  static const TradingCalendar& g_calendar = ParsedEmbedded()->calendar;
  return g_calendar;
}

int Catalogue::Find(const std::string& symbol) const {
  auto it = m_by_symbol.find(symbol);
  return it == m_by_symbol.end() ? -1 : it->second;
}

int Catalogue::Add(CatalogueEntry entry) {
  const int index = static_cast<int>(entries.size());
  // A duplicate symbol leaves the entries unchanged and returns -1.
  if (!m_by_symbol.emplace(entry.info->symbol, index).second) return -1;
  entries.push_back(std::move(entry));
  return index;
}

bool Catalogue::Active(int entry, int trading_day) const {
  const auto& e = entries[entry];
  // A continuous contract is active while it has a main month. For the others, a zero date leaves
  // that side open, and both bounds are inclusive.
  if (e.IsCont()) return MainContract(entry, trading_day) >= 0;
  if (e.first_day != 0 && trading_day < e.first_day) return false;
  if (e.last_day != 0 && trading_day > e.last_day) return false;
  return true;
}

int Catalogue::MainContract(int cont, int trading_day) const {
  auto it = m_main_spans.find(cont);
  if (it == m_main_spans.end()) return -1;
  const std::vector<MainSpan>& spans = it->second;
  // upper_bound finds the first span starting after the day, and the span before it holds. A day
  // before the first span gives -1, and the closing span gives -1 after the last expiry. With
  // spans {100, A} and {141, B}, day 150 gives B and day 90 gives -1.
  auto after = std::upper_bound(spans.begin(), spans.end(), trading_day,
                                [](int day, const MainSpan& s) { return day < s.from; });
  return after == spans.begin() ? -1 : std::prev(after)->entry;
}

}  // namespace core
}  // namespace marlo
