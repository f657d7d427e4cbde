// The process-wide holder of the core: creates the one core object on first request, hands the
// same object to every later API object, and never hands out a core that has been closed.
#pragma once

#include <functional>
#include <memory>

#include "marlo/bexa_api.h"

namespace structlog {
class Logger;
}

namespace BexaSdk2 {

// One core serves the whole process. Every open API object counts as a user of it
// (AcquireCore); the last one's close() closes it (ReleaseCore), and the holder then lets go of
// it, so the next API object gets a fresh core made with its own options (market-data address,
// trading-unit path, backtest service) instead of a dead one. Whatever core the holder still has
// at process exit is closed by its destructor.
//
// Threads: the one-time construction is thread-safe; the handle is guarded by a mutex so that a
// reader on another thread (the web GUI) sees either the old or the new handle.
class BexaApiData {
 public:
  // Makes a core from the options and the logger (which may be null).
  using CoreFactory = std::function<std::shared_ptr<marlo::BexaApi>(const marlo::BexaApiOptions&,
                                                                    structlog::Logger*)>;

  // The holder; creates the core with the options and `logger` (a structlog::Logger, or null)
  // when it holds none. A failure of the factory passes through and leaves the holder empty.
  static BexaApiData& GetInstance(const marlo::BexaApiOptions& options, void* logger);
  // A copy of the held handle; empty when there is none.
  static std::shared_ptr<marlo::BexaApi> GetBexaApi();
  // Closes `api`; when it is the held core, the holder lets go of it. A null `api` does nothing.
  static void CloseCore(const std::shared_ptr<marlo::BexaApi>& api);

  // The core for one more API object: the held one (made with `options` when there is none),
  // counted as used until ReleaseCore. A backtest runs the process's clock, so while an API
  // object uses the held core a backtest cannot join it and nothing can join a backtest's core:
  // std::runtime_error then, and nothing is counted.
  static std::shared_ptr<marlo::BexaApi> AcquireCore(const marlo::BexaApiOptions& options,
                                                     void* logger);
  // One user of `api` fewer; the last one closes it (as CloseCore). A core that is not the held
  // one any more was closed already and is left alone; a null `api` does nothing.
  static void ReleaseCore(const std::shared_ptr<marlo::BexaApi>& api);
  // False once `api` has been closed through the holder (or was never handed out by it).
  static bool IsCoreOpen(const marlo::BexaApi* api);

  // Replaces how cores are made (tests use the scripted core); an empty factory restores
  // marlo::BexaApi::Create. Affects only cores made afterwards.
  static void SetCoreFactory(CoreFactory factory);

  ~BexaApiData();
  BexaApiData(const BexaApiData&) = delete;
  BexaApiData& operator=(const BexaApiData&) = delete;

 private:
  BexaApiData() = default;
};

}  // namespace BexaSdk2
