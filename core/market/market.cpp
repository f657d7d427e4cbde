// The simulated market: instrument records on request, subscribed quotes kept current in the
// store, tick and K-line series in the chart data, and the market-data session record.
#include "core/market/market.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/market/day_ends.h"
#include "core/market/market_calendar.h"
#include "core/market/market_catalogue.h"
#include "core/market/market_path.h"
#include "marlo/chart_data.h"
#include "marlo/commands.h"
#include "marlo/node_db.h"
#include "marlo/records.h"
#include "structlog/structlog.h"

namespace marlo {
namespace core {
namespace {

using InstrumentNode = std::shared_ptr<ContentNode<md::Instrument>>;

// Quotes alone (no series) move at the end of every minute in backtests.
constexpr int64_t kQuoteGranularityNs = 60LL * kNanosPerSecond;
// How far back a series looks for history before it gives up (about ten years of weekdays).
constexpr int kMaxHistoryDays = 2600;

const char kSessionKey[] = "md_session";

// The quote of an instrument at one tick: the tick with its book and the day's levels.
struct QuoteState {
  bool valid = false;
  md::TickData tick;
  DayLevels levels;
  double day_open = kNoValue;
  int path_entry = -1;
  bool day_closed = false;  // the tick is the day's last: close and settlement are known
  double settlement = kNoValue;  // the day's settlement once it is closed
};

void Capture(const DayCursor& cursor, QuoteState* state) {
  state->valid = true;
  state->tick = cursor.TickWithBook();
  state->levels = cursor.Levels();
  state->day_open = cursor.DayOpen();
  state->path_entry = cursor.PathEntry();
  state->day_closed = cursor.Done();
  state->settlement = state->day_closed ? cursor.Settlement() : kNoValue;
}

// Index quotes carry no limit prices.
bool HasLimits(const CatalogueEntry& e) { return e.info->ins_class != md::kIndex; }

// The bar key of a tick: bars shorter than a day are aligned to local midnight, day bars (and
// multiples) group trading days.
int64_t BarKey(int64_t t, int trading_day, int64_t duration) {
  if (duration >= kNanosPerDay) return FloorDiv(TradingDayIndex(trading_day), duration / kNanosPerDay);
  return FloorDiv(t + kUtcOffsetNs, duration);
}

int64_t BarStart(int64_t key, int64_t duration) {
  if (duration >= kNanosPerDay) {
    return LocalMidnight(DayFromTradingDayIndex(static_cast<int>(key * (duration / kNanosPerDay))));
  }
  return key * duration - kUtcOffsetNs;
}

// A tick series of the chart data and what the market knows of it.
struct TickSeries {
  std::shared_ptr<md::SeriesNode> node;
  int32_t width = 0;
  int32_t last_id = -1;
  int64_t marker = INT64_MIN;  // ticks at or before this time are already in
  bool changed = false;
  bool needs_history = true;
};

// A K-line series and its forming bar.
struct KlineSeries {
  std::shared_ptr<md::SeriesNode> node;
  int64_t duration = 0;
  int32_t width = 0;
  int32_t last_id = -1;
  int64_t marker = INT64_MIN;
  bool changed = false;
  bool needs_history = true;
  bool has_bar = false;
  bool bar_dirty = false;
  int64_t bar_key = 0;
  // Bars shorter than a day: the times [bar_begin, bar_end) whose key is bar_key, so that a tick
  // inside the forming bar needs no key computed. Empty for longer bars.
  int64_t bar_begin = INT64_MAX;
  int64_t bar_end = INT64_MIN;

  void SetBarKey(int64_t key) {
    bar_key = key;
    if (duration < kNanosPerDay) {
      bar_begin = BarStart(key, duration);
      bar_end = BarStart(key + 1, duration);
    } else {
      bar_begin = INT64_MAX;
      bar_end = INT64_MIN;
    }
  }
  md::KlineData bar;
  std::shared_ptr<LeafNode<md::KlineData>> bar_leaf;
};

// The quote records of one instrument. A record that only the pool still holds (the store and
// every reader have let it go) takes the next quote in place: its static fields already are the
// instrument's, so a quote costs no allocation and no copy of names and trading times. The store
// keeps a record for up to two steps after it was written (as the node's record, snapshot and
// previous snapshot), so a few records serve a quote that changes every step.
class QuoteRecords {
 public:
  // A record of the instrument `info` that nobody else holds: a recycled one, or a new copy.
  std::shared_ptr<md::Instrument> Take(const md::Instrument& info) {
#if !defined(__SANITIZE_THREAD__)
    // (ThreadSanitizer does not follow the fence below: its builds take a new record each time.)
    for (auto& slot : m_slots) {
      if (slot && slot.use_count() == 1) {
        // Pairs with the release by which the last other holder let go of the record: what it
        // read happens before what is written next.
        std::atomic_thread_fence(std::memory_order_acquire);
        return slot;
      }
    }
#endif
    auto record = std::make_shared<md::Instrument>(info);
    m_slots[m_next] = record;
    m_next = (m_next + 1) % m_slots.size();
    return record;
  }

 private:
  std::array<std::shared_ptr<md::Instrument>, 4> m_slots;
  std::size_t m_next = 0;
};

// What the store holds of an instrument the market wrote: its node, and the flags and the
// underlying link of the record written last.
struct Loaded {
  InstrumentNode node;
  bool expired = false;
  std::string link;
};

// Everything the market produces for one instrument.
struct Feed {
  int entry = -1;
  int last_day = 0;  // the last trading day of the entry
  int64_t expire_at = INT64_MAX;  // the instrument's expiry time (INT64_MAX when it has none)
  int main_day = -1;    // continuous contracts: the trading day main_entry was found for
  int main_entry = -1;  // and the main contract of that day
  DayCursor cursor;
  // Quotes asked for ahead of the walk (an order placed before the step's ticks are walked):
  // a second cursor that moves on from where it or `cursor` stands instead of from the day's
  // first tick.
  DayCursor probe;
  int64_t last_time = INT64_MIN;  // time of the last tick walked
  bool quote_command = false;     // in the quote subscription of the commands
  bool quote_counter = false;     // asked for by the trading counter
  bool quote_pending = false;     // the first quote is still to be written
  // The quote is the walk cursor's last tick, which `quote` does not hold yet: a quote written
  // right after the walk is filled from the cursor, and `quote` takes it only when the cursor
  // is about to move on without a newer tick of the same day (SyncQuote).
  bool quote_at_cursor = false;
  QuoteState quote;
  std::shared_ptr<const md::Instrument> quote_record;  // built from `quote`
  QuoteRecords records;  // the records WriteQuote fills
  Loaded* loaded = nullptr;  // the instrument's entry of MarketImpl::m_loaded, once looked up
  bool history_due = false;  // a series of the feed waits for its history
  std::shared_ptr<TickSeries> ticks;
  std::vector<std::shared_ptr<KlineSeries>> klines;

  bool Quoted() const { return quote_command || quote_counter; }
  bool Active() const { return Quoted() || ticks || !klines.empty(); }
};

template <typename T>
void PutLeaf(LeafNode<T>& leaf, std::shared_ptr<const T> value, int64_t serial) {
  if (!leaf.older) {
    leaf.older = std::move(value);
  } else {
    leaf.newer = std::move(value);
  }
  leaf.version = serial;
}

class MarketImpl : public Market {
 public:
  MarketImpl(const BexaApiOptions& options, std::shared_ptr<ChartData> chart,
             structlog::Logger* logger)
      : m_catalogue(Catalogue::Embedded()),
        m_ends(*m_catalogue),
        m_chart(chart ? std::move(chart) : std::make_shared<ChartData>()),
        m_backtest(options.backtest_service != nullptr) {
    if (!m_chart->root) m_chart->root = std::make_shared<ChartRoot>();
    if (!m_chart->root->tick_tree) m_chart->root->tick_tree = std::make_shared<md::TickTree>();
    if (!m_chart->root->kline_tree) m_chart->root->kline_tree = std::make_shared<md::KlineTree>();
    m_serial = m_chart->update_serial;
    if (logger) {
      structlog::Logger log = *logger;
      log.With("level", "info")
          .With("msg", "market ready")
          .With("instruments", static_cast<int64_t>(m_catalogue->entries.size()))
          .With("backtest", m_backtest)
          .Emit(structlog::LogLevel::Info);
    }
  }

  // ---- EnginePart ----

  bool Advance(StepContext& ctx) override {
    if (m_closed) return false;
    SetMode(ctx.backtest);
    ++m_serial;
    m_chart->update_serial = m_serial;
    bool wrote = false;
    if (!m_session_written) {
      auto session = std::make_shared<md::Session>();
      session->status = 1;
      session->session_id = kSessionKey;
      ctx.db.WriteRecord<md::Session>(kSessionKey, std::move(session));
      m_session_written = true;
      wrote = true;
    }
    bool chart_changed = false;
    for (Feed* f : m_feed_list) {
      Feed& feed = *f;
      if (!feed.Active()) continue;
      if (feed.history_due) FillHistory(feed, ctx.now);
      bool new_quote = Walk(feed, ctx.now);
      // At its expiry the instrument's quote is written once more, now marked expired.
      if (ctx.now >= feed.expire_at && feed.loaded && !feed.loaded->expired) new_quote = true;
      if (feed.Quoted() && (new_quote || feed.quote_pending)) {
        if (!feed.quote_at_cursor && !feed.quote.valid) QuoteAt(feed, ctx.now, &feed.quote);
        feed.quote_pending = false;
        if (feed.quote_at_cursor || feed.quote.valid) {
          WriteQuote(ctx, feed);
          wrote = true;
        }
      }
      chart_changed |= Flush(feed);
    }
    if (chart_changed) {
      m_chart->root->version = m_serial;
      wrote = true;
    }
    return wrote;
  }

  CommandOutcome HandleCommand(const std::shared_ptr<UserCommand>& command,
                               StepContext& ctx) override {
    if (!command) return CommandOutcome::kNotMine;
    switch (command->command_id) {
      case 20001:
        SetMode(ctx.backtest);
        QueryInstruments(static_cast<md::SubscribeObjectInfo&>(*command), ctx);
        return CommandOutcome::kFinished;
      case 20002:
        SetMode(ctx.backtest);
        QueryOptions(static_cast<md::SubscribeOptionsByUnderlyingSymbol&>(*command), ctx);
        return CommandOutcome::kFinished;
      case 20003:
        SetMode(ctx.backtest);
        SubscribeQuotes(static_cast<md::SubscribeQuote&>(*command), ctx);
        return CommandOutcome::kFinished;
      case 20004:
        SetMode(ctx.backtest);
        SubscribeChart(static_cast<md::SubscribeChartLatest&>(*command), ctx);
        return CommandOutcome::kFinished;
      default:
        return CommandOutcome::kNotMine;
    }
  }

  int64_t NextDueTime(int64_t now) const override {
    if (m_closed) return INT64_MAX;
    if (!m_session_written) return now;
    int64_t due = INT64_MAX;
    for (const Feed* f : m_feed_list) {
      const Feed& feed = *f;
      if (!feed.Active()) continue;
      if (feed.quote_pending) return now;
      if (feed.history_due) return now;
      if (!m_backtest) {
        // Live: each tick of the sessions is due at its time, quotes moving with every one.
        due = std::min(due, NextTickAfter(feed, now));
        continue;
      }
      // Ticks not yet walked are due at once.
      if (feed.last_time < now && NextTickAfter(feed, feed.last_time) <= now) return now;
      // A quote is written again at its instrument's expiry.
      if (feed.Quoted() && feed.expire_at > now) due = std::min(due, feed.expire_at);
      const int64_t next = NextTickAfter(feed, now);
      if (next == INT64_MAX) continue;
      if (feed.ticks) {
        due = std::min(due, next);
        continue;
      }
      int64_t granularity = feed.Quoted() ? kQuoteGranularityNs : INT64_MAX;
      for (const auto& k : feed.klines) granularity = std::min(granularity, k->duration);
      due = std::min(due, LastTickOfBar(feed, next, granularity));
    }
    return due;
  }

  void Close() override {
    m_closed = true;
    m_feed_list.clear();
    m_feeds.clear();
    m_command_quotes.clear();
  }

  // ---- Market ----

  std::shared_ptr<const md::Instrument> FindInstrument(const std::string& symbol) const override {
    const int i = m_catalogue->Find(symbol);
    return i < 0 ? nullptr : m_catalogue->entries[i].info;
  }

  std::shared_ptr<const md::Instrument> CurrentQuote(const std::string& symbol,
                                                     int64_t now) override {
    const int i = m_catalogue->Find(symbol);
    if (i < 0) return nullptr;
    Feed& feed = GetFeed(i, now);
    SyncQuote(feed);
    if (!feed.Quoted()) StartQuote(feed);
    feed.quote_counter = true;
    if (feed.quote.valid && feed.last_time <= now && NextTickAfter(feed, feed.last_time) > now) {
      if (!feed.quote_record) feed.quote_record = BuildQuote(feed.entry, feed.quote, now);
      return feed.quote_record;
    }
    QuoteState state;
    if (!QuoteAt(feed, now, &state)) return BuildStatic(i, now);
    return BuildQuote(i, state, now);
  }

  bool IsTradingTime(const std::string& symbol, int64_t now) const override {
    const int i = m_catalogue->Find(symbol);
    if (i < 0) return false;
    return DaySchedule(i, TradingDayOf(now)).InSession(now);
  }

  int TradingDay(int64_t now) const override { return YmdFromDayNumber(TradingDayOf(now)); }

  bool IsListed(const std::string& symbol, int64_t now) const override {
    const int i = m_catalogue->Find(symbol);
    return i >= 0 && Listed(i, now);
  }

  double SettlementPrice(const std::string& symbol, int trading_day) const override {
    const int i = m_catalogue->Find(symbol);
    if (i < 0) return kNoValue;
    const int td = DayNumberFromYmd(trading_day);
    const auto& e = m_catalogue->entries[i];
    const int path = e.IsCont() ? m_catalogue->MainContract(i, td) : i;
    if (path < 0 || !m_catalogue->Active(path, td)) return kNoValue;
    return m_ends.Of(path, td).settlement;
  }

  double UnderlyingExpiryPrice(const std::string& option) const override {
    const int i = m_catalogue->Find(option);
    if (i < 0 || !m_catalogue->entries[i].IsOption()) return kNoValue;
    const CatalogueEntry& e = m_catalogue->entries[i];
    if (m_catalogue->entries[e.underlying].info->ins_class != md::kIndex) {
      return Market::UnderlyingExpiryPrice(option);  // the underlying's settlement that day
    }
    // Index options expire at the final price the index futures of the day settle at.
    return IndexFinalPrice(*m_catalogue, e.underlying, e.last_day,
                           PriceGrid(e.info->price_tick).scale);
  }

 private:
  // ---- settlement ----

  // Starts `c` on trading day `td` of the entry, its levels carrying the previous day's close and
  // settlement as that day's walk ended. A cursor that has walked a whole day first leaves that
  // day's close and settlement behind.
  void StartDay(DayCursor& c, int entry, int td) const {
    m_ends.Record(c);
    c.Start(*m_catalogue, entry, td, &m_ends);
    if (c.GetSchedule().total == 0) return;
    const int path = c.PathEntry();
    const int prev = PrevTradingDay(td);
    // A first day keeps the levels' reference prices.
    if (!m_catalogue->Active(path, prev)) return;
    c.SetPreviousClose(m_ends.Of(path, prev).close);
  }

  // ---- schedules ----

  // The tick schedule of an entry on a trading day: its sessions, live as in backtests; empty
  // when the entry does not trade that day.
  Schedule DaySchedule(int entry, int td) const {
    int path = m_catalogue->entries[entry].IsCont() ? m_catalogue->MainContract(entry, td) : entry;
    if (path < 0 || !m_catalogue->Active(path, td)) {
      Schedule empty;
      empty.trading_day = td;
      return empty;
    }
    return SessionSchedule(m_catalogue->trading_times[m_catalogue->entries[path].times], td);
  }

  // The last trading day on which the entry trades (INT_MAX when it never expires).
  int LastDay(int entry) const {
    const auto& e = m_catalogue->entries[entry];
    if (e.IsCont()) {
      int last = 0;
      for (int m : e.members) last = std::max(last, m_catalogue->entries[m].last_day);
      return last;
    }
    return e.last_day == 0 ? INT_MAX : e.last_day;
  }

  int FirstDay(int entry) const {
    const auto& e = m_catalogue->entries[entry];
    if (e.IsCont()) {
      int first = INT_MAX;
      for (int m : e.members) first = std::min(first, m_catalogue->entries[m].first_day);
      return first;
    }
    return e.first_day;
  }

  // Time of the first tick of the feed's instrument after t, or INT64_MAX.
  [[gnu::always_inline]] int64_t NextTickAfter(const Feed& feed, int64_t t) const {
    const DayCursor& c = feed.cursor;
    if (c.Started() && !c.Done() && feed.last_time <= t && c.NextTime() > t) {
      return c.NextTime();
    }
    return NextTickAfter(feed.entry, t);
  }

  int64_t NextTickAfter(int entry, int64_t t) const {
    int td = std::max(TradingDayOf(t), FirstDay(entry));
    if (!IsTradingDay(td)) td = NextTradingDay(td);
    const int last = LastDay(entry);
    for (int i = 0; i < 60 && td <= last; ++i, td = NextTradingDay(td)) {
      const Schedule s = DaySchedule(entry, td);
      const int32_t k = s.FirstAfter(t);
      if (k < s.total) return s.TimeAt(k);
    }
    return INT64_MAX;
  }

  // The last tick of the bar (of the given length) that holds the tick at t.
  int64_t LastTickOfBar(const Feed& feed, int64_t t, int64_t duration) const {
    if (duration == INT64_MAX) return t;
    // The walk cursor's schedule when it stands on the day (no schedule built per step).
    const int td = TradingDayOf(t);
    const DayCursor& c = feed.cursor;
    Schedule day;
    if (!c.Started() || c.TradingDay() != td) day = DaySchedule(feed.entry, td);
    const Schedule& s = c.Started() && c.TradingDay() == td ? c.GetSchedule() : day;
    if (s.total == 0) return t;
    if (duration >= kNanosPerDay) return s.TimeAt(s.total - 1);
    const int64_t end = BarStart(BarKey(t, s.trading_day, duration) + 1, duration);
    const int32_t k = s.LastAtOrBefore(end - 1);
    return k < 0 ? t : std::max(t, s.TimeAt(k));
  }

  // ---- mode ----

  void SetMode(bool backtest) {
    if (backtest == m_backtest) return;
    m_backtest = backtest;
    // A change of mode starts every walk afresh (the days walked end alike in both modes: the
    // closes and settlements found so far stay).
    for (auto& item : m_feeds) {
      SyncQuote(item.second);
      item.second.cursor = DayCursor();
      item.second.probe = DayCursor();
    }
  }

  // ---- feeds ----

  Feed& GetFeed(int entry, int64_t now) {
    auto it = m_feeds.find(entry);
    if (it != m_feeds.end()) return it->second;
    Feed& feed = m_feeds[entry];
    // The list follows the map's order: entries ascending.
    const auto at = std::lower_bound(m_feed_list.begin(), m_feed_list.end(), entry,
                                     [](const Feed* f, int e) { return f->entry < e; });
    m_feed_list.insert(at, &feed);
    feed.entry = entry;
    feed.last_day = LastDay(entry);
    const int64_t expiry = m_catalogue->entries[entry].info->expire_datetime;
    if (expiry != 0) feed.expire_at = expiry;
    feed.last_time = now;
    return feed;
  }

  // A quote (re)starts: its first record comes from the history up to the step's time.
  static void StartQuote(Feed& feed) {
    feed.quote_pending = true;
    feed.quote.valid = false;
    feed.quote_at_cursor = false;
    feed.quote_record.reset();
  }

  // Makes `quote` hold the feed's quote when it is still the walk cursor's.
  static void SyncQuote(Feed& feed) {
    if (!feed.quote_at_cursor) return;
    Capture(feed.cursor, &feed.quote);
    feed.quote_at_cursor = false;
  }

  // Walks the feed's ticks after its last one up to `now` and hands each to the series.
  // True when the quote moved.
  bool Walk(Feed& feed, int64_t now) {
    if (feed.last_time >= now) return false;
    DayCursor& c = feed.cursor;
    if (feed.quote_at_cursor) {
      if (c.Started() && !c.Done() && c.NextTime() <= now) {
        // The walk steps on in the cursor's day, and its last tick replaces the quote.
        feed.quote_at_cursor = false;
      } else {
        SyncQuote(feed);
      }
    }
    const int last_day = feed.last_day;
    // Tick series keep only their last ticks: skip building those that would drop out at once.
    int64_t skip_ticks = 0;
    // (now - last_time) / kTickIntervalNs > width, without a division: now > last_time here.
    if (feed.ticks && now - feed.last_time >= (feed.ticks->width + int64_t{1}) * kTickIntervalNs) {
      skip_ticks = CountTicks(feed.entry, feed.last_time, now) - feed.ticks->width;
    }
    bool moved = false;
    bool capture_due = false;
    while (true) {
      if (!c.Started() || c.Done()) {
        int td;
        if (!c.Started()) {
          td = std::max(TradingDayOf(feed.last_time + 1), FirstDay(feed.entry));
          if (!IsTradingDay(td)) td = NextTradingDay(td);
        } else {
          td = NextTradingDay(c.TradingDay());
        }
        if (td > last_day) break;
        // A day's ticks start after 18:00 of the trading day before it.
        if (LocalMidnight(PrevTradingDay(td)) + kDayBoundaryNs > now) break;
        if (capture_due && feed.Quoted()) {
          Capture(c, &feed.quote);
          capture_due = false;
        }
        // The probe (a quote asked for, or the history just filled) may already stand on the day
        // at or before the first tick to walk: step on from it.
        const DayCursor& p = feed.probe;
        if (p.Started() && p.TradingDay() == td &&
            p.NextIndex() <= p.GetSchedule().FirstAfter(feed.last_time)) {
          c = p;
        } else {
          StartDay(c, feed.entry, td);
        }
        const int32_t first = c.GetSchedule().FirstAfter(feed.last_time);
        while (c.NextIndex() < first) c.Step();
        continue;
      }
      const int64_t t = c.NextTime();
      if (t > now) break;
      c.Step();
      feed.last_time = t;
      moved = true;
      capture_due = true;
      if (feed.ticks) {
        const bool build = skip_ticks <= 0;
        --skip_ticks;
        AddTick(*feed.ticks, c, build);
      }
      for (auto& k : feed.klines) AddToBar(*k, c);
    }
    if (capture_due && feed.Quoted()) feed.quote_at_cursor = true;
    // Every tick up to now has been walked.
    feed.last_time = now;
    if (moved) feed.quote_record.reset();
    return moved;
  }

  // The number of ticks of an entry with from < time <= to.
  int64_t CountTicks(int entry, int64_t from, int64_t to) const {
    int64_t count = 0;
    int td = std::max(TradingDayOf(from + 1), FirstDay(entry));
    if (!IsTradingDay(td)) td = NextTradingDay(td);
    const int end = std::min(TradingDayOf(to), LastDay(entry));
    for (; td <= end; td = NextTradingDay(td)) {
      const Schedule s = DaySchedule(entry, td);
      count += s.LastAtOrBefore(to) + 1 - s.FirstAfter(from);
    }
    return count;
  }

  void AddTick(TickSeries& series, const DayCursor& c, bool build) {
    if (c.TickForBars().datetime <= series.marker) return;
    ++series.last_id;
    series.changed = true;
    if (!build) return;
    auto& ticks = series.node->third->first;
    // The series keeps its last `width` ticks: the oldest tick's map node, leaf and data make the
    // newest one when no reader holds them, so a full series takes no allocation per tick.
    if (ticks.size() >= static_cast<std::size_t>(series.width) && !ticks.empty()) {
      auto oldest = ticks.extract(ticks.begin());
      std::shared_ptr<LeafNode<md::TickData>>& leaf = oldest.mapped();
      if (Recyclable(leaf)) {
        // Sole owner of a tick created non-const by this function.
        *const_cast<md::TickData*>(leaf->older.get()) = c.TickWithBook();
      } else {
        leaf = NewTickLeaf(c);
      }
      leaf->version = m_serial;
      oldest.key() = series.last_id;
      ticks.insert(ticks.end(), std::move(oldest));
      return;
    }
    ticks.emplace_hint(ticks.end(), series.last_id, NewTickLeaf(c));
  }

  // Whether the market alone holds a tick leaf and its tick, so that both may take a new tick
  // in place.
  static bool Recyclable(const std::shared_ptr<LeafNode<md::TickData>>& leaf) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not follow the fence below: its builds take a new leaf each time.
    (void)leaf;
    return false;
#else
    if (!leaf || leaf.use_count() != 1 || leaf->newer || !leaf->older ||
        leaf->older.use_count() != 1) {
      return false;
    }
    // Pairs with the release by which the last reader let go of the leaf or its tick: what it
    // read happens before what is written next.
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
#endif
  }

  std::shared_ptr<LeafNode<md::TickData>> NewTickLeaf(const DayCursor& c) const {
    auto data = std::make_shared<md::TickData>(c.TickWithBook());
    auto leaf = std::make_shared<LeafNode<md::TickData>>();
    leaf->version = m_serial;
    leaf->older = std::move(data);
    return leaf;
  }

  void AddToBar(KlineSeries& series, const DayCursor& c) {
    const md::TickData& tick = c.TickForBars();
    if (tick.datetime <= series.marker) return;
    const bool inside =
        series.has_bar && tick.datetime >= series.bar_begin && tick.datetime < series.bar_end;
    const int64_t key =
        inside ? series.bar_key : BarKey(tick.datetime, c.TradingDay(), series.duration);
    series.changed = true;
    if (!series.has_bar || key != series.bar_key) {
      FlushBar(series);
      series.has_bar = true;
      series.SetBarKey(key);
      series.bar = StartBar(tick, c.VolumeDelta(), key, series.duration);
      series.bar_leaf = std::make_shared<LeafNode<md::KlineData>>();
      auto& bars = series.node->second->first;
      bars.emplace_hint(bars.end(), ++series.last_id, series.bar_leaf);
      if (bars.size() > static_cast<std::size_t>(series.width)) bars.erase(bars.begin());
    } else {
      ExtendBar(series.bar, tick, c.VolumeDelta());
    }
    series.bar_dirty = true;
  }

  static md::KlineData StartBar(const md::TickData& tick, int64_t volume, int64_t key,
                                int64_t duration) {
    md::KlineData bar;
    bar.datetime = BarStart(key, duration);
    bar.open = bar.high = bar.low = bar.close = tick.last_price;
    bar.volume = volume;
    bar.open_oi = bar.close_oi = static_cast<int32_t>(tick.open_interest);
    return bar;
  }

  static void ExtendBar(md::KlineData& bar, const md::TickData& tick, int64_t volume) {
    bar.high = std::max(bar.high, tick.last_price);
    bar.low = std::min(bar.low, tick.last_price);
    bar.close = tick.last_price;
    bar.volume += volume;
    bar.close_oi = static_cast<int32_t>(tick.open_interest);
  }

  void FlushBar(KlineSeries& series) {
    if (!series.bar_dirty || !series.bar_leaf) return;
    PutLeaf(*series.bar_leaf, std::make_shared<const md::KlineData>(series.bar), m_serial);
    series.bar_dirty = false;
  }

  void FlushInfo(md::SeriesNode& node, int32_t last_id, int32_t width, int64_t duration) {
    auto& leaf = *node.first;
    if (leaf.older && leaf.older.use_count() == 1 && !leaf.newer) {
      // No reader holds the series info: write it in place (the market creates every info
      // non-const).
      auto* info = const_cast<md::KlineSeriesInfo*>(leaf.older.get());
      info->last_id = last_id;
      info->view_width = width;
      info->duration = duration;
    } else {
      auto info = std::make_shared<md::KlineSeriesInfo>();
      info->last_id = last_id;
      info->view_width = width;
      info->duration = duration;
      leaf.older = std::move(info);
      leaf.newer.reset();
    }
    leaf.version = m_serial;
    node.version = m_serial;
  }

  // Writes what the walk changed into the series nodes; true when any changed.
  bool Flush(Feed& feed) {
    bool changed = false;
    if (feed.ticks && feed.ticks->changed) {
      auto& s = *feed.ticks;
      FlushInfo(*s.node, s.last_id, s.width, 0);
      s.node->third->version = m_serial;
      s.changed = false;
      changed = true;
    }
    for (auto& k : feed.klines) {
      if (!k->changed) continue;
      FlushBar(*k);
      FlushInfo(*k->node, k->last_id, k->width, k->duration);
      k->node->second->version = m_serial;
      k->changed = false;
      changed = true;
    }
    return changed;
  }

  // ---- history ----

  // The first trading day from which the last `need` units (counted by `units`) up to `now`
  // are found, walking back; -1 when the instrument has no data up to now.
  template <typename Units>
  int HistoryStart(int entry, int64_t now, int64_t need, Units units) const {
    int td = std::min(TradingDayOf(now), LastDay(entry));
    if (!IsTradingDay(td)) td = PrevTradingDay(td);
    const int first = FirstDay(entry);
    int found = -1;
    int64_t have = 0;
    for (int i = 0; i < kMaxHistoryDays && td >= first; ++i, td = PrevTradingDay(td)) {
      const Schedule s = DaySchedule(entry, td);
      const int32_t n = s.LastAtOrBefore(now) + 1;
      if (n <= 0) continue;
      found = td;
      have += units(s, n);
      if (have >= need) break;
    }
    return found;
  }

  // Runs the feed's ticks from trading day `from` through the last tick at or before `now`. The
  // cursor ends on the last day, where the feed's probe takes it over unless the probe already
  // stands further on: QuoteAt and Walk then step on from there instead of from the day's start.
  template <typename Fn>
  void RunTicks(Feed& feed, int from, int64_t now, Fn fn) const {
    DayCursor c;
    const int end = std::min(TradingDayOf(now), LastDay(feed.entry));
    for (int td = from; td <= end; td = NextTradingDay(td)) {
      StartDay(c, feed.entry, td);
      while (!c.Done() && c.NextTime() <= now) {
        c.Step();
        fn(c);
      }
    }
    const DayCursor& p = feed.probe;
    if (c.Started() && (!p.Started() || p.TradingDay() < c.TradingDay() ||
                        (p.TradingDay() == c.TradingDay() && p.NextIndex() < c.NextIndex()))) {
      feed.probe = std::move(c);
    }
  }

  // The number of ticks of the entry's trading days from `from` through the last tick at or
  // before `now`: the ticks RunTicks runs.
  int64_t TicksThrough(int entry, int from, int64_t now) const {
    int64_t count = 0;
    const int end = std::min(TradingDayOf(now), LastDay(entry));
    for (int td = from; td <= end; td = NextTradingDay(td)) {
      count += DaySchedule(entry, td).LastAtOrBefore(now) + 1;
    }
    return count;
  }

  // The quote of the feed's instrument at its last tick at or before `now` (false when it has
  // none). The day's path is stepped on from the feed's probe or walk cursor when either stands
  // on that day at or before the tick, and from the day's first tick only otherwise.
  bool QuoteAt(Feed& feed, int64_t now, QuoteState* state) {
    const int from =
        HistoryStart(feed.entry, now, 1, [](const Schedule&, int32_t n) { return n; });
    if (from < 0) return false;
    // Usable: started on that day and not past the tick at `now`.
    const auto usable = [from, now](const DayCursor& c) {
      return c.Started() && c.TradingDay() == from &&
             c.NextIndex() <= c.GetSchedule().LastAtOrBefore(now) + 1;
    };
    DayCursor& p = feed.probe;
    const DayCursor& walk = feed.cursor;
    const bool probe_ok = usable(p);
    if (usable(walk) && (!probe_ok || walk.NextIndex() > p.NextIndex())) {
      p = walk;
    } else if (!probe_ok) {
      StartDay(p, feed.entry, from);
    }
    const int32_t last = p.GetSchedule().LastAtOrBefore(now);
    while (p.NextIndex() <= last) p.Step();
    Capture(p, state);
    return true;
  }

  // Fills new series with their last ticks or bars up to `now`.
  void FillHistory(Feed& feed, int64_t now) {
    feed.history_due = false;
    if (feed.ticks && feed.ticks->needs_history) {
      TickSeries& s = *feed.ticks;
      s.needs_history = false;
      const int64_t width = s.width;
      const int from =
          HistoryStart(feed.entry, now, width, [](const Schedule&, int32_t n) { return n; });
      std::vector<std::shared_ptr<const md::TickData>> ticks;
      if (from >= 0) {
        int64_t skip = TicksThrough(feed.entry, from, now) - width;
        RunTicks(feed, from, now, [&](const DayCursor& c) {
          if (skip-- > 0) return;
          ticks.push_back(std::make_shared<md::TickData>(c.TickWithBook()));
        });
      }
      // A wider request refills the series; ids end where the series stood.
      auto& map = s.node->third->first;
      map.clear();
      int32_t id = s.last_id >= 0 ? s.last_id - static_cast<int32_t>(ticks.size()) + 1 : 0;
      for (auto& t : ticks) {
        auto leaf = std::make_shared<LeafNode<md::TickData>>();
        leaf->version = m_serial;
        leaf->older = std::move(t);
        map.emplace_hint(map.end(), id++, std::move(leaf));
      }
      s.last_id = ticks.empty() ? s.last_id : id - 1;
      s.marker = now;
      s.changed = true;
    }
    for (auto& k : feed.klines) {
      if (!k->needs_history) continue;
      KlineSeries& s = *k;
      s.needs_history = false;
      const int64_t duration = s.duration;
      // Day bars count trading days: a bar of k days needs k of them.
      const int64_t need =
          (s.width + 1) * (duration >= kNanosPerDay ? duration / kNanosPerDay : 1);
      const int from = HistoryStart(feed.entry, now, need, [duration](const Schedule& sc, int32_t n) {
        return BarsIn(sc, n, duration);
      });
      std::vector<md::KlineData> bars;
      int64_t key = 0;
      bool has = false;
      if (from >= 0) {
        // Bars shorter than a day: the times [begin, end) whose key is `key`, so that a tick
        // inside the bar needs no key computed.
        int64_t begin = INT64_MAX;
        int64_t end = INT64_MIN;
        RunTicks(feed, from, now, [&](const DayCursor& c) {
          const md::TickData& tick = c.TickForBars();
          if (has && tick.datetime >= begin && tick.datetime < end) {
            ExtendBar(bars.back(), tick, c.VolumeDelta());
            return;
          }
          const int64_t k2 = BarKey(tick.datetime, c.TradingDay(), duration);
          if (!has || k2 != key) {
            has = true;
            key = k2;
            if (duration < kNanosPerDay) {
              begin = BarStart(k2, duration);
              end = BarStart(k2 + 1, duration);
            }
            bars.push_back(StartBar(tick, c.VolumeDelta(), k2, duration));
          } else {
            ExtendBar(bars.back(), tick, c.VolumeDelta());
          }
        });
      }
      const std::size_t keep = std::min(bars.size(), static_cast<std::size_t>(s.width));
      auto& map = s.node->second->first;
      map.clear();
      int32_t id = s.last_id >= 0 ? s.last_id - static_cast<int32_t>(keep) + 1 : 0;
      s.bar_leaf.reset();
      for (std::size_t i = bars.size() - keep; i < bars.size(); ++i) {
        auto leaf = std::make_shared<LeafNode<md::KlineData>>();
        leaf->version = m_serial;
        leaf->older = std::make_shared<const md::KlineData>(bars[i]);
        map.emplace_hint(map.end(), id++, leaf);
        s.bar_leaf = leaf;
      }
      if (keep > 0) s.last_id = id - 1;
      s.has_bar = keep > 0;
      s.SetBarKey(key);
      if (keep > 0) s.bar = bars.back();
      s.bar_dirty = false;
      s.marker = now;
      s.changed = true;
    }
  }

  // The number of bars of the given length among the first n ticks of a schedule.
  static int64_t BarsIn(const Schedule& s, int32_t n, int64_t duration) {
    if (duration >= kNanosPerDay) return 1;
    int64_t count = 0;
    int64_t previous = INT64_MIN;
    for (const auto& seg : s.segments) {
      if (seg.first_index >= n) break;
      const int32_t last = std::min(seg.first_index + seg.count, n) - 1;
      const int64_t a = BarKey(seg.begin, 0, duration);
      const int64_t b = BarKey(seg.begin + (last - seg.first_index) * kTickIntervalNs, 0, duration);
      count += b - a + 1 - (a == previous ? 1 : 0);
      previous = b;
    }
    return count;
  }

  // ---- store records ----

  void FillLevels(md::Instrument& record, int entry, int64_t t) const {
    const int td = TradingDayOf(t);
    const int path = m_catalogue->entries[entry].IsCont() ? m_catalogue->MainContract(entry, td) : entry;
    if (path < 0 || !m_catalogue->Active(path, td)) return;
    // The previous day as its walk ended, once the market has walked it; the record of an
    // instrument nobody quotes does not walk a day for it, and a future's previous settlement,
    // and so its limits, are then not known.
    const int prev = PrevTradingDay(td);
    const bool future = m_catalogue->entries[path].info->ins_class == md::kFuture;
    const DayEnd* end = m_catalogue->Active(path, prev) ? m_ends.Known(path, prev) : nullptr;
    const bool unknown = future && !end && m_catalogue->Active(path, prev);
    const DayLevels levels =
        ComputeDayLevels(*m_catalogue, path, td, future && end ? &m_ends : nullptr);
    record.pre_close = end ? end->close : levels.pre_close;
    record.pre_settlement = unknown ? kNoValue : end ? end->settlement : levels.pre_settlement;
    if (HasLimits(m_catalogue->entries[entry])) {
      record.upper_limit = unknown ? kNoValue : levels.upper_limit;
      record.lower_limit = unknown ? kNoValue : levels.lower_limit;
    }
    record.pre_open_interest = levels.pre_open_interest;
  }

  bool ExpiredAt(int entry, int64_t t) const {
    const auto& info = *m_catalogue->entries[entry].info;
    return info.expire_datetime != 0 && info.expire_datetime <= t;
  }

  // The symbol an instrument's underlying link names at t: an option's underlying, the main
  // contract a continuous contract follows.
  int UnderlyingAt(int entry, int64_t t) const {
    const auto& e = m_catalogue->entries[entry];
    if (e.IsCont()) return m_catalogue->MainContract(entry, TradingDayOf(t));
    return e.underlying;
  }

  NodePointer<md::Instrument> LinkAt(int entry, int64_t t) const {
    return LinkTo(UnderlyingAt(entry, t));
  }

  // The underlying link naming entry `u` (none for -1).
  NodePointer<md::Instrument> LinkTo(int u) const {
    if (u < 0) return NodePointer<md::Instrument>();
    auto it = m_loaded.find(u);
    return NodePointer<md::Instrument>(m_catalogue->entries[u].info->symbol,
                                       it == m_loaded.end() ? nullptr : it->second.node);
  }

  // UnderlyingAt for a feed's quotes, remembered per trading day.
  int FeedUnderlying(Feed& feed, int64_t t) const {
    const auto& e = m_catalogue->entries[feed.entry];
    if (!e.IsCont()) return e.underlying;
    const int td = TradingDayOf(t);
    if (feed.main_day != td) {
      feed.main_day = td;
      feed.main_entry = m_catalogue->MainContract(feed.entry, td);
    }
    return feed.main_entry;
  }

  std::shared_ptr<md::Instrument> BuildStatic(int entry, int64_t t) const {
    auto record = std::make_shared<md::Instrument>(*m_catalogue->entries[entry].info);
    record->expired = ExpiredAt(entry, t);
    record->underlying = LinkAt(entry, t);
    FillLevels(*record, entry, t);
    return record;
  }

  std::shared_ptr<md::Instrument> BuildQuote(int entry, const QuoteState& q, int64_t t) const {
    return BuildQuote(entry, q, t, UnderlyingAt(entry, t));
  }

  // The quote record with the underlying link to entry `u`.
  std::shared_ptr<md::Instrument> BuildQuote(int entry, const QuoteState& q, int64_t t, int u) const {
    auto record = std::make_shared<md::Instrument>(*m_catalogue->entries[entry].info);
    FillQuote(*record, entry, q, t, u);
    return record;
  }

  // Writes the flags, the underlying link and every quote field of `r`, a record whose static
  // fields are the entry's catalogue fields (a copy of them, or an earlier quote of the entry).
  // Quote fields the quote leaves without value take the catalogue record's.
  void FillQuote(md::Instrument& r, int entry, const QuoteState& q, int64_t t, int u) const {
    FillQuote(r, entry, q.tick, q.levels, q.day_open, q.day_closed, q.settlement, t, u);
  }

  // The same from the quote's parts: the tick with its book, the day's levels and open, whether
  // the tick is the day's last and the day's settlement then.
  void FillQuote(md::Instrument& r, int entry, const md::TickData& k, const DayLevels& levels,
                 double day_open, bool day_closed, double settlement, int64_t t, int u) const {
    const CatalogueEntry& e = m_catalogue->entries[entry];
    const md::Instrument& info = *e.info;
    r.expired = ExpiredAt(entry, t);
    SetLink(r.underlying, u);
    r.datetime = k.datetime;
    SetDayText(r.trading_day, k.trading_day);
    r.ask_price1 = k.ask_price1;
    r.ask_price2 = k.ask_price2;
    r.ask_price3 = k.ask_price3;
    r.ask_price4 = k.ask_price4;
    r.ask_price5 = k.ask_price5;
    r.ask_volume1 = k.ask_volume1;
    r.ask_volume2 = k.ask_volume2;
    r.ask_volume3 = k.ask_volume3;
    r.ask_volume4 = k.ask_volume4;
    r.ask_volume5 = k.ask_volume5;
    r.bid_price1 = k.bid_price1;
    r.bid_price2 = k.bid_price2;
    r.bid_price3 = k.bid_price3;
    r.bid_price4 = k.bid_price4;
    r.bid_price5 = k.bid_price5;
    r.bid_volume1 = k.bid_volume1;
    r.bid_volume2 = k.bid_volume2;
    r.bid_volume3 = k.bid_volume3;
    r.bid_volume4 = k.bid_volume4;
    r.bid_volume5 = k.bid_volume5;
    r.last_price = k.last_price;
    r.highest = k.highest;
    r.lowest = k.lowest;
    r.amount = k.amount;
    r.volume = static_cast<int32_t>(std::min<int64_t>(k.volume, INT32_MAX));
    r.open_interest = static_cast<int32_t>(k.open_interest);
    r.pre_open_interest = levels.pre_open_interest;
    r.pre_close = levels.pre_close;
    r.open = day_open;
    if (HasLimits(e)) {
      r.upper_limit = levels.upper_limit;
      r.lower_limit = levels.lower_limit;
    } else {
      r.upper_limit = info.upper_limit;
      r.lower_limit = info.lower_limit;
    }
    r.average = k.average;
    r.pre_settlement = levels.pre_settlement;
    // The session's end publishes the close and the settlement, which the next trading day
    // takes as its previous close and settlement.
    if (day_closed) {
      r.close = k.last_price;
      r.settlement = settlement;
    } else {
      r.close = info.close;
      r.settlement = info.settlement;
    }
  }

  // Makes `link` the link LinkTo(u) builds, writing only what differs.
  void SetLink(NodePointer<md::Instrument>& link, int u) const {
    if (u < 0) {
      if (!link.key.empty()) link.key.clear();
      link.node.reset();
      return;
    }
    const std::string& key = m_catalogue->entries[u].info->symbol;
    if (link.key != key) link.key = key;
    auto it = m_loaded.find(u);
    if (it == m_loaded.end()) {
      link.node.reset();
    } else if (link.node != it->second.node) {
      link.node = it->second.node;
    }
  }

  // The trading day (YYYYMMDD) as text; the text of the last day asked for is kept, as every
  // quote of a step asks for the same day.
  void SetDayText(std::string& text, int32_t yyyymmdd) const {
    if (yyyymmdd != m_day_number || m_day_text.empty()) {
      m_day_number = yyyymmdd;
      m_day_text = std::to_string(yyyymmdd);
    }
    if (text != m_day_text) text = m_day_text;
  }

  // Writes the entry's record into the store (its underlying first, so the link carries the
  // node) unless the store already holds it as of t. Returns the node.
  InstrumentNode Load(StepContext& ctx, int entry, int64_t t) {
    const int u = UnderlyingAt(entry, t);
    if (u >= 0) Load(ctx, u, t);
    const bool expired = ExpiredAt(entry, t);
    static const std::string kNoLink;
    const std::string& link = u >= 0 ? m_catalogue->entries[u].info->symbol : kNoLink;
    auto it = m_loaded.find(entry);
    if (it != m_loaded.end() && it->second.expired == expired && it->second.link == link) {
      return it->second.node;
    }
    std::shared_ptr<md::Instrument> record;
    if (it != m_loaded.end() && it->second.node->record) {
      // Keep what the store shows (a quote of an earlier subscription); change the flags only.
      record = std::make_shared<md::Instrument>(*it->second.node->record);
      record->expired = expired;
      record->underlying = LinkAt(entry, t);
    } else {
      record = BuildStatic(entry, t);
    }
    return Store(ctx, entry, std::move(record));
  }

  InstrumentNode Store(StepContext& ctx, int entry, std::shared_ptr<const md::Instrument> record) {
    return Store(ctx, m_loaded[entry], std::move(record));
  }

  InstrumentNode Store(StepContext& ctx, Loaded& loaded,
                       std::shared_ptr<const md::Instrument> record) {
    loaded.expired = record->expired;
    if (loaded.link != record->underlying.key) loaded.link = record->underlying.key;
    std::string key = record->symbol;
    loaded.node = ctx.db.WriteRecord<md::Instrument>(std::move(key), std::move(record));
    return loaded.node;
  }

  void WriteQuote(StepContext& ctx, Feed& feed) {
    const int u = FeedUnderlying(feed, ctx.now);
    if (u >= 0) Load(ctx, u, ctx.now);
    auto record = feed.records.Take(*m_catalogue->entries[feed.entry].info);
    if (feed.quote_at_cursor) {
      const DayCursor& c = feed.cursor;
      FillQuote(*record, feed.entry, c.TickWithBook(), c.Levels(), c.DayOpen(), c.Done(),
                c.Done() ? c.Settlement() : kNoValue, ctx.now, u);
    } else {
      FillQuote(*record, feed.entry, feed.quote, ctx.now, u);
    }
    feed.quote_record = record;
    // Entries of m_loaded are never removed, and references to them outlive rehashing.
    if (!feed.loaded) feed.loaded = &m_loaded[feed.entry];
    Store(ctx, *feed.loaded, std::move(record));
  }

  // ---- commands ----

  static bool Contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
  }

  // The text after the first "." of an instrument code (the whole code without one).
  static std::string AfterFirstDot(const std::string& id) {
    const auto dot = id.find('.');
    return dot == std::string::npos ? id : id.substr(dot + 1);
  }

  bool Listed(int entry, int64_t t) const {
    const auto& e = m_catalogue->entries[entry];
    if (e.IsCont()) return m_catalogue->MainContract(entry, TradingDayOf(t)) >= 0;
    return e.first_day == 0 || TradingDayOf(t) >= e.first_day;
  }

  bool Matches(const md::SubscribeObjectInfo& q, int entry, int64_t t) const {
    const auto& e = m_catalogue->entries[entry];
    const md::Instrument& info = *e.info;
    if (!Listed(entry, t)) return false;
    if (!q.product_classes.empty() &&
        std::find(q.product_classes.begin(), q.product_classes.end(), info.ins_class) ==
            q.product_classes.end()) {
      return false;
    }
    if (!q.symbols.empty() && !Contains(q.symbols, info.symbol)) return false;
    const bool kq = info.exchange_id == "KQ";
    if (!q.exchange_ids.empty() && !Contains(q.exchange_ids, info.exchange_id)) {
      // "KQ.m@SHFE.cu" also belongs to SHFE.
      const auto at = info.instrument_id.find('@');
      const auto dot = info.instrument_id.find('.', at == std::string::npos ? 0 : at);
      if (!kq || at == std::string::npos || dot == std::string::npos ||
          !Contains(q.exchange_ids, info.instrument_id.substr(at + 1, dot - at - 1))) {
        return false;
      }
    }
    if (!q.product_ids.empty() && !Contains(q.product_ids, info.product_id)) {
      const bool by_code = info.ins_class == md::kCont || info.ins_class == md::kIndex;
      if (!by_code || !Contains(q.product_ids, AfterFirstDot(info.instrument_id))) return false;
    }
    if (q.expired == 1 && ExpiredAt(entry, t)) return false;
    if (q.has_night == 0 && info.trading_time_night.empty()) return false;
    if (q.has_night == 1 && !info.trading_time_night.empty()) return false;
    return true;
  }

  int64_t QueryTime(int64_t time, const StepContext& ctx) const { return time >= 0 ? time : ctx.now; }

  void QueryInstruments(md::SubscribeObjectInfo& q, StepContext& ctx) {
    const int64_t t = QueryTime(q.time, ctx);
    // Symbols named alone are looked up directly; unknown ones simply load nothing.
    if (!q.symbols.empty()) {
      for (const auto& symbol : q.symbols) {
        const int i = m_catalogue->Find(symbol);
        if (i >= 0 && Matches(q, i, t)) Load(ctx, i, t);
      }
      return;
    }
    for (int i = 0; i < static_cast<int>(m_catalogue->entries.size()); ++i) {
      if (Matches(q, i, t)) Load(ctx, i, t);
    }
  }

  void QueryOptions(md::SubscribeOptionsByUnderlyingSymbol& q, StepContext& ctx) {
    const int64_t t = QueryTime(q.time, ctx);
    for (int i = 0; i < static_cast<int>(m_catalogue->entries.size()); ++i) {
      const auto& e = m_catalogue->entries[i];
      if (!e.IsOption() || !Listed(i, t)) continue;
      const std::string& underlying = m_catalogue->entries[e.underlying].info->symbol;
      // An empty underlying text asks for every option.
      if (Contains(q.underlying_symbols, underlying) || Contains(q.underlying_symbols, "")) {
        Load(ctx, i, t);
      }
    }
  }

  // The command's set replaces the subscription of the earlier quote commands.
  void SubscribeQuotes(md::SubscribeQuote& q, StepContext& ctx) {
    std::set<int> wanted;
    for (const auto& symbol : q.symbols) {
      const int i = m_catalogue->Find(symbol);
      if (i >= 0) wanted.insert(i);  // unknown symbols get no quote
    }
    for (int i : m_command_quotes) {
      auto it = m_feeds.find(i);
      if (wanted.count(i) == 0 && it != m_feeds.end()) it->second.quote_command = false;
    }
    for (int i : wanted) {
      Feed& feed = GetFeed(i, ctx.now);
      if (!feed.Quoted()) StartQuote(feed);
      feed.quote_command = true;
      if (m_loaded.count(i) == 0) Load(ctx, i, ctx.now);
    }
    m_command_quotes = std::move(wanted);
  }

  void SubscribeChart(md::SubscribeChartLatest& q, StepContext& ctx) {
    if (q.duration < 0 || (q.duration > kNanosPerDay && q.duration % kNanosPerDay != 0)) {
      q.result = 1;
      q.error_msg = "K 线周期 " + std::to_string(q.duration) + " 纳秒不受支持";
      return;
    }
    if (q.view_width < 1) {
      q.result = 1;
      q.error_msg = "数据长度 " + std::to_string(q.view_width) + " 错误";
      return;
    }
    std::vector<int> entries;
    for (const auto& symbol : q.symbols) {
      const int i = m_catalogue->Find(symbol);
      if (i < 0) {
        q.result = 1;
        q.error_msg = "合约代码 " + symbol + " 不存在";
        return;
      }
      entries.push_back(i);
    }
    for (std::size_t n = 0; n < entries.size(); ++n) {
      Feed& feed = GetFeed(entries[n], ctx.now);
      const std::string& symbol = q.symbols[n];
      if (q.duration == 0) {
        if (!feed.ticks) {
          feed.ticks = std::make_shared<TickSeries>();
          feed.ticks->node = NewSeriesNode();
          m_chart->root->tick_tree->first[symbol] = feed.ticks->node;
          m_chart->root->tick_tree->version = m_serial + 1;
        }
        if (q.view_width > feed.ticks->width) {
          feed.ticks->width = q.view_width;
          feed.ticks->needs_history = true;
          feed.history_due = true;
        }
        continue;
      }
      std::shared_ptr<KlineSeries> series;
      for (auto& k : feed.klines) {
        if (k->duration == q.duration) series = k;
      }
      if (!series) {
        series = std::make_shared<KlineSeries>();
        series->duration = q.duration;
        series->node = NewSeriesNode();
        auto& tree = *m_chart->root->kline_tree;
        auto& durations = tree.first[symbol];
        if (!durations) durations = std::make_shared<md::KlineDurations>();
        durations->first[static_cast<long>(q.duration)] = series->node;
        durations->version = m_serial + 1;
        tree.version = m_serial + 1;
        feed.klines.push_back(series);
      }
      if (q.view_width > series->width) {
        series->width = q.view_width;
        series->needs_history = true;
        feed.history_due = true;
      }
    }
  }

  static std::shared_ptr<md::SeriesNode> NewSeriesNode() {
    auto node = std::make_shared<md::SeriesNode>();
    node->first = std::make_shared<LeafNode<md::KlineSeriesInfo>>();
    node->first->older = std::make_shared<md::KlineSeriesInfo>();  // non-const: see FlushInfo
    node->second = std::make_shared<DictNode<int, LeafNode<md::KlineData>>>();
    node->third = std::make_shared<DictNode<int, LeafNode<md::TickData>>>();
    return node;
  }

  std::shared_ptr<const Catalogue> m_catalogue;
  // Closes and settlement prices by entry and trading day, as walked days ended.
  DayEnds m_ends;
  std::shared_ptr<ChartData> m_chart;
  bool m_backtest = false;
  bool m_closed = false;
  bool m_session_written = false;
  int64_t m_serial = 0;
  std::map<int, Feed> m_feeds;
  // The feeds of m_feeds in the same order, walked every step without the map's links.
  std::vector<Feed*> m_feed_list;
  std::set<int> m_command_quotes;
  std::unordered_map<int, Loaded> m_loaded;
  // SetDayText's last day and its text.
  mutable int32_t m_day_number = 0;
  mutable std::string m_day_text;
};

}  // namespace

double Market::UnderlyingExpiryPrice(const std::string& option) const {
  auto info = FindInstrument(option);
  if (!info || info->underlying.key.empty()) return kNoValue;
  return SettlementPrice(info->underlying.key, TradingDay(info->expire_datetime));
}

std::unique_ptr<Market> Market::Create(const BexaApiOptions& options,
                                       std::shared_ptr<ChartData> chart,
                                       structlog::Logger* logger) {
  return std::make_unique<MarketImpl>(options, std::move(chart), logger);
}

}  // namespace core
}  // namespace marlo
