// The SQLite trading-unit store: one table of (account key, unit) with the time the unit was first
// used; every statement is prepared with bound parameters.
#include "core/counter/trading_unit_db.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace marlo {
namespace core {
namespace {

// The composite primary key makes a repeated (account, unit) pair a conflict, which INSERT OR
// IGNORE in RecordUnit skips, so created_at keeps the Unix seconds of the first use.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS trading_unit ("
    " account_key TEXT NOT NULL,"
    " unit_id INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),"
    " PRIMARY KEY (account_key, unit_id))";

// Statement finalizes its prepared statement on every exit, including when a later bind or step
// throws.
struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The text comes from the connection's latest error, so this must run before any other call on db.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw std::runtime_error("交易单元数据库" + what + "失败: " +
                           (db ? sqlite3_errmsg(db) : "无法分配数据库连接"));
}

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) Fail(db, "语句准备");
  return Statement(raw);
}

void BindKey(sqlite3* db, sqlite3_stmt* statement, int index, const std::string& key) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on key after this
  // call.
  if (sqlite3_bind_text(statement, index, key.data(), static_cast<int>(key.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    Fail(db, "参数绑定");
  }
}

void RunToEnd(sqlite3* db, sqlite3_stmt* statement, const char* what) {
  // Only SQLITE_DONE counts as success; a busy database past the timeout or any other result
  // throws.
  if (sqlite3_step(statement) != SQLITE_DONE) Fail(db, what);
}

}  // namespace

TradingUnitDb::TradingUnitDb(std::string path) : m_path(std::move(path)) {}

TradingUnitDb::~TradingUnitDb() {
  if (m_db) sqlite3_close(m_db);
}

sqlite3* TradingUnitDb::Open() {
  // The connection is opened once and kept until destruction; a throw leaves m_db null, so the
  // next call tries again.
  if (m_db) return m_db;
  const std::string target = m_path.empty() ? std::string(":memory:") : m_path;
  sqlite3* db = nullptr;
  // NOFOLLOW refuses a path that is a symbolic link.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(target.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "无法分配数据库连接";
    // A handle can come back even when the open fails; its message is copied before it is closed.
    if (db) sqlite3_close(db);
    throw std::runtime_error("交易单元数据库打开失败: " + message);
  }
  // A locked database is retried for up to 2000 ms before a statement reports busy.
  sqlite3_busy_timeout(db, 2000);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("交易单元数据库建表失败: " + message);
  }
  // Stored only once the table exists, so a failed open never leaves a half-ready connection.
  m_db = db;
  return m_db;
}

void TradingUnitDb::RecordUnit(const std::string& account_key, int unit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  sqlite3* db = Open();
  auto statement =
      Prepare(db, "INSERT OR IGNORE INTO trading_unit (account_key, unit_id) VALUES (?1, ?2)");
  BindKey(db, statement.get(), 1, account_key);
  sqlite3_bind_int(statement.get(), 2, unit);
  RunToEnd(db, statement.get(), "写入");
}

std::vector<int> TradingUnitDb::ListUnits(const std::string& account_key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  sqlite3* db = Open();
  auto statement = Prepare(
      db, "SELECT unit_id FROM trading_unit WHERE account_key = ?1 ORDER BY unit_id");
  BindKey(db, statement.get(), 1, account_key);
  std::vector<int> units;
  int rc = SQLITE_ROW;
  // The loop stops at the first result other than a row; anything but DONE throws and discards the
  // units read so far.
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    units.push_back(sqlite3_column_int(statement.get(), 0));
  }
  if (rc != SQLITE_DONE) Fail(db, "读取");
  return units;
}

void TradingUnitDb::DeleteTradingUnits(const std::string& account_key, int unit) {
  std::lock_guard<std::mutex> lock(m_mutex);
  sqlite3* db = Open();
  // Unit 0 picks the statement without the unit condition, so every row of the account goes; ?2 is
  // bound only otherwise.
  Statement statement =
      unit == 0 ? Prepare(db, "DELETE FROM trading_unit WHERE account_key = ?1")
                : Prepare(db, "DELETE FROM trading_unit WHERE account_key = ?1 AND unit_id = ?2");
  BindKey(db, statement.get(), 1, account_key);
  if (unit != 0) sqlite3_bind_int(statement.get(), 2, unit);
  RunToEnd(db, statement.get(), "删除");
}

}  // namespace core
}  // namespace marlo
