// The broker's store on PostgreSQL, for several instances on one database.
//
// Everything the instances share lives in the database: the pairs (codes,
// secrets, states, expiry) and the limits' counters. A code is unique among
// stored pairs by the table's primary key: an insert that meets a live pair
// with the same code fails, and one that meets an expired pair with that
// code first deletes it in the same transaction. Each request runs in one
// transaction on a connection of its own, taken from a small pool; claims
// and reports lock their pair's row (SELECT ... FOR UPDATE), registrations
// take a transaction-scoped advisory lock so the live-pair ceiling and the
// registration budgets hold across instances, and every request takes one on
// its client's widest network so its limits do too.
//
// The schema is made by numbered migrations, applied at start in one
// transaction under an advisory lock, so instances started together on an
// empty database all come up; an instance that finds a schema newer than it
// knows refuses to start.
//
// Connection strings are libpq's (postgresql://USER[:PASSWORD]@HOST[:PORT]/DB,
// with libpq's own environment and password file as usual). The password
// never appears in anything this module returns for a log or an error.
#pragma once
#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "broker_limits.h"
#include "broker_store.h"

constexpr int PG_SCHEMA_VERSION = 1;       // the newest migration this build knows
constexpr int PG_POOL_CONNECTIONS = 8;     // per instance
// Together these bound a request's wait on a database that is down or cut
// off: a free connection within 3 s, a new one within 4 s, and a statement
// whose answer does not come within 8 s (the server's statement time-out,
// or TCP giving up on an unanswered send) breaks the connection, so every
// later statement of the request fails at once: at most 15 s.
constexpr int PG_CONNECT_TIMEOUT_SECONDS = 4;
constexpr int PG_STATEMENT_TIMEOUT_MS = 8000;
constexpr int PG_TCP_USER_TIMEOUT_MS = 8000;
constexpr int PG_CHECKOUT_WAIT_MS = 3000;  // a request waits this long for a free connection

// True for a --db value that names a PostgreSQL database.
bool is_postgres_url(const std::string& db);

// The connection string as it may be shown: any password removed.
std::string redacted_url(const std::string& url);

// Overwrites the password of a connection string in place with '*', so that
// the process list (/proc/PID/cmdline) no longer shows it once the program
// has read its command line.
void hide_password_in_place(char* url);

// Opens one connection (with the time-outs above); nullptr and `error`
// (without the password) when it fails.
PGconn* pg_connect(const std::string& url, std::string& error);

// Applies the migrations the database lacks, under an advisory lock; false
// with `error` when it cannot, or when the database is newer than this build.
bool pg_migrate(PGconn* conn, std::string& error);

struct PgPool {
  std::string url;
  std::mutex lock;
  std::condition_variable freed;
  std::vector<PGconn*> idle;
  int open = 0;  // connections made and not closed, idle or in use
  int size = PG_POOL_CONNECTIONS;
};

// Checks the database once (connects and migrates) and keeps that
// connection in the pool. False with `error` when it cannot.
bool pg_pool_open(PgPool& pool, const std::string& url, std::string& error);
void pg_pool_close(PgPool& pool);

// A working connection for one request, waiting at most `wait_ms` for a free
// one; nullptr when the database cannot be reached or all are busy.
PGconn* pg_checkout(PgPool& pool, int wait_ms);
// Gives it back; a broken connection is closed instead of kept.
void pg_checkin(PgPool& pool, PGconn* conn);

// ---- the store's operations on one connection (see broker_store.h)
bool pg_begin(PGconn* conn);
bool pg_commit(PGconn* conn);
void pg_rollback(PGconn* conn);
StoreResult pg_insert_pair(PGconn* conn, const PairRow& row, int64_t now);
StoreResult pg_find_pair(PGconn* conn, const std::string& code, int64_t now, PairRow& out);
StoreResult pg_update_pair(PGconn* conn, const PairRow& row);
int64_t pg_delete_expired(PGconn* conn, int64_t now);
int64_t pg_count_pairs(PGconn* conn);
bool pg_list_pairs(PGconn* conn, int64_t now, std::vector<PairSummary>& out);
// Waits for the transaction-scoped lock named `name`.
bool pg_lock(PGconn* conn, const std::string& name);

// The limits' counters in the database, on `conn`.
LimitCounters pg_counters(PGconn* conn);
