// The broker's store of pairs: one SQLite file in WAL mode, or a connection
// to a PostgreSQL database that several instances share (broker_pg.h).
//
// A pair is one row keyed by its pairing code. Rows whose expiry time has
// passed are ignored by every read and deleted before every insert (and
// whenever the service calls store_delete_expired), so a code is unique among
// the live pairs and an expired code can be issued again.
//
// The functions are not safe to call at the same time on one BrokerStore: the
// service holds its own lock around each request. One service process owns a
// database file; the `pairs` command may read it at the same time.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct pg_conn;

// Pair states, as stored and as the `pairs` command prints them.
constexpr char STATE_WAITING[] = "waiting";            // registered, not claimed yet
constexpr char STATE_CLAIMED[] = "claimed";            // claimed, no progress yet
constexpr char STATE_TRANSFERRING[] = "transferring";  // progress reported
constexpr char STATE_COMPLETE[] = "complete";          // a completion report counted

struct PairRow {
  std::string code;
  std::string pair_secret;
  std::string lan_key_hex;
  std::string cloud_token;
  std::string old_pc_name;
  std::string lan_ip;
  int64_t lan_port = 0;
  std::string specs_json;    // the registration's specs object, compact
  std::string scan_json;     // the registration's scan_summary object, compact
  std::string new_pc_name;   // from the latest claim
  std::string state;         // one of the STATE_ texts
  int64_t claims = 0;
  uint64_t bytes_transferred = 0;  // from the latest counted report
  bool old_pc_done = false;
  bool new_pc_done = false;
  int64_t created_at = 0;
  int64_t last_activity = 0;
  int64_t expires_at = 0;    // live while now < expires_at
  std::string network;       // where it was registered from: the IPv4 address or the IPv6 /56
  int64_t lan_protocol = 1;  // the highest LAN protocol the old PC speaks
};

struct PairSummary {
  std::string code;
  std::string state;
  uint64_t bytes_transferred = 0;
};

// The statements the service runs on every request, prepared once.
enum StoreStatement { STATEMENT_DELETE_EXPIRED, STATEMENT_INSERT, STATEMENT_FIND, STATEMENT_UPDATE,
                      STATEMENT_COUNT, STATEMENT_BEGIN, STATEMENT_COMMIT, STATEMENT_ROLLBACK, STATEMENT_SLOTS };

struct BrokerStore {
  pg_conn* pg = nullptr;  // when set, every operation goes to PostgreSQL on this connection
  sqlite3* db = nullptr;
  sqlite3_stmt* prepared[STATEMENT_SLOTS] = {};  // prepared when first used, finalized by store_close
};

enum class StoreResult { STORE_OK, STORE_CODE_TAKEN, STORE_NOT_FOUND, STORE_FAILED };

// Opens (creating when needed) the database for the service: WAL mode, the
// schema in place. With `read_only` it only opens an existing file, for the
// `pairs` command; a PostgreSQL connection string is opened (read only) for
// it too. On failure `error` says why and the store stays closed.
bool store_open(BrokerStore& store, const std::string& path, bool read_only, std::string& error);

// Closes the database; WAL contents are checkpointed into the main file.
void store_close(BrokerStore& store);

// One write transaction around the work of one request, so that its reads
// and writes take the file's locks once and commit once. store_begin
// returns false when the transaction could not be opened; store_commit
// false when the changes were not committed (they are rolled back then).
bool store_begin(BrokerStore& store);
bool store_commit(BrokerStore& store);
void store_rollback(BrokerStore& store);

// Deletes the pairs expired at `now`, then inserts `row`. STORE_CODE_TAKEN
// when a live pair already has the code.
StoreResult store_insert_pair(BrokerStore& store, const PairRow& row, int64_t now);

// The live pair with this code.
StoreResult store_find_pair(BrokerStore& store, const std::string& code, int64_t now, PairRow& out);

// Writes the changing columns of `row` (new_pc_name, state, claims, bytes,
// done flags, activity and expiry times) to the pair with row.code.
StoreResult store_update_pair(BrokerStore& store, const PairRow& row);

// Deletes every pair expired at `now`; returns how many went, -1 on failure.
int64_t store_delete_expired(BrokerStore& store, int64_t now);

// How many pairs are stored (live ones only right after
// store_delete_expired); -1 on failure.
int64_t store_count_pairs(BrokerStore& store);

// Waits for a lock named `name` held until the transaction ends, shared by
// every instance on the database; nothing to do for SQLite, whose write
// transaction already excludes every other.
bool store_lock(BrokerStore& store, const std::string& name);

// The live pairs in order of registration.
bool store_list_pairs(BrokerStore& store, int64_t now, std::vector<PairSummary>& out);
