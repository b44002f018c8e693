// The broker's SQLite store (see broker_store.h).
#include "broker_store.h"

#include "broker_pg.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr char SCHEMA[] =
    "CREATE TABLE IF NOT EXISTS pairs ("
    " code TEXT PRIMARY KEY NOT NULL,"
    " pair_secret TEXT NOT NULL,"
    " lan_key_hex TEXT NOT NULL,"
    " cloud_token TEXT NOT NULL,"
    " old_pc_name TEXT NOT NULL,"
    " lan_ip TEXT NOT NULL,"
    " lan_port INTEGER NOT NULL,"
    " specs_json TEXT NOT NULL,"
    " scan_json TEXT NOT NULL,"
    " new_pc_name TEXT NOT NULL DEFAULT '',"
    " state TEXT NOT NULL,"
    " claims INTEGER NOT NULL DEFAULT 0,"
    " bytes_transferred INTEGER NOT NULL DEFAULT 0,"
    " old_pc_done INTEGER NOT NULL DEFAULT 0,"
    " new_pc_done INTEGER NOT NULL DEFAULT 0,"
    " created_at INTEGER NOT NULL,"
    " last_activity INTEGER NOT NULL,"
    " expires_at INTEGER NOT NULL,"
    " network TEXT NOT NULL DEFAULT '',"
    " lan_protocol INTEGER NOT NULL DEFAULT 1);"
    "CREATE INDEX IF NOT EXISTS pairs_by_expiry ON pairs(expires_at);";

// Columns added after the first release, for files made before them. A file
// of that age gets them with their defaults: its pairs claimable from no
// network (they expire within half an hour) and speaking the first LAN
// protocol.
constexpr const char* ADDED_COLUMNS[][2] = {
    {"network", "ALTER TABLE pairs ADD COLUMN network TEXT NOT NULL DEFAULT '';"},
    {"lan_protocol", "ALTER TABLE pairs ADD COLUMN lan_protocol INTEGER NOT NULL DEFAULT 1;"},
};

// One prepared statement, finalized when it goes out of scope.
struct Statement {
  sqlite3_stmt* handle = nullptr;
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
  ~Statement() { sqlite3_finalize(handle); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
};

constexpr const char* STATEMENT_SQL[STATEMENT_SLOTS] = {
    "DELETE FROM pairs WHERE expires_at <= ?1;",
    "INSERT INTO pairs (code, pair_secret, lan_key_hex, cloud_token, old_pc_name, lan_ip, lan_port,"
    " specs_json, scan_json, new_pc_name, state, claims, bytes_transferred, old_pc_done, new_pc_done,"
    " created_at, last_activity, expires_at, network, lan_protocol)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20);",
    "SELECT code, pair_secret, lan_key_hex, cloud_token, old_pc_name, lan_ip, lan_port, specs_json, scan_json,"
    " new_pc_name, state, claims, bytes_transferred, old_pc_done, new_pc_done, created_at, last_activity, expires_at,"
    " network, lan_protocol FROM pairs WHERE code = ?1 AND expires_at > ?2;",
    "UPDATE pairs SET new_pc_name = ?2, state = ?3, claims = ?4, bytes_transferred = ?5,"
    " old_pc_done = ?6, new_pc_done = ?7, last_activity = ?8, expires_at = ?9 WHERE code = ?1;",
    "SELECT count(*) FROM pairs;",
    "BEGIN IMMEDIATE;",
    "COMMIT;",
    "ROLLBACK;",
};

// A statement of the store's set, prepared on first use and kept; reset
// and its bindings cleared when this goes out of scope, so that it holds no
// read of the database between requests.
struct Cached {
  sqlite3_stmt* handle = nullptr;
  Cached(BrokerStore& store, StoreStatement which) {
    sqlite3_stmt*& slot = store.prepared[which];
    if (slot == nullptr) {
      sqlite3_prepare_v3(store.db, STATEMENT_SQL[which], -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
    }
    handle = slot;
  }
  ~Cached() {
    if (handle == nullptr) return;
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
  }
  Cached(const Cached&) = delete;
  Cached& operator=(const Cached&) = delete;
};

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

std::string column_text(sqlite3_stmt* statement, int index) {
  const unsigned char* text = sqlite3_column_text(statement, index);
  int length = sqlite3_column_bytes(statement, index);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size_t(length));
}

// Byte counts are unsigned 64-bit; SQLite keeps them in a signed 64-bit
// column with the same bits.
int64_t stored_bytes(uint64_t bytes) { return static_cast<int64_t>(bytes); }
uint64_t loaded_bytes(int64_t stored) { return static_cast<uint64_t>(stored); }

bool run_sql(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

void read_row(sqlite3_stmt* statement, PairRow& out) {
  out.code = column_text(statement, 0);
  out.pair_secret = column_text(statement, 1);
  out.lan_key_hex = column_text(statement, 2);
  out.cloud_token = column_text(statement, 3);
  out.old_pc_name = column_text(statement, 4);
  out.lan_ip = column_text(statement, 5);
  out.lan_port = sqlite3_column_int64(statement, 6);
  out.specs_json = column_text(statement, 7);
  out.scan_json = column_text(statement, 8);
  out.new_pc_name = column_text(statement, 9);
  out.state = column_text(statement, 10);
  out.claims = sqlite3_column_int64(statement, 11);
  out.bytes_transferred = loaded_bytes(sqlite3_column_int64(statement, 12));
  out.old_pc_done = sqlite3_column_int64(statement, 13) != 0;
  out.new_pc_done = sqlite3_column_int64(statement, 14) != 0;
  out.created_at = sqlite3_column_int64(statement, 15);
  out.last_activity = sqlite3_column_int64(statement, 16);
  out.expires_at = sqlite3_column_int64(statement, 17);
  out.network = column_text(statement, 18);
  out.lan_protocol = sqlite3_column_int64(statement, 19);
}

bool has_column(sqlite3* db, const char* name) {
  Statement statement(db, "SELECT count(*) FROM pragma_table_info('pairs') WHERE name = ?1;");
  if (statement.handle == nullptr) return false;
  sqlite3_bind_text(statement.handle, 1, name, -1, SQLITE_STATIC);
  return sqlite3_step(statement.handle) == SQLITE_ROW && sqlite3_column_int64(statement.handle, 0) == 1;
}

bool add_missing_columns(sqlite3* db) {
  for (const auto& column : ADDED_COLUMNS) {
    if (!has_column(db, column[0]) && !run_sql(db, column[1])) return false;
  }
  return true;
}


// The service's file holds every secret: it is made (or tightened to) 0600,
// and SQLite gives its WAL and shared-memory files the same mode. A file the
// service cannot write is refused here, with the reason, rather than opened
// read-only (SQLite's fallback), which would fail every request later.
bool prepare_service_file(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = std::string("cannot open it for writing: ") + std::strerror(errno);
    return false;
  }
  struct stat status;
  bool fine = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (!fine) error = "it is not a regular file";
  if (fine && (status.st_mode & 0077) != 0 && fchmod(fd, 0600) != 0) {
    error = std::string("cannot make it private (mode 0600): ") + std::strerror(errno);
    fine = false;
  }
  ::close(fd);
  return fine;
}

}  // namespace

bool store_open(BrokerStore& store, const std::string& path, bool read_only, std::string& error) {
  store_close(store);
  if (is_postgres_url(path)) {
    store.pg = pg_connect(path, error);
    return store.pg != nullptr;
  }
  if (!read_only && !prepare_service_file(path, error)) return false;
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return false;
  }
  if (!read_only && sqlite3_db_readonly(db, "main") != 0) {
    error = "the file cannot be written";
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  bool ready = true;
  if (!read_only) {
    // WAL lets the `pairs` command read while the service writes; NORMAL
    // synchronisation keeps every committed pair across a crash of the
    // service (only a power cut can lose the last commits).
    ready = run_sql(db, "PRAGMA journal_mode=WAL;") && run_sql(db, "PRAGMA synchronous=NORMAL;") &&
            run_sql(db, SCHEMA) && add_missing_columns(db);
  } else {
    ready = run_sql(db, "SELECT count(*) FROM pairs;");
  }
  if (!ready) {
    error = sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  store.db = db;
  return true;
}

void store_close(BrokerStore& store) {
  if (store.pg != nullptr) {
    PQfinish(store.pg);
    store.pg = nullptr;
  }
  for (sqlite3_stmt*& statement : store.prepared) {
    sqlite3_finalize(statement);
    statement = nullptr;
  }
  if (store.db != nullptr) {
    sqlite3_close(store.db);
    store.db = nullptr;
  }
}

bool store_begin(BrokerStore& store) {
  if (store.pg != nullptr) return pg_begin(store.pg);
  Cached statement(store, STATEMENT_BEGIN);
  return statement.handle != nullptr && sqlite3_step(statement.handle) == SQLITE_DONE;
}

bool store_commit(BrokerStore& store) {
  if (store.pg != nullptr) return pg_commit(store.pg);
  bool committed = false;
  {
    Cached statement(store, STATEMENT_COMMIT);
    committed = statement.handle != nullptr && sqlite3_step(statement.handle) == SQLITE_DONE;
  }
  if (!committed) store_rollback(store);
  return committed;
}

void store_rollback(BrokerStore& store) {
  if (store.pg != nullptr) {
    pg_rollback(store.pg);
    return;
  }
  if (sqlite3_get_autocommit(store.db) != 0) return;  // no transaction open
  Cached statement(store, STATEMENT_ROLLBACK);
  if (statement.handle != nullptr) sqlite3_step(statement.handle);
}

int64_t store_delete_expired(BrokerStore& store, int64_t now) {
  if (store.pg != nullptr) return pg_delete_expired(store.pg, now);
  Cached statement(store, STATEMENT_DELETE_EXPIRED);
  if (statement.handle == nullptr) return -1;
  sqlite3_bind_int64(statement.handle, 1, now);
  if (sqlite3_step(statement.handle) != SQLITE_DONE) return -1;
  return sqlite3_changes64(store.db);
}

StoreResult store_insert_pair(BrokerStore& store, const PairRow& row, int64_t now) {
  if (store.pg != nullptr) return pg_insert_pair(store.pg, row, now);
  if (store_delete_expired(store, now) < 0) return StoreResult::STORE_FAILED;
  Cached statement(store, STATEMENT_INSERT);
  sqlite3_stmt* s = statement.handle;
  if (s == nullptr) return StoreResult::STORE_FAILED;
  bind_text(s, 1, row.code);
  bind_text(s, 2, row.pair_secret);
  bind_text(s, 3, row.lan_key_hex);
  bind_text(s, 4, row.cloud_token);
  bind_text(s, 5, row.old_pc_name);
  bind_text(s, 6, row.lan_ip);
  sqlite3_bind_int64(s, 7, row.lan_port);
  bind_text(s, 8, row.specs_json);
  bind_text(s, 9, row.scan_json);
  bind_text(s, 10, row.new_pc_name);
  bind_text(s, 11, row.state);
  sqlite3_bind_int64(s, 12, row.claims);
  sqlite3_bind_int64(s, 13, stored_bytes(row.bytes_transferred));
  sqlite3_bind_int(s, 14, row.old_pc_done ? 1 : 0);
  sqlite3_bind_int(s, 15, row.new_pc_done ? 1 : 0);
  sqlite3_bind_int64(s, 16, row.created_at);
  sqlite3_bind_int64(s, 17, row.last_activity);
  sqlite3_bind_int64(s, 18, row.expires_at);
  bind_text(s, 19, row.network);
  sqlite3_bind_int64(s, 20, row.lan_protocol);
  int step = sqlite3_step(s);
  if (step == SQLITE_DONE) return StoreResult::STORE_OK;
  if (sqlite3_extended_errcode(store.db) == SQLITE_CONSTRAINT_PRIMARYKEY) return StoreResult::STORE_CODE_TAKEN;
  return StoreResult::STORE_FAILED;
}

StoreResult store_find_pair(BrokerStore& store, const std::string& code, int64_t now, PairRow& out) {
  if (store.pg != nullptr) return pg_find_pair(store.pg, code, now, out);
  Cached statement(store, STATEMENT_FIND);
  if (statement.handle == nullptr) return StoreResult::STORE_FAILED;
  bind_text(statement.handle, 1, code);
  sqlite3_bind_int64(statement.handle, 2, now);
  int step = sqlite3_step(statement.handle);
  if (step == SQLITE_DONE) return StoreResult::STORE_NOT_FOUND;
  if (step != SQLITE_ROW) return StoreResult::STORE_FAILED;
  read_row(statement.handle, out);
  return StoreResult::STORE_OK;
}

StoreResult store_update_pair(BrokerStore& store, const PairRow& row) {
  if (store.pg != nullptr) return pg_update_pair(store.pg, row);
  Cached statement(store, STATEMENT_UPDATE);
  sqlite3_stmt* s = statement.handle;
  if (s == nullptr) return StoreResult::STORE_FAILED;
  bind_text(s, 1, row.code);
  bind_text(s, 2, row.new_pc_name);
  bind_text(s, 3, row.state);
  sqlite3_bind_int64(s, 4, row.claims);
  sqlite3_bind_int64(s, 5, stored_bytes(row.bytes_transferred));
  sqlite3_bind_int(s, 6, row.old_pc_done ? 1 : 0);
  sqlite3_bind_int(s, 7, row.new_pc_done ? 1 : 0);
  sqlite3_bind_int64(s, 8, row.last_activity);
  sqlite3_bind_int64(s, 9, row.expires_at);
  if (sqlite3_step(s) != SQLITE_DONE) return StoreResult::STORE_FAILED;
  return sqlite3_changes64(store.db) == 1 ? StoreResult::STORE_OK : StoreResult::STORE_NOT_FOUND;
}

int64_t store_count_pairs(BrokerStore& store) {
  if (store.pg != nullptr) return pg_count_pairs(store.pg);
  Cached statement(store, STATEMENT_COUNT);
  if (statement.handle == nullptr || sqlite3_step(statement.handle) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(statement.handle, 0);
}

bool store_list_pairs(BrokerStore& store, int64_t now, std::vector<PairSummary>& out) {
  if (store.pg != nullptr) return pg_list_pairs(store.pg, now, out);
  out.clear();
  Statement statement(store.db,
                      "SELECT code, state, bytes_transferred FROM pairs WHERE expires_at > ?1"
                      " ORDER BY created_at, rowid;");
  if (statement.handle == nullptr) return false;
  sqlite3_bind_int64(statement.handle, 1, now);
  for (;;) {
    int step = sqlite3_step(statement.handle);
    if (step == SQLITE_DONE) return true;
    if (step != SQLITE_ROW) return false;
    PairSummary summary;
    summary.code = column_text(statement.handle, 0);
    summary.state = column_text(statement.handle, 1);
    summary.bytes_transferred = loaded_bytes(sqlite3_column_int64(statement.handle, 2));
    out.push_back(summary);
  }
}

bool store_lock(BrokerStore& store, const std::string& name) {
  return store.pg == nullptr || pg_lock(store.pg, name);
}
