// The backtest clock: status and time stepping, and the link that lets it drive the core clock
// through a cell of static storage.
#include "core/engine/backtest_service.h"

#include <memory>
#include <mutex>

#include "marlo/time.h"

namespace marlo {
namespace core {
namespace {

// The core clock reads this cell while a backtest clock is attached. It has static storage, so
// a reader that loaded its address just before a detach still reads valid memory.
std::atomic<int64_t> g_clock_cell{0};
// Guards g_attached and the writes of g_clock_cell, so that a detached clock never overwrites
// the time of the clock that took over.
std::mutex g_attach_mutex;
const BackTestServiceImpl* g_attached = nullptr;

}  // namespace

BackTestServiceImpl::BackTestServiceImpl(int64_t start_ns, int64_t end_ns)
    : m_start(start_ns),
      m_end(end_ns),
      m_status(end_ns < start_ns ? kFinished : kStarting),
      m_current(start_ns) {}

BackTestServiceImpl::~BackTestServiceImpl() { DetachClock(); }

int BackTestServiceImpl::GetStatus() const { return m_status.load(std::memory_order_acquire); }

void BackTestServiceImpl::UpdateDateTime() {
  if (GetStatus() != kRunning) return;
  const int64_t now = m_current.load(std::memory_order_relaxed);
  if (now >= m_end) {
    m_status.store(kFinished, std::memory_order_release);
    return;
  }
  // At least one minimal step, at most up to the end; the distance is taken unsigned so that
  // no window, however wide, overflows.
  const uint64_t room = static_cast<uint64_t>(m_end) - static_cast<uint64_t>(now);
  int64_t next = room <= static_cast<uint64_t>(kMinStepNs) ? m_end : now + kMinStepNs;
  const int64_t due = m_next_due.load(std::memory_order_relaxed);
  if (due > next) next = due < m_end ? due : m_end;
  SetCurrent(next);
}

int64_t BackTestServiceImpl::GetCurrentDateTime() const {
  return m_current.load(std::memory_order_acquire);
}

int64_t BackTestServiceImpl::GetStartDateTime() const { return m_start; }

int64_t BackTestServiceImpl::GetEndDateTime() const { return m_end; }

void BackTestServiceImpl::Start() {
  int expected = kStarting;
  m_status.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel);
}

void BackTestServiceImpl::SetNextDueTime(int64_t due_ns) {
  m_next_due.store(due_ns, std::memory_order_relaxed);
}

int64_t BackTestServiceImpl::GetNextDueTime() const {
  return m_next_due.load(std::memory_order_relaxed);
}

void BackTestServiceImpl::AttachClock() {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  g_clock_cell.store(m_current.load(std::memory_order_acquire), std::memory_order_release);
  g_attached = this;
  detail::SetBacktestClock(&g_clock_cell, &g_clock_cell);
}

void BackTestServiceImpl::DetachClock() {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  if (g_attached != this) return;
  g_attached = nullptr;
  detail::ClearBacktestClock(&g_clock_cell);
}

bool BackTestServiceImpl::IsAttached() const {
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  return g_attached == this;
}

void BackTestServiceImpl::SetCurrent(int64_t now_ns) {
  m_current.store(now_ns, std::memory_order_release);
  std::lock_guard<std::mutex> lock(g_attach_mutex);
  if (g_attached == this) g_clock_cell.store(now_ns, std::memory_order_release);
}

}  // namespace core

namespace md {

std::shared_ptr<BackTestService> BackTestService::Create(int64_t start_ns, int64_t end_ns) {
  return std::make_shared<core::BackTestServiceImpl>(start_ns, end_ns);
}

}  // namespace md
}  // namespace marlo
