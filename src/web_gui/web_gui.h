// The local web GUI of one API object: views of its first account's futures records, the state
// document and its per-connection differences, and the server with its worker thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "marlo/bexa_api.h"
#include "marlo/future_records.h"
#include "marlo/node_db_view.h"
#include "structlog/structlog.h"
#include "web_gui/web_diff.h"
#include "web_gui/web_server.h"

namespace marlo {
namespace md {
class BackTestService;
}
}  // namespace marlo

namespace BexaSdk2 {

class BexaBaseAccount;
class SubscribeSymbol;
struct ProfitReport;

// The printed address and the listening endpoint a `web_gui` text selects.
struct WebGuiAddress {
  // Address to listen on: 127.0.0.1 unless the text names a host.
  std::string host;
  // Port to listen on; 0 lets the system pick a free one.
  int port = 0;
  // True when the text named the host itself.
  bool host_named = false;
  // The text to print when it leads to the page unchanged (a scheme, a host and a port other
  // than 0); otherwise empty, and the address is printed from the host and the bound port.
  std::string printed;
};

// Reads a `web_gui` text: "True" is port 9001; otherwise an optional "scheme://", an optional
// host, and the port after the last colon (the leading decimal digits, none giving 0); a text
// without a colon is a port alone when it starts with a digit, else a host. A path after the
// first "/" of the address is ignored. A host in brackets is an IPv6 address.
WebGuiAddress ParseWebGuiAddress(const std::string& text);

// What SIGINT does while a started GUI lives: clears the running flag it points at. Set by
// Setup, emptied by the destructor of that GUI, which returns only after every handler that may
// have read the hook has finished, so storing through it from a handler is safe.
extern std::atomic<std::atomic<bool>*> ShutDownServerHandle;
// The SIGINT handler a started GUI installs: stops the serving after a backtest.
void ShutDownServer(int signal_number);

// Threads: the Python thread constructs, calls Setup and SendReport and destroys; the worker
// thread runs SendDiff every cycle. SendDiff holds the GUI's lock throughout; GetLatestDiff
// reads the record store, holding the store mutex while it builds the document, so it never
// overlaps a write of a core step. Neither thread takes the Python lock while holding either
// lock: the worker never takes it, and SendReport releases it while it serves.
class CWebGui {
 public:
  // Takes the process core (creating it without a logger when there is none yet), the options'
  // backtest service, the account and the registry, the script's path and name from
  // sys.argv[0], opens the three views; does not listen. Python errors pass through.
  CWebGui(const marlo::BexaApiOptions& options, std::shared_ptr<BexaBaseAccount> account,
          std::shared_ptr<SubscribeSymbol> subscribe_symbol);
  // Stops and joins the worker (within one cycle), empties the SIGINT hook when it is this
  // GUI's and gives SIGINT back to the handler it had before Setup, then closes the server.
  ~CWebGui();

  CWebGui(const CWebGui&) = delete;
  CWebGui& operator=(const CWebGui&) = delete;

  // Listens at the address the text selects, prints where to open the page, installs the SIGINT
  // handler and starts the worker. When listening fails, the failure is logged and printed and
  // nothing is started. Returns whether the server listens. Called at most once.
  bool Setup(const std::string& address);

  // One cycle: sends every websocket that may receive a message its difference, then polls the
  // network for 50 ms. Returns the number of messages sent.
  int SendDiff();

  // Prints the finished line, keeps the report when it is this GUI's account's, and while the
  // GUI runs serves the page on this thread until SIGINT clears the running flag.
  void SendReport(std::shared_ptr<ProfitReport> report);

  // The message for the connection: the whole state document on a new connection, then what
  // changed since the last message; "" when nothing changed. The caller holds the GUI's lock
  // (SendDiff does) or is the only thread using the GUI.
  std::string GetLatestDiff(const std::string& connection_id);

  // Opens the views of the account's futures orders, trades and positions.
  void InitTradeView();

  // The port listened on (0 when not listening) and the printed address.
  int Port() const;
  const std::string& Address() const { return m_address; }
  bool IsRunning() const { return m_running.load(); }

  // ---- Members (read by the tests).
  std::shared_ptr<marlo::BexaApi> m_api;
  std::shared_ptr<SubscribeSymbol> m_subscribe_symbol;
  std::shared_ptr<BexaBaseAccount> m_account;
  std::string m_account_key;
  std::string m_file_path;
  std::string m_file_name;
  bool m_is_backtest = false;
  std::shared_ptr<marlo::md::BackTestService> m_backtest;
  std::shared_ptr<ProfitReport> m_report;
  // The account's futures orders by order id, trades by exchange trade id "|" second order id,
  // positions by symbol.
  std::shared_ptr<marlo::NodeDbView<marlo::future::Order>> m_order_view;
  std::shared_ptr<marlo::NodeDbView<marlo::future::Trade>> m_trade_view;
  std::shared_ptr<marlo::NodeDbView<marlo::future::Position>> m_position_view;
  // The document last sent on each connection.
  WebLastDocs m_last_docs;

 private:
  void OnEvent(WebConnection& connection, WebEvent event, const WebRequest* request);
  void WorkerLoop();
  // Builds the current state document (the report placed once the backtest has finished).
  void BuildDocument(WebDocument& document);

  std::unique_ptr<WebServer> m_server;
  // True while a started server is to keep serving after a backtest: set by Setup, cleared by
  // SIGINT. Never set on a GUI that did not start, so its SendReport returns at once.
  std::atomic<bool> m_running{false};
  std::string m_address;
  // The module logger's copy through which the worker logs.
  structlog::Logger m_logger;
  // Serialises SendDiff and the hand-over of the report.
  std::mutex m_lock;
  // The worker and how the destructor makes it end.
  std::thread m_worker;
  std::mutex m_stop_lock;
  std::condition_variable m_stop_signal;
  bool m_stop = false;
  bool m_owns_sigint = false;
};

}  // namespace BexaSdk2
