// Entity reads on a second Python thread while a core step, run with the Python lock given away,
// writes the same nodes and view maps: the readers take the store mutex (run under TSan).
#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "marlo/future_records.h"
#include "marlo/md_records.h"
#include "marlo/node_db.h"
#include "objects/api_entity.h"
#include "objects/api_map.h"
#include "objects/entity_store_lock.h"
#include "text/field_serializer.h"

namespace BexaSdk2 {
namespace {

using marlo::future::Order;

std::shared_ptr<Order> MakeOrder(const std::string& id, int volume_left) {
  auto order = std::make_shared<Order>();
  order->user_key = "acc";
  order->order_id = id;
  order->volume_left = volume_left;
  return order;
}

TEST(EntityThreadsTest, ReadsOnASecondThreadMeetNoWriteOfACoreStep) {
  marlo::BexaNodeDb db;
  SetEntityStoreMutex(db.GetSharedMutex());
  auto view = db.CreateView<Order>([](auto) { return true; },
                                   [](auto record) { return record->order_id; });
  const auto node = db.ReplaceRecord(MakeOrder("o1", 0));
  db.FinishStep();

  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  long seen = 0;
  std::size_t texts = 0;
  // The script's second thread: slot copies of the entity readers and the map container's
  // readers, each under the store mutex, between the writer's steps.
  std::thread reader([&] {
    while (!done.load()) {
      for (const auto slot : {EntitySlot::kRecord, EntitySlot::kPrevRecord, EntitySlot::kSnapshot,
                              EntitySlot::kPrevSnapshot}) {
        if (const auto record = EntityRecord(node.get(), slot)) seen += record->volume_left;
      }
      texts += MapText<Order>(view->GetContent()).size();
      seen += MapUnitId<Order>(view->GetContent());
      ++passes;
      std::this_thread::yield();
    }
  });
  // The main thread's core steps: the live record replaced, other orders added and removed (the
  // view's map changes), then the publication of the snapshots.
  {
    pybind11::gil_scoped_release released;
    for (int step = 0; step < 300; ++step) {
      // Every so often the writer lets the reader finish a pass, so that the two overlap all
      // along however the threads are scheduled.
      if (step % 50 == 0) {
        const int seen_passes = passes.load();
        while (passes.load() == seen_passes) std::this_thread::yield();
      }
      db.ReplaceRecord(MakeOrder("o1", step));
      const std::string other = "o" + std::to_string(2 + step % 5);
      if (step % 3 == 0) {
        db.WriteRecord<Order>("acc|" + other, nullptr);
      } else {
        db.ReplaceRecord(MakeOrder(other, step));
      }
      db.FinishStep();
    }
  }
  done = true;
  reader.join();
  SetEntityStoreMutex(nullptr);
  EXPECT_EQ(EntityRecord(node.get(), EntitySlot::kSnapshot)->volume_left, 299);
  EXPECT_GE(seen, 0);
  EXPECT_GT(texts, 0u);
}

std::shared_ptr<marlo::md::Instrument> MakeInstrument(const std::string& id, double last_price) {
  auto instrument = std::make_shared<marlo::md::Instrument>();
  instrument->exchange_id = "SHFE";
  instrument->instrument_id = id;
  instrument->symbol = "SHFE." + id;
  instrument->last_price = last_price;
  return instrument;
}

// The text of an option's quote (__repr__) reads the snapshot of its underlying's node, which the
// writer's steps publish anew: the whole rendering runs under the store mutex.
TEST(EntityThreadsTest, AQuoteTextMeetsNoPublicationOfItsUnderlying) {
  using marlo::md::Instrument;
  marlo::BexaNodeDb db;
  SetEntityStoreMutex(db.GetSharedMutex());
  const auto underlying = db.ReplaceRecord(std::shared_ptr<const Instrument>(
      MakeInstrument("cu2605", 70000.0)));
  auto option_record = MakeInstrument("cu2605P70000", 1200.0);
  option_record->underlying = marlo::NodePointer<Instrument>("SHFE.cu2605", underlying);
  const auto option = db.ReplaceRecord(std::shared_ptr<const Instrument>(option_record));
  db.FinishStep();

  std::atomic<bool> done{false};
  std::atomic<int> passes{0};
  std::size_t linked = 0;
  const auto text = [](const Instrument& record) { return EntityText(record); };
  std::thread reader([&] {
    while (!done.load()) {
      const std::string rendered = EntitySlotText(*option, EntitySlot::kRecord, text);
      linked += rendered.find("\"underlying_symbol\":\"SHFE.cu2605\"") != std::string::npos;
      ++passes;
      std::this_thread::yield();
    }
  });
  {
    pybind11::gil_scoped_release released;
    for (int step = 0; step < 300; ++step) {
      if (step % 50 == 0) {
        const int seen_passes = passes.load();
        while (passes.load() == seen_passes) std::this_thread::yield();
      }
      db.ReplaceRecord(std::shared_ptr<const Instrument>(MakeInstrument("cu2605", 70000.0 + step)));
      db.FinishStep();
    }
  }
  done = true;
  reader.join();
  SetEntityStoreMutex(nullptr);
  EXPECT_EQ(linked, static_cast<std::size_t>(passes.load()));
  EXPECT_EQ(EntitySlotText(marlo::ContentNode<Instrument>(), EntitySlot::kRecord, text), "{}");
}

}  // namespace
}  // namespace BexaSdk2
