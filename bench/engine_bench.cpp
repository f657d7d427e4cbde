// Benchmark of the core object: one step with nothing due (no command, no record, a part that
// has nothing to do), the cost a polling wait_update pays per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "core/engine/engine.h"
#include "marlo/node_db.h"
#include "marlo/records.h"

namespace {

// A part with nothing to do and nothing due.
class IdlePart : public marlo::core::EnginePart {
 public:
  bool Advance(marlo::core::StepContext&) override { return false; }
  marlo::core::CommandOutcome HandleCommand(const std::shared_ptr<marlo::UserCommand>&,
                                            marlo::core::StepContext&) override {
    return marlo::core::CommandOutcome::kNotMine;
  }
  int64_t NextDueTime(int64_t) const override { return std::numeric_limits<int64_t>::max(); }
};

// Steps per second of RunOnce(0) on an engine with two idle parts and a store holding one
// published record and one view with a step callback.
void BM_StepWithNothingDue(benchmark::State& state) {
  marlo::core::Engine engine(marlo::BexaApiOptions(), nullptr);
  engine.AddPart(std::make_unique<IdlePart>());
  engine.AddPart(std::make_unique<IdlePart>());
  auto db = engine.GetNodeDb();
  auto session = std::make_shared<marlo::md::Session>();
  session->session_id = "md_session";
  session->status = 1;
  db->ReplaceRecord(session);
  auto view = db->CreateView<marlo::md::Session>(nullptr, nullptr);
  view->AddStepCallback("count", [](auto) {});
  engine.RunOnce(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.RunOnce(0));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StepWithNothingDue);

}  // namespace
