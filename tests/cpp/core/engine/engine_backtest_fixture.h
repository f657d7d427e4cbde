// Shared start of the whole-engine backtest tests: the engine over a backtest window, the
// simulated account "BEXASIM" logged in, and SHFE.cu2605's quote and one-minute bars subscribed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "../../support/simulated_login.h"
#include "marlo/backtest_service.h"
#include "marlo/bexa_api.h"
#include "marlo/commands.h"
#include "marlo/time.h"

namespace engine_backtest {

constexpr char kAccount[] = "BEXASIM";
constexpr char kSymbol[] = "SHFE.cu2605";
constexpr int64_t kMinute = 60LL * 1000000000LL;

struct Engine {
  std::shared_ptr<marlo::md::BackTestService> service;
  std::shared_ptr<marlo::BexaApi> api;
};

// Starts the engine over the window from `start` to `end` (date texts at UTC+8), logs the
// simulated account in and subscribes the symbol's quote and its one-minute chart "bars".
inline Engine StartEngine(const char* start, const char* end) {
  Engine engine;
  engine.service = marlo::md::BackTestService::Create(marlo::StringToEpochNano(start),
                                                      marlo::StringToEpochNano(end));
  marlo::BexaApiOptions options;
  options.backtest_service = engine.service;
  engine.api = marlo::BexaApi::Create(options, nullptr);

  test_support::LoginSimulatedAccount(engine.api, kAccount);

  auto quote = std::make_shared<marlo::md::SubscribeQuote>();
  quote->symbols = {kSymbol};
  marlo::SyncRequest(engine.api, quote);
  auto chart = std::make_shared<marlo::md::SubscribeChartLatest>();
  chart->symbols = {kSymbol};
  chart->chart_id = "bars";
  chart->duration = kMinute;
  chart->view_width = 100;
  marlo::SyncRequest(engine.api, chart);
  EXPECT_EQ(chart->result, 0) << chart->error_msg;
  return engine;
}

}  // namespace engine_backtest
