// The API object's tick and K-line series: validation of the request, one series per symbol or
// series key, the chart subscription and the bounded wait for the first data, and the frames.
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/api_impl.h"
#include "common/common.h"
#include "common/python_cast.h"
#include "marlo/backtest_service.h"
#include "marlo/commands.h"
#include "series/chart_lookup.h"
#include "series/data_frame.h"
#include "series/kline.h"

namespace BexaSdk2 {

namespace py = pybind11;

namespace {

// Bar durations above one day must be whole days.
constexpr int64_t kSecondsPerDay = 86400;

// The most rows a tick or K-line series holds, as the methods' docstrings say; a longer request
// gets this many.
constexpr int kMaxSeriesRows = 8000;

constexpr char kKlineSymbolTypeText[] =
    "K 线合约代码类型错误, 合约代码应为 str 或 str 的 list, 请检查参数是否填写正确.";
constexpr char kKlineSymbolEmptyText[] = "K 线合约代码列表为空, 请检查参数是否填写正确.";

void LogInfo(const char* msg) {
  logger.With("level", "info").With("msg", msg).Emit(structlog::LogLevel::Info);
}

// True once more than `seconds` have passed since `start`.
bool WaitedTooLong(std::chrono::steady_clock::time_point start, int seconds) {
  return std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds);
}

// The symbols of a K-line request: a str gives itself, a non-empty list its elements (each must
// be a str, else the binding's cast error). Any other object (None, a number, a tuple) raises
// TypeError and an empty list ValueError: a series without symbols has no rows to show.
std::vector<std::string> KlineSymbols(const py::object& symbol) {
  if (py::isinstance<py::str>(symbol)) return {CastPython<std::string>(symbol)};
  if (!py::isinstance<py::list>(symbol)) throw py::type_error(kKlineSymbolTypeText);
  std::vector<std::string> symbols = CastPython<std::vector<std::string>>(symbol);
  if (symbols.empty()) throw std::invalid_argument(kKlineSymbolEmptyText);
  return symbols;
}

}  // namespace

std::shared_ptr<TickWrapper> BexaPythonApi::GetTickSerial(const std::string& symbol,
                                                           int data_length) {
  EnsureInsValid(symbol);
  if (data_length < 1) {
    throw std::invalid_argument("Tick 数据序列长度 " + std::to_string(data_length) +
                                " 错误, 请检查序列长度是否填写正确.");
  }
  data_length = std::min(data_length, kMaxSeriesRows);
  if (const auto it = m_tick_serials.find(symbol); it != m_tick_serials.end()) return it->second;

  const auto api = Core();
  m_subscribe_symbol->TickAppend(symbol, 0);
  auto wrapper = std::make_shared<TickWrapper>(data_length);
  m_tick_serials[symbol] = wrapper;

  auto command = std::make_shared<marlo::md::SubscribeChartLatest>();
  command->chart_id = "bexasdk2_sub_tick_" + TrimSymbol(symbol) + NextRequestId();
  command->symbols = {symbol};
  command->duration = 0;
  command->view_width = data_length;
  marlo::SyncRequest(api, command);
  if (command->result != 0) {
    LogInfo("req_subscribe_tick failed");
    return wrapper;
  }

  const auto start = std::chrono::steady_clock::now();
  while (wrapper->last_id == -1) {
    if (WaitedTooLong(start, m_series_ready_seconds)) {
      throw std::runtime_error("获取 " + symbol + " 的 Tick 超时, 请检查客户端及网络是否正常.");
    }
    api->RunOnce(0);
    const auto& service = m_options.backtest_service;
    if (m_is_backtest && service &&
        service->GetStatus() == marlo::md::BackTestService::kStarting) {
      continue;
    }
    const auto chart = api->GetChartData();
    wrapper->series = chart ? FindTickSeries(*chart, symbol) : nullptr;
    if (wrapper->series) wrapper->Refresh();
  }
  return wrapper;
}

std::shared_ptr<Kline> BexaPythonApi::GetKlineSerial(
    py::object& symbol, int duration_seconds, int data_length,
    std::function<void(std::shared_ptr<marlo::UserCommand>)> sender) {
  if (data_length < 1) {
    throw std::invalid_argument("K 线数据序列长度错误, 请检查参数是否填写正确.");
  }
  data_length = std::min(data_length, kMaxSeriesRows);
  const int64_t duration = duration_seconds;
  if (duration < 1 || (duration > kSecondsPerDay && duration % kSecondsPerDay != 0)) {
    throw std::invalid_argument("K 线数据周期 " + std::to_string(duration_seconds) +
                                " 错误, 请检查参数是否填写正确.");
  }
  const std::vector<std::string> symbols = KlineSymbols(symbol);
  for (const auto& s : symbols) EnsureInsValid(s);

  const std::string key = Kline::MakeKey(symbols, duration);
  if (const auto it = m_kline_serials.find(key); it != m_kline_serials.end()) return it->second;

  const auto api = Core();
  const int64_t duration_ns = duration * kNanosPerSecond;
  m_subscribe_symbol->klineAppend(symbols, duration_ns);
  auto kline = std::make_shared<Kline>(duration, data_length, symbols);
  m_kline_serials[key] = kline;

  auto command = std::make_shared<marlo::md::SubscribeChartLatest>();
  command->chart_id = "bexasdk2_sub_kline_" + NextRequestId();
  command->symbols = symbols;
  command->duration = duration_ns;
  command->view_width = data_length;
  if (sender) {
    sender(command);
  } else {
    marlo::SyncRequest(api, command);
  }
  if (command->result != 0) {
    LogInfo("req_subscribe_kline failed");
    return kline;
  }

  const auto start = std::chrono::steady_clock::now();
  while (!kline->IsReady()) {
    if (WaitedTooLong(start, m_series_ready_seconds)) {
      throw std::runtime_error("获取  (" + std::to_string(duration_seconds) +
                               ") 的K线超时，请检查客户端及网络是否正常.");
    }
    api->RunOnce(0);
    const auto& service = m_options.backtest_service;
    if (m_is_backtest && service &&
        service->GetStatus() == marlo::md::BackTestService::kStarting) {
      continue;
    }
    const auto chart = api->GetChartData();
    kline->kline_tree = chart && chart->root ? chart->root->kline_tree : nullptr;
    kline->RunOnce();
  }
  return kline;
}

py::object BexaPythonApi::GetDataFrame(const std::string& df_type, const std::string& key,
                                       int rows, int cols, std::vector<double>& data,
                                       const py::list& columns, py::object& base) {
  py::object frame = BufferFrame(rows, cols, data.data(), columns, base);
  MarkFrame(frame, [key] { return key; }, df_type);
  return frame;
}

}  // namespace BexaSdk2
