// The process-wide core holder: one core at a time, made on request, released once closed, and
// closed at process exit.
#include "api_data.h"

#include <mutex>
#include <utility>

#include "structlog/structlog.h"

namespace BexaSdk2 {
namespace {

// Guards the handle and the factory.
std::mutex g_core_mutex;
// The process's core; empty at load, after a close and at exit.
std::shared_ptr<marlo::BexaApi> g_core;
BexaApiData::CoreFactory g_core_factory;

}  // namespace

BexaApiData& BexaApiData::GetInstance(const marlo::BexaApiOptions& options, void* logger) {
  static BexaApiData instance;
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (!g_core) {
    auto* typed_logger = static_cast<structlog::Logger*>(logger);
    g_core = g_core_factory ? g_core_factory(options, typed_logger)
                            : marlo::BexaApi::Create(options, typed_logger);
  }
  return instance;
}

std::shared_ptr<marlo::BexaApi> BexaApiData::GetBexaApi() {
  std::lock_guard<std::mutex> lock(g_core_mutex);
  return g_core;
}

void BexaApiData::CloseCore(const std::shared_ptr<marlo::BexaApi>& api) {
  if (!api) return;
  api->Close();
  std::lock_guard<std::mutex> lock(g_core_mutex);
  if (g_core == api) g_core.reset();
}

void BexaApiData::SetCoreFactory(CoreFactory factory) {
  std::lock_guard<std::mutex> lock(g_core_mutex);
  g_core_factory = std::move(factory);
}

BexaApiData::~BexaApiData() {
  std::shared_ptr<marlo::BexaApi> core;
  {
    std::lock_guard<std::mutex> lock(g_core_mutex);
    core = std::move(g_core);
  }
  if (core) core->Close();
}

}  // namespace BexaSdk2
