// Test helper: a market that only holds the instrument records and quotes a counter test sets,
// for driving the counter without the simulated market.
#pragma once

#include <climits>
#include <map>
#include <memory>
#include <string>

#include "core/market/market.h"
#include "marlo/commands.h"
#include "marlo/md_records.h"

namespace test_support {

// Holds no path and takes no command; a symbol without a quote of its own quotes its catalogue
// record, and every instant is inside the sessions unless the test clears `trading`.
class CatalogueMarket : public marlo::core::Market {
 public:
  bool Advance(marlo::core::StepContext&) override { return false; }
  marlo::core::CommandOutcome HandleCommand(const std::shared_ptr<marlo::UserCommand>&,
                                            marlo::core::StepContext&) override {
    return marlo::core::CommandOutcome::kNotMine;
  }
  int64_t NextDueTime(int64_t) const override { return INT64_MAX; }

  std::shared_ptr<const marlo::md::Instrument> FindInstrument(
      const std::string& symbol) const override {
    auto it = catalogue.find(symbol);
    return it == catalogue.end() ? nullptr
                                 : std::make_shared<const marlo::md::Instrument>(it->second);
  }
  std::shared_ptr<const marlo::md::Instrument> CurrentQuote(const std::string& symbol,
                                                            int64_t) override {
    auto it = quotes.find(symbol);
    if (it != quotes.end()) return std::make_shared<const marlo::md::Instrument>(it->second);
    return FindInstrument(symbol);
  }
  bool IsTradingTime(const std::string&, int64_t) const override { return trading; }

  std::map<std::string, marlo::md::Instrument> catalogue;
  std::map<std::string, marlo::md::Instrument> quotes;
  bool trading = true;
};

}  // namespace test_support
