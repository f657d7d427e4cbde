// Benchmarks of the quote path as a script sees it: one live wait_update step with 50 quotes
// subscribed against a call into the module that does nothing, and one Quote property read
// against a plain pybind11 property read. Python calls go through the interpreter's call protocol.
#include <benchmark/benchmark.h>
#include <pybind11/embed.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/api_data.h"
#include "bench_python.h"
#include "api/api_impl.h"
#include "core/engine/scripted_core.h"
#include "marlo/commands.h"
#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "objects/api_quote.h"

namespace {

namespace py = pybind11;
using BexaSdk2::BexaPythonApi;
using marlo::core::ScriptedCore;
using marlo::core::ScriptedOutcome;
using marlo::md::Instrument;

constexpr int kQuotes = 50;

// A plain structure bound with def_readonly: the reference a property read is measured against.
struct PlainQuote {
  double last_price = 1.0;
};

}  // namespace

PYBIND11_EMBEDDED_MODULE(quote_bench, m) {
  BexaSdk2::BindingQuote(m);
  py::class_<BexaPythonApi, std::shared_ptr<BexaPythonApi>>(m, "Api")
      .def("wait_update", &BexaPythonApi::RunOnce, py::arg("deadline") = 0.0)
      // The same call shape doing nothing: the cost of a bare call into the module.
      .def("idle", [](BexaPythonApi&, double) { return false; }, py::arg("deadline") = 0.0);
  py::class_<PlainQuote, std::shared_ptr<PlainQuote>>(m, "PlainQuote")
      .def_readonly("last_price", &PlainQuote::last_price);
}

namespace {

std::string Symbol(int i) { return "SHFE.cu" + std::to_string(2201 + i); }

std::shared_ptr<Instrument> Quoted(const std::string& symbol, double price) {
  auto record = std::make_shared<Instrument>();
  record->symbol = symbol;
  record->exchange_id = "SHFE";
  record->trading_day = "20211201";
  record->last_price = price;
  record->bid_price1 = price - 10.0;
  record->ask_price1 = price + 10.0;
  return record;
}

// An API object in live mode over a scripted core whose quote subscription answers every symbol
// with a first quote, with 50 quotes subscribed through get_quote.
struct LiveApi {
  LiveApi() {
    bench_python::StartPython();
    module = py::module_::import("quote_bench");
    BexaSdk2::BexaApiData::SetCoreFactory(
        [this](const marlo::BexaApiOptions& options, structlog::Logger*) {
          core = std::make_shared<ScriptedCore>(options);
          auto session = std::make_shared<marlo::md::Session>();
          session->session_id = "md_session";
          session->status = 1;
          core->QueueRecord(session);
          core->SetHandler(1, [](const std::shared_ptr<marlo::UserCommand>& command) {
            auto login = std::make_shared<marlo::future::LoginContent>();
            login->user_key = std::static_pointer_cast<marlo::future::ReqLogin>(command)->user_id;
            login->login_ready = login->data_ready = true;
            return ScriptedOutcome::Success().WithRecord(login);
          });
          core->SetHandler(20003, [](const std::shared_ptr<marlo::UserCommand>& command) {
            auto outcome = ScriptedOutcome::Success();
            for (const auto& symbol : static_cast<marlo::md::SubscribeQuote&>(*command).symbols) {
              outcome.WithRecord(Quoted(symbol, 70000.0));
            }
            return outcome;
          });
          return core;
        });
    py::object account = py::none(), auth = py::str("user,password"), backtest = py::none();
    py::object off = py::bool_(false);
    // The disclaimer is printed to a buffer, not into the benchmark's table.
    py::module_ sys = py::module_::import("sys");
    py::object saved = sys.attr("stdout");
    sys.attr("stdout") = py::module_::import("io").attr("StringIO")();
    api = std::make_shared<BexaPythonApi>(account, auth, backtest, off, off, true, "", 1, 0);
    sys.attr("stdout") = saved;
    for (int i = 0; i < kQuotes; ++i) {
      const std::string symbol = Symbol(i);
      core->GetNodeDb()->ReplaceRecord(
          std::shared_ptr<const Instrument>(Quoted(symbol, 0.0)));
      quotes.push_back(py::cast(api->GetQuote(symbol)));
    }
    python_api = py::cast(api);
  }
  ~LiveApi() {
    api->Close();
    BexaSdk2::BexaApiData::SetCoreFactory(nullptr);
  }

  py::module_ module;
  std::shared_ptr<ScriptedCore> core;
  std::shared_ptr<BexaPythonApi> api;
  py::object python_api;
  std::vector<py::object> quotes;
};

// One live step in which the server updates `changed` of the 50 subscribed quotes.
void BM_WaitUpdateWith50Quotes(benchmark::State& state) {
  LiveApi live;
  const int changed = static_cast<int>(state.range(0));
  py::object wait_update = live.python_api.attr("wait_update");
  py::float_ deadline(0.0);
  // Records made ahead, so the loop measures the step and not the making of test data; two per
  // symbol, so each update replaces a record with another one.
  std::vector<std::shared_ptr<Instrument>> records;
  for (int i = 0; i < 2 * kQuotes; ++i) records.push_back(Quoted(Symbol(i % kQuotes), 70000.0 + i));
  int next = 0;
  for (auto _ : state) {
    for (int i = 0; i < changed; ++i) {
      live.core->QueueRecord(records[next]);
      next = (next + 1) % (2 * kQuotes);
    }
    benchmark::DoNotOptimize(wait_update(deadline).ptr());
  }
  state.SetItemsProcessed(state.iterations());
  // Every view of the store that a step walks (the quote views and the account's).
  state.counters["views"] =
      static_cast<double>(live.core->GetNodeDb()->readers.front()->views.size());
}
BENCHMARK(BM_WaitUpdateWith50Quotes)->Arg(1)->Arg(kQuotes);

// The same call shape into the module doing nothing.
void BM_BareModuleCall(benchmark::State& state) {
  LiveApi live;
  py::object idle = live.python_api.attr("idle");
  py::float_ deadline(0.0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(idle(deadline).ptr());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareModuleCall);

// getattr(obj, "last_price") through the interpreter's attribute protocol.
void ReadProperty(benchmark::State& state, const py::object& object) {
  py::str name("last_price");
  for (auto _ : state) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name.ptr());
    benchmark::DoNotOptimize(value);
    Py_XDECREF(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QuotePropertyRead(benchmark::State& state) {
  LiveApi live;
  ReadProperty(state, live.quotes.front());
}
BENCHMARK(BM_QuotePropertyRead);

void BM_QuoteSnapshotMethodCall(benchmark::State& state) {
  LiveApi live;
  py::object method = live.quotes.front().attr("_get_last_price");
  py::object pre = py::bool_(true);
  for (auto _ : state) benchmark::DoNotOptimize(method(pre).ptr());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuoteSnapshotMethodCall);

void BM_PlainPropertyRead(benchmark::State& state) {
  bench_python::StartPython();
  py::module_::import("quote_bench");
  ReadProperty(state, py::cast(std::make_shared<PlainQuote>()));
}
BENCHMARK(BM_PlainPropertyRead);

}  // namespace
