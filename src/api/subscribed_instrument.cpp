// The subscription registry: keyed recording of quote, K-line and tick subscriptions under one
// mutex, and the lists the quote requests and the web GUI read from it.
#include "api/subscribed_instrument.h"

namespace BexaSdk2 {

namespace {

// 0 quote (-1), 2 tick series (0), 1 K-line series (any other duration).
int TypeOf(int64_t dur_nano) {
  if (dur_nano == -1) return 0;
  if (dur_nano == 0) return 2;
  return 1;
}

}  // namespace

void SubscribeSymbol::Record(ContentMap& map, const std::string& symbol, int64_t dur_nano) {
  std::string key = symbol + std::to_string(dur_nano);
  // An existing entry, also one of another pair with the same joined text, stays as it is.
  map.try_emplace(std::move(key), SubscribedContent{TypeOf(dur_nano), symbol, dur_nano});
}

std::set<std::string> SubscribeSymbol::QuoteAppend(const std::string& symbol) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record(m_quotes, symbol, -1);
  return QuoteSymbolsLocked();
}

std::set<std::string> SubscribeSymbol::QuoteAppend(const std::vector<std::string>& symbols) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& symbol : symbols) Record(m_quotes, symbol, -1);
  return QuoteSymbolsLocked();
}

void SubscribeSymbol::TickAppend(const std::string& symbol, int64_t dur_nano) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Record(m_ticks, symbol, dur_nano);
}

std::vector<std::string> SubscribeSymbol::klineAppend(const std::vector<std::string>& symbols,
                                                      int64_t dur_nano) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& symbol : symbols) Record(m_klines, symbol, dur_nano);
  return KlineSymbolsLocked();
}

std::set<std::string> SubscribeSymbol::GetQuoteSymbolSet() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return QuoteSymbolsLocked();
}

std::vector<std::string> SubscribeSymbol::GetKlineSymbols() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return KlineSymbolsLocked();
}

std::vector<SubscribedContent> SubscribeSymbol::GetContent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SubscribedContent> content;
  content.reserve(m_quotes.size() + m_klines.size() + m_ticks.size());
  for (const ContentMap* map : {&m_quotes, &m_klines, &m_ticks}) {
    for (const auto& entry : *map) content.push_back(entry.second);
  }
  return content;
}

std::set<std::string> SubscribeSymbol::QuoteSymbolsLocked() const {
  std::set<std::string> symbols;
  for (const auto& entry : m_quotes) symbols.insert(entry.second.symbol);
  return symbols;
}

std::vector<std::string> SubscribeSymbol::KlineSymbolsLocked() const {
  std::vector<std::string> symbols;
  symbols.reserve(m_klines.size());
  for (const auto& entry : m_klines) symbols.push_back(entry.second.symbol);
  return symbols;
}

}  // namespace BexaSdk2
