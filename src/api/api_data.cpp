// The process-wide core holder: one core at a time, made on request, released once closed, and
// closed at process exit.
#include "api/api_data.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "structlog/structlog.h"

namespace BexaSdk2 {
namespace {

// Guards the handle and the factory.
std::mutex g_core_mutex;
// The process's core; empty at load, after a close and at exit.
std::shared_ptr<marlo::BexaApi> g_core;
// The API objects that use g_core, and whether it runs a backtest.
int g_core_users = 0;
bool g_core_backtest = false;
// g_core's address, readable without the mutex (IsCoreOpen runs on every API call).
std::atomic<const marlo::BexaApi*> g_open_core{nullptr};
BexaApiData::CoreFactory g_core_factory;

constexpr char kBacktestAlone[] =
    "回测模式下, 同一进程中不能同时运行其他 BexaApi 实例, 请先关闭已有的 BexaApi 实例.";

// Makes g_core when there is none; the caller holds g_core_mutex.
void EnsureCore(const marlo::BexaApiOptions& options, void* logger) {
  if (g_core) return;
  auto* typed_logger = static_cast<structlog::Logger*>(logger);
  g_core = g_core_factory ? g_core_factory(options, typed_logger)
                          : marlo::BexaApi::Create(options, typed_logger);
  g_core_users = 0;
  g_core_backtest = options.backtest_service != nullptr;
  g_open_core.store(g_core.get());
}

// Lets go of g_core when it is `api`; the caller holds g_core_mutex.
void ForgetCore(const std::shared_ptr<marlo::BexaApi>& api) {
  if (g_core != api) return;
  g_core.reset();
  g_core_users = 0;
  g_core_backtest = false;
  g_open_core.store(nullptr);
}

}  // namespace

BexaApiData& BexaApiData::GetInstance(const marlo::BexaApiOptions& options, void* logger) {
  static BexaApiData instance;
  std::lock_guard<std::mutex> lock(g_core_mutex);
  EnsureCore(options, logger);
  return instance;
}

std::shared_ptr<marlo::BexaApi> BexaApiData::AcquireCore(const marlo::BexaApiOptions& options,
                                                         void* logger) {
  GetInstance(options, logger);  // the holder, whose destructor closes the core at exit
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (g_core && g_core_users > 0 && (g_core_backtest || options.backtest_service)) {
    throw std::runtime_error(kBacktestAlone);
  }
  EnsureCore(options, logger);
  ++g_core_users;
  return g_core;
}

void BexaApiData::ReleaseCore(const std::shared_ptr<marlo::BexaApi>& api) {
  if (!api) return;
  {
    std::lock_guard<std::mutex> lock(g_core_mutex);
    // A core the holder no longer has was closed when it let go of it.
    if (g_core != api || --g_core_users > 0) return;
  }
  CloseCore(api);
}

bool BexaApiData::IsCoreOpen(const marlo::BexaApi* api) {
  return api != nullptr && g_open_core.load() == api;
}

std::shared_ptr<marlo::BexaApi> BexaApiData::GetBexaApi() {
  std::lock_guard<std::mutex> lock(g_core_mutex);
  return g_core;
}

void BexaApiData::CloseCore(const std::shared_ptr<marlo::BexaApi>& api) {
  if (!api) return;
  api->Close();
  std::lock_guard<std::mutex> lock(g_core_mutex);
  ForgetCore(api);
}

void BexaApiData::SetCoreFactory(CoreFactory factory) {
  std::lock_guard<std::mutex> lock(g_core_mutex);
  g_core_factory = std::move(factory);
}

BexaApiData::~BexaApiData() {
  std::shared_ptr<marlo::BexaApi> core;
  {
    std::lock_guard<std::mutex> lock(g_core_mutex);
    core = g_core;
    ForgetCore(core);
  }
  if (core) core->Close();
}

}  // namespace BexaSdk2
