// The broker's store on PostgreSQL (see broker_pg.h).
#include "broker_pg.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// The advisory lock that migrations run under (any fixed number).
constexpr int64_t MIGRATION_LOCK = 0x4C554D42;

// Migration n (counting from 1) is MIGRATIONS[n - 1]; never edit one that
// has shipped, add the next.
constexpr const char* MIGRATIONS[PG_SCHEMA_VERSION] = {
    "CREATE TABLE pairs ("
    " code text PRIMARY KEY,"
    " pair_secret text NOT NULL,"
    " lan_key_hex text NOT NULL,"
    " cloud_token text NOT NULL,"
    " old_pc_name text NOT NULL,"
    " lan_ip text NOT NULL,"
    " lan_port integer NOT NULL,"
    " specs_json text NOT NULL,"
    " scan_json text NOT NULL,"
    " new_pc_name text NOT NULL DEFAULT '',"
    " state text NOT NULL,"
    " claims bigint NOT NULL DEFAULT 0,"
    " bytes_transferred bigint NOT NULL DEFAULT 0,"
    " old_pc_done boolean NOT NULL DEFAULT false,"
    " new_pc_done boolean NOT NULL DEFAULT false,"
    " created_at bigint NOT NULL,"
    " last_activity bigint NOT NULL,"
    " expires_at bigint NOT NULL,"
    " network text NOT NULL DEFAULT '',"
    " lan_protocol integer NOT NULL DEFAULT 1,"
    " registered bigserial);"
    "CREATE INDEX pairs_by_expiry ON pairs (expires_at);"
    "CREATE TABLE limit_events (kind smallint NOT NULL, key text NOT NULL, at bigint NOT NULL);"
    "CREATE INDEX limit_events_by_key ON limit_events (kind, key, at);"
    "CREATE INDEX limit_events_by_time ON limit_events (at);",
};

// Column order fixes the indexes read_pair uses (0 to 19) and the $1 to $20 order of the insert,
// so all three must change together. The registered column is left out, so its bigserial fills it
// on insert.
constexpr char PAIR_COLUMNS[] =
    "code, pair_secret, lan_key_hex, cloud_token, old_pc_name, lan_ip, lan_port, specs_json, scan_json,"
    " new_pc_name, state, claims, bytes_transferred, old_pc_done, new_pc_done, created_at, last_activity,"
    " expires_at, network, lan_protocol";

// One result, cleared when it goes out of scope.
struct Result {
  // Owns the result and clears it once on destruction; copying is deleted so two owners never
  // clear the same handle.
  PGresult* handle;
  explicit Result(PGresult* r) : handle(r) {}
  ~Result() { PQclear(handle); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  // Only the two success statuses count as ok; an error status or a null handle from libpq reads
  // as failure.
  bool ok() const {
    ExecStatusType status = PQresultStatus(handle);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  // SQLSTATE 23505 is PostgreSQL's unique violation; pg_insert_pair uses it to tell a taken code
  // from any other failure.
  bool unique_violation() const {
    const char* state = PQresultErrorField(handle, PG_DIAG_SQLSTATE);
    return state != nullptr && std::strcmp(state, "23505") == 0;
  }
  // Uses the field's reported length, so the text is copied exactly rather than cut at a NUL.
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(handle, row, column), size_t(PQgetlength(handle, row, column)));
  }
  // A NULL field reads as empty text, which strtoll turns into 0.
  int64_t number(int row, int column) const { return std::strtoll(PQgetvalue(handle, row, column), nullptr, 10); }
};

// Every parameter goes as text with server-inferred types, and results come back in text format.
// The caller wraps the returned result in Result so it is cleared.
PGresult* run(PGconn* conn, const char* sql, const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  return PQexecParams(conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
}

// For statements with no parameters and no rows to read.
bool run_plain(PGconn* conn, const char* sql) {
  Result result(PQexec(conn, sql));
  return result.ok();
}

std::string number_text(int64_t value) { return std::to_string(value); }
// The literals the boolean columns accept as parameters.
std::string flag_text(bool value) { return value ? "true" : "false"; }

// libpq's message, first line only, never holding the connection string.
std::string short_error(PGconn* conn) {
  // A null connection only comes from a failed allocation in PQconnectdbParams. Keeping the first
  // line keeps each logged error on one line.
  std::string message = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
  size_t end = message.find('\n');
  return end == std::string::npos ? message : message.substr(0, end);
}

// Reads row 0 only. Booleans arrive in text format as "t" or "f", so any other text becomes false.
void read_pair(const Result& r, PairRow& out) {
  out.code = r.text(0, 0);
  out.pair_secret = r.text(0, 1);
  out.lan_key_hex = r.text(0, 2);
  out.cloud_token = r.text(0, 3);
  out.old_pc_name = r.text(0, 4);
  out.lan_ip = r.text(0, 5);
  out.lan_port = r.number(0, 6);
  out.specs_json = r.text(0, 7);
  out.scan_json = r.text(0, 8);
  out.new_pc_name = r.text(0, 9);
  out.state = r.text(0, 10);
  out.claims = r.number(0, 11);
  out.bytes_transferred = uint64_t(r.number(0, 12));
  out.old_pc_done = r.text(0, 13) == "t";
  out.new_pc_done = r.text(0, 14) == "t";
  out.created_at = r.number(0, 15);
  out.last_activity = r.number(0, 16);
  out.expires_at = r.number(0, 17);
  out.network = r.text(0, 18);
  out.lan_protocol = r.number(0, 19);
}

// The context is the PGconn given to pg_counters. A failed query or an odd row count gives -1,
// which over_budget turns into COUNTERS_FAILED.
int64_t pg_count_events(void* context, CounterKind kind, const std::string& key, int64_t since) {
  Result r(run(static_cast<PGconn*>(context), "SELECT count(*) FROM limit_events WHERE kind = $1 AND key = $2 AND at > $3",
               {number_text(kind), key, number_text(since)}));
  return r.ok() && PQntuples(r.handle) == 1 ? r.number(0, 0) : -1;
}

// One INSERT per key, stopping at the first failure. Rows already inserted stay unless the
// caller's transaction is rolled back.
bool pg_add_events(void* context, CounterKind kind, const std::string* keys, int key_count, int64_t now) {
  for (int i = 0; i < key_count; ++i) {
    Result r(run(static_cast<PGconn*>(context), "INSERT INTO limit_events (kind, key, at) VALUES ($1, $2, $3)",
                 {number_text(kind), keys[i], number_text(now)}));
    if (!r.ok()) return false;
  }
  return true;
}

// The operation table pg_counters hands out; the connection is its context.
constexpr LimitCountersOps PG_COUNTER_OPS = {pg_count_events, pg_add_events};

// With windows of 600, 60 and 600 seconds this gives 600. No rule can count an event older than
// that.
int64_t longest_window() {
  int64_t longest = 0;
  for (int64_t seconds : COUNTER_WINDOW_SECONDS) longest = std::max(longest, seconds);
  return longest;
}

}  // namespace

// Prefix match: rfind starting at 0 can only match at position 0.
bool is_postgres_url(const std::string& db) {
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

namespace {

// Where the password of a connection string lies: from `colon` (the ':'
// after the user name) to `at` (the '@'); false when it has none.
bool password_span(const std::string& url, size_t& colon, size_t& at) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  size_t start = scheme + 3;
  at = url.find('@', start);
  size_t slash = url.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return false;
  colon = url.find(':', start);
  return colon != std::string::npos && colon < at;
}

}  // namespace

std::string redacted_url(const std::string& url) {
  size_t colon = 0;
  size_t at = 0;
  if (!password_span(url, colon, at)) return url;
  return url.substr(0, colon) + url.substr(at);
}

// Overwrites the password bytes in place with '*', so the argument keeps its length. Text that is
// not a postgres URL is left alone.
void hide_password_in_place(char* url) {
  size_t colon = 0;
  size_t at = 0;
  if (!is_postgres_url(url) || !password_span(url, colon, at)) return;
  for (size_t i = colon + 1; i < at; ++i) url[i] = '*';
}

// The URL goes in as dbname, and expand_dbname (the final 1) makes libpq parse it as a connection
// string. The later keys set the connect, statement and TCP timeouts and the keepalives (5 s idle,
// 2 s apart, 3 probes).
PGconn* pg_connect(const std::string& url, std::string& error) {
  const std::string timeout = std::to_string(PG_CONNECT_TIMEOUT_SECONDS);
  const std::string options = "-c statement_timeout=" + std::to_string(PG_STATEMENT_TIMEOUT_MS);
  const std::string user_timeout = std::to_string(PG_TCP_USER_TIMEOUT_MS);
  const char* keys[] = {"dbname", "connect_timeout", "options", "tcp_user_timeout", "keepalives_idle",
                        "keepalives_interval", "keepalives_count", "application_name", nullptr};
  const char* values[] = {url.c_str(), timeout.c_str(), options.c_str(), user_timeout.c_str(), "5", "2", "3",
                          "lumbro-broker", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 1);
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    error = short_error(conn);
    PQfinish(conn);
    return nullptr;
  }
  return conn;
}

// All of it runs in one transaction under a transaction-level advisory lock. Two instances
// starting together therefore apply each migration once, and the lock is freed at commit or
// rollback. A schema newer than PG_SCHEMA_VERSION is refused rather than used.
bool pg_migrate(PGconn* conn, std::string& error) {
  bool done = run_plain(conn, "BEGIN");
  Result locked(run(conn, "SELECT pg_advisory_xact_lock($1)", {number_text(MIGRATION_LOCK)}));
  done = done && locked.ok() &&
         run_plain(conn, "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY)");
  int64_t current = 0;
  if (done) {
    Result r(PQexec(conn, "SELECT coalesce(max(version), 0) FROM schema_migrations"));
    done = r.ok();
    if (done) current = r.number(0, 0);
  }
  if (done && current > PG_SCHEMA_VERSION) {
    error = "the database schema is version " + std::to_string(current) + ", newer than this lumbro-broker knows (" +
            std::to_string(PG_SCHEMA_VERSION) + "); run a newer lumbro-broker";
    pg_rollback(conn);
    return false;
  }
  // From version 0 with PG_SCHEMA_VERSION 1, this runs MIGRATIONS[0] and records version 1 in the
  // same transaction.
  for (int64_t next = current + 1; done && next <= PG_SCHEMA_VERSION; ++next) {
    done = run_plain(conn, MIGRATIONS[next - 1]);
    Result noted(run(conn, "INSERT INTO schema_migrations (version) VALUES ($1)", {number_text(next)}));
    done = done && noted.ok();
  }
  if (!done) {
    error = "cannot bring the schema up to date: " + short_error(conn);
    pg_rollback(conn);
    return false;
  }
  if (!run_plain(conn, "COMMIT")) {
    error = "cannot commit the schema: " + short_error(conn);
    return false;
  }
  return true;
}

// The first connection runs the migrations and then becomes the pool's only idle connection, so
// open starts at 1.
bool pg_pool_open(PgPool& pool, const std::string& url, std::string& error) {
  pool.url = url;
  PGconn* conn = pg_connect(url, error);
  if (conn == nullptr) return false;
  if (!pg_migrate(conn, error)) {
    PQfinish(conn);
    return false;
  }
  std::lock_guard<std::mutex> hold(pool.lock);
  pool.idle.push_back(conn);
  pool.open = 1;
  return true;
}

// Only idle connections are closed and counted off; a connection still checked out keeps its place
// in open.
void pg_pool_close(PgPool& pool) {
  std::lock_guard<std::mutex> hold(pool.lock);
  for (PGconn* conn : pool.idle) PQfinish(conn);
  pool.open -= int(pool.idle.size());
  pool.idle.clear();
}

// Waits up to wait_ms for an idle connection or a free slot below size. A new slot is counted
// under the lock before connecting, so concurrent callers cannot pass size. Returns null on
// timeout or a failed connect.
PGconn* pg_checkout(PgPool& pool, int wait_ms) {
  std::unique_lock<std::mutex> hold(pool.lock);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (pool.idle.empty() && pool.open >= pool.size) {
    if (pool.freed.wait_until(hold, give_up) == std::cv_status::timeout && pool.idle.empty()) return nullptr;
  }
  PGconn* conn = nullptr;
  if (!pool.idle.empty()) {
    conn = pool.idle.back();
    pool.idle.pop_back();
  } else {
    pool.open += 1;
  }
  // The lock is released before any network work, so a slow reconnect does not block checkins.
  hold.unlock();
  // A connection the database dropped (a restart) is made again.
  if (conn != nullptr && PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    conn = nullptr;
  }
  if (conn == nullptr) {
    std::string ignored;
    conn = pg_connect(pool.url, ignored);
  }
  // Gives back the slot counted above and wakes one waiter, which may now connect itself.
  if (conn == nullptr) {
    hold.lock();
    pool.open -= 1;
    pool.freed.notify_one();
  }
  return conn;
}

void pg_checkin(PgPool& pool, PGconn* conn) {
  // A connection left inside a transaction is rolled back first. Only a healthy idle one returns
  // to the pool; any other is closed and its slot freed. One waiter is woken either way.
  if (PQtransactionStatus(conn) != PQTRANS_IDLE) pg_rollback(conn);
  std::lock_guard<std::mutex> hold(pool.lock);
  if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE) {
    pool.idle.push_back(conn);
  } else {
    PQfinish(conn);
    pool.open -= 1;
  }
  pool.freed.notify_one();
}

bool pg_begin(PGconn* conn) { return run_plain(conn, "BEGIN"); }

bool pg_commit(PGconn* conn) {
  // PQcmdStatus holds the command tag the server answered with.
  Result r(PQexec(conn, "COMMIT"));
  // A COMMIT of a failed transaction answers ROLLBACK, which is not a commit.
  return r.ok() && std::strcmp(PQcmdStatus(r.handle), "COMMIT") == 0;
}

void pg_rollback(PGconn* conn) { run_plain(conn, "ROLLBACK"); }

// STORE_CODE_TAKEN means a live pair holds the code. The caller's transaction stays usable, so it
// can retry with another code.
StoreResult pg_insert_pair(PGconn* conn, const PairRow& row, int64_t now) {
  // An expired pair with this code gives way; a live one keeps it (the key).
  Result cleared(run(conn, "DELETE FROM pairs WHERE code = $1 AND expires_at <= $2", {row.code, number_text(now)}));
  if (!cleared.ok()) return StoreResult::STORE_FAILED;
  // A savepoint, so that a taken code leaves the transaction usable for the next try.
  if (!run_plain(conn, "SAVEPOINT insert_pair")) return StoreResult::STORE_FAILED;
  std::string sql = std::string("INSERT INTO pairs (") + PAIR_COLUMNS +
                    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, "
                    "$20)";
  Result r(run(conn, sql.c_str(),
               {row.code, row.pair_secret, row.lan_key_hex, row.cloud_token, row.old_pc_name, row.lan_ip,
                number_text(row.lan_port), row.specs_json, row.scan_json, row.new_pc_name, row.state,
                number_text(row.claims), number_text(int64_t(row.bytes_transferred)), flag_text(row.old_pc_done),
                flag_text(row.new_pc_done), number_text(row.created_at), number_text(row.last_activity),
                number_text(row.expires_at), row.network, number_text(row.lan_protocol)}));
  // On success the savepoint is released so it does not pile up across retries.
  if (r.ok()) return run_plain(conn, "RELEASE SAVEPOINT insert_pair") ? StoreResult::STORE_OK : StoreResult::STORE_FAILED;
  bool taken = r.unique_violation();
  if (!run_plain(conn, "ROLLBACK TO SAVEPOINT insert_pair")) return StoreResult::STORE_FAILED;
  return taken ? StoreResult::STORE_CODE_TAKEN : StoreResult::STORE_FAILED;
}

// FOR UPDATE locks the found row until the transaction ends, so two requests that find and then
// update the same pair run one after the other. Expired rows read as not found.
StoreResult pg_find_pair(PGconn* conn, const std::string& code, int64_t now, PairRow& out) {
  std::string sql = std::string("SELECT ") + PAIR_COLUMNS + " FROM pairs WHERE code = $1 AND expires_at > $2 FOR UPDATE";
  Result r(run(conn, sql.c_str(), {code, number_text(now)}));
  if (!r.ok()) return StoreResult::STORE_FAILED;
  if (PQntuples(r.handle) == 0) return StoreResult::STORE_NOT_FOUND;
  read_pair(r, out);
  return StoreResult::STORE_OK;
}

// Only the columns that change after registration are written. PQcmdTuples "1" means the row was
// updated; "0" means it no longer exists.
StoreResult pg_update_pair(PGconn* conn, const PairRow& row) {
  Result r(run(conn,
               "UPDATE pairs SET new_pc_name = $2, state = $3, claims = $4, bytes_transferred = $5, old_pc_done = $6,"
               " new_pc_done = $7, last_activity = $8, expires_at = $9 WHERE code = $1",
               {row.code, row.new_pc_name, row.state, number_text(row.claims),
                number_text(int64_t(row.bytes_transferred)), flag_text(row.old_pc_done), flag_text(row.new_pc_done),
                number_text(row.last_activity), number_text(row.expires_at)}));
  if (!r.ok()) return StoreResult::STORE_FAILED;
  return std::strcmp(PQcmdTuples(r.handle), "1") == 0 ? StoreResult::STORE_OK : StoreResult::STORE_NOT_FOUND;
}

// Returns how many pairs were deleted, or -1. It also trims limit events: at now = 10000 it
// deletes those at or before 9400.
int64_t pg_delete_expired(PGconn* conn, int64_t now) {
  Result r(run(conn, "DELETE FROM pairs WHERE expires_at <= $1", {number_text(now)}));
  if (!r.ok()) return -1;
  Result old(run(conn, "DELETE FROM limit_events WHERE at <= $1", {number_text(now - longest_window())}));
  if (!old.ok()) return -1;
  return std::strtoll(PQcmdTuples(r.handle), nullptr, 10);
}

// Counts every row, including expired ones not yet deleted.
int64_t pg_count_pairs(PGconn* conn) {
  Result r(PQexec(conn, "SELECT count(*) FROM pairs"));
  return r.ok() ? r.number(0, 0) : -1;
}

// The registered bigserial breaks ties between pairs with the same created_at, keeping them in
// insertion order.
bool pg_list_pairs(PGconn* conn, int64_t now, std::vector<PairSummary>& out) {
  out.clear();
  Result r(run(conn,
               "SELECT code, state, bytes_transferred FROM pairs WHERE expires_at > $1 ORDER BY created_at, registered",
               {number_text(now)}));
  if (!r.ok()) return false;
  for (int i = 0; i < PQntuples(r.handle); ++i) {
    out.push_back(PairSummary{r.text(i, 0), r.text(i, 1), uint64_t(r.number(i, 2))});
  }
  return true;
}

// A transaction-level advisory lock on the hash of name. It blocks until granted and is held until
// commit or rollback.
bool pg_lock(PGconn* conn, const std::string& name) {
  Result r(run(conn, "SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {name}));
  return r.ok();
}

// Counts and adds run on this connection, inside whatever transaction it has open.
LimitCounters pg_counters(PGconn* conn) { return LimitCounters{&PG_COUNTER_OPS, conn}; }
