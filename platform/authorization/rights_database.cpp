/*
 * Wraps one SQLite connection to the rights table. Each operation checks the connection, prepares
 * its statement anew, binds parameters by position and steps once, or to the end for names, while
 * statement_t finalizes the statement on every path. A failed open or table creation leaves db_
 * null, after which every method reports errAuthorizationInternal or nothing.
 */
#include "platform/authorization/rights_database.h"

namespace platform::authorization {
namespace {

// Long enough for any writer's transaction, short enough not to hang a request for good.
constexpr int kBusyTimeoutMilliseconds = 10000;

struct finalizer_t {
  // statement_t finalizes its statement when it leaves scope, so early returns leak nothing.
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statement_t = std::unique_ptr<sqlite3_stmt, finalizer_t>;

statement_t prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    // sqlite3_finalize accepts a null statement, so this is harmless when prepare made none.
    sqlite3_finalize(statement);
    return nullptr;
  }
  return statement_t(statement);
}

bool bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the statement, and
  // the explicit size keeps embedded NUL bytes.
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

bool bind_right(sqlite3_stmt* statement, const std::string& name,
                const right_definition_t& definition) {
  // Positions 1 to 3 match ?1, ?2 and ?3 in both the insert and the upsert.
  return bind_text(statement, 1, name) && bind_text(statement, 2, definition.rule) &&
         bind_text(statement, 3, definition.description);
}

std::string column_text(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  if (text == nullptr) return {};
  // The length comes from sqlite3_column_bytes, called after sqlite3_column_text so it measures
  // the converted text; a NULL column reads as empty.
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(statement, column))};
}

}  // namespace

rights_database_t::rights_database_t(const std::string& path) {
  sqlite3* db = nullptr;
  const int opened = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  // The handle is kept even when opening fails, since SQLite may allocate one anyway, and the
  // reset that follows closes it through closer_t.
  db_.reset(db);
  if (opened != SQLITE_OK) {
    db_.reset();
    return;
  }
  // Statements on this connection then wait up to the timeout for another process's lock instead
  // of failing with SQLITE_BUSY at once.
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMilliseconds);
  // A new file gets its table and an existing table is left as it is; failure leaves the object
  // closed.
  if (!execute("CREATE TABLE IF NOT EXISTS rights"
               "(name TEXT PRIMARY KEY, rule TEXT, description TEXT)")) {
    db_.reset();
  }
}

bool rights_database_t::execute(const char* sql) {
  return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

os_status_t rights_database_t::get(const std::string& name, right_definition_t* definition) {
  if (!is_open()) return errAuthorizationInternal;
  statement_t select = prepare(db_.get(), "SELECT rule, description FROM rights WHERE name = ?1");
  if (!select || !bind_text(select.get(), 1, name)) return errAuthorizationInternal;
  switch (sqlite3_step(select.get())) {
    case SQLITE_ROW:
      // definition may be null when the caller only asks whether the right exists.
      if (definition != nullptr) {
        *definition = {column_text(select.get(), 0), column_text(select.get(), 1)};
      }
      return errAuthorizationSuccess;
    case SQLITE_DONE:
      return errAuthorizationDenied;
    default:
      return errAuthorizationInternal;
  }
}

os_status_t rights_database_t::add(const std::string& name, const right_definition_t& definition) {
  if (!is_open()) return errAuthorizationInternal;
  // One statement: a right another writer created in the meantime is not overwritten.
  statement_t insert = prepare(db_.get(),
                               "INSERT INTO rights(name, rule, description) VALUES(?1, ?2, ?3) "
                               "ON CONFLICT(name) DO NOTHING");
  if (!insert || !bind_right(insert.get(), name, definition)) return errAuthorizationInternal;
  if (sqlite3_step(insert.get()) != SQLITE_DONE) return errAuthorizationInternal;
  // With DO NOTHING a conflict changes no row, so zero changes means the right already existed:
  // adding one name twice gives success, then errAuthorizationDenied.
  return sqlite3_changes(db_.get()) > 0 ? errAuthorizationSuccess : errAuthorizationDenied;
}

os_status_t rights_database_t::set(const std::string& name, const right_definition_t& definition) {
  if (!is_open()) return errAuthorizationInternal;
  statement_t upsert = prepare(db_.get(),
                               "INSERT INTO rights(name, rule, description) VALUES(?1, ?2, ?3) "
                               "ON CONFLICT(name) DO UPDATE SET rule = ?2, description = ?3");
  if (!upsert || !bind_right(upsert.get(), name, definition)) return errAuthorizationInternal;
  // Succeeds whether the row was inserted or updated.
  return sqlite3_step(upsert.get()) == SQLITE_DONE ? errAuthorizationSuccess
                                                   : errAuthorizationInternal;
}

os_status_t rights_database_t::remove(const std::string& name) {
  if (!is_open()) return errAuthorizationInternal;
  statement_t erase = prepare(db_.get(), "DELETE FROM rights WHERE name = ?1");
  if (!erase || !bind_text(erase.get(), 1, name)) return errAuthorizationInternal;
  if (sqlite3_step(erase.get()) != SQLITE_DONE) return errAuthorizationInternal;
  // No row deleted means no such right.
  return sqlite3_changes(db_.get()) > 0 ? errAuthorizationSuccess : errAuthorizationDenied;
}

std::optional<std::vector<std::string>> rights_database_t::names() {
  if (!is_open()) return std::nullopt;
  statement_t select = prepare(db_.get(), "SELECT name FROM rights ORDER BY name");
  if (!select) return std::nullopt;
  std::vector<std::string> found;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
    found.push_back(column_text(select.get(), 0));
  }
  // A step ending in anything but SQLITE_DONE discards the names gathered so far.
  if (step != SQLITE_DONE) return std::nullopt;
  return found;
}

}  // namespace platform::authorization
