// Entity reads on a second Python thread while a core step, run with the Python lock given away,
// writes the same nodes and view maps: the readers take the store mutex (run under TSan).
#include <gtest/gtest.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "marlo/future_records.h"
#include "marlo/node_db.h"
#include "objects/api_entity.h"
#include "objects/api_map.h"
#include "objects/entity_store_lock.h"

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

}  // namespace
}  // namespace BexaSdk2
