// The subscription registry of one API object: every quote, K-line and tick subscription a script
// made, recorded once and never removed; read by the quote requests and by the web GUI's thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "web_gui/subscribed_content.h"

namespace BexaSdk2 {

// Entries are keyed by the symbol immediately followed by the decimal duration ("%ld"): the quote
// of SHFE.cu2201 is "SHFE.cu2201-1", its tick series "SHFE.cu22010", its 60 s bars
// "SHFE.cu220160000000000". Two pairs whose joined texts are equal share the first one's entry.
//
// Threads: appends run on the Python thread, GetContent also on the web GUI's worker thread; one
// mutex taken by every operation serialises them.
class SubscribeSymbol {
 public:
  // Records (symbol, -1) in the quotes; returns GetQuoteSymbolSet() after the append.
  std::set<std::string> QuoteAppend(const std::string& symbol);
  // Records each symbol in list order; returns GetQuoteSymbolSet() after the whole list.
  std::set<std::string> QuoteAppend(const std::vector<std::string>& symbols);
  // Records (symbol, dur_nano) in the tick series.
  void TickAppend(const std::string& symbol, int64_t dur_nano);
  // Records (symbol, dur_nano) in the K-line series for each symbol in list order; returns
  // GetKlineSymbols() after the append.
  std::vector<std::string> klineAppend(const std::vector<std::string>& symbols, int64_t dur_nano);

  // The symbol of every quote entry.
  std::set<std::string> GetQuoteSymbolSet() const;
  // The symbol of every K-line entry in key order, one element per entry.
  std::vector<std::string> GetKlineSymbols() const;
  // Copies of all entries: quotes, then K-line series, then tick series, each in key order.
  std::vector<SubscribedContent> GetContent() const;

 private:
  using ContentMap = std::map<std::string, SubscribedContent>;

  static void Record(ContentMap& map, const std::string& symbol, int64_t dur_nano);
  std::set<std::string> QuoteSymbolsLocked() const;
  std::vector<std::string> KlineSymbolsLocked() const;

  mutable std::mutex m_mutex;
  ContentMap m_quotes;
  ContentMap m_klines;
  ContentMap m_ticks;
};

}  // namespace BexaSdk2
