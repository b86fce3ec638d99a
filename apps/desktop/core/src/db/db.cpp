/*
 * Opens the SQLite file, brings it to the current schema and runs each store operation on
 * statements compiled once in Db::Impl. An operation wraps its work in `guarded`, borrows a
 * statement through `Use`, binds values by parameter number, steps it and reads rows back through
 * the strict `Row`. Operations that write with several statements also hold a `Transaction`, which
 * rolls back unless commit is reached. The statements, the connection and its single transaction
 * are shared state, so calls must not overlap. Open checks the file first, then sets the journal
 * mode, migrates, and only then compiles the statements.
 */
#include "db/db.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "db/schema.hpp"

namespace kovalin::db {

namespace {

// The transfer columns, in the order every transfer query selects them and
// `read_transfer` reads them.
#define KOVALIN_TRANSFER_COLUMNS                                                                  \
  "id,direction,peer_id,peer_name,name,kind,mime,total_size,file_count,chunk_size,chunk_count," \
  "status,verification,error,relay,created_at,started_at,completed_at,avg_speed,path,"          \
  "done_bytes,done_files,manifest_hash,dest_dir,conflict,user_paused,scheduled_at"

// Spliced into the SQL after IN or NOT IN, so the unfinished list, the history and the hiding all
// split transfers at the same line. The words must equal the stored status names.
constexpr const char* kFinished = "('completed','failed','cancelled')";

// A stored value that does not read back as its type. Thrown inside this
// file only and turned into an Error at the operation's edge.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs one store operation, turning any exception into an error value.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  // The callable must return a Result or Status, because the catch branch converts an unexpected
  // Error to that same type. This is why the lambdas below spell out their return types.
  try {
    return f();
  } catch (const std::exception& e) {
    return std::unexpected(Error(e.what()));
  }
}

// Resets and clears a cached statement for one use and resets it again
// afterwards, so no finished or failed use keeps a read transaction open.
class Use {
 public:
  // The reset comes before the clearing because SQLite refuses new bindings on a statement that is
  // still in mid-run. Two live `Use` objects on one statement would disturb each other.
  explicit Use(SQLite::Statement& s) : s_(s) {
    s_.tryReset();
    s_.clearBindings();
  }
  // tryReset reports an error as a code instead of throwing, which matters here: the destructor
  // may run while an exception from the same statement is already unwinding.
  ~Use() { s_.tryReset(); }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  SQLite::Statement* operator->() { return &s_; }
  SQLite::Statement& operator*() { return s_; }

  Use& text(int i, std::string_view v) {
    s_.bind(i, std::string(v));
    return *this;
  }
  Use& opt_text(int i, std::optional<std::string_view> v) {
    if (v) {
      s_.bind(i, std::string(*v));
    } else {
      // Binding with no value stores NULL, which `Row::opt_text` later reads back as nullopt.
      s_.bind(i);
    }
    return *this;
  }
  Use& i64(int i, std::int64_t v) {
    s_.bind(i, v);
    return *this;
  }
  Use& opt_i64(int i, std::optional<std::int64_t> v) {
    if (v) {
      s_.bind(i, *v);
    } else {
      s_.bind(i);
    }
    return *this;
  }
  // Unsigned 64-bit values go to SQLite's signed integers bit for bit.
  Use& u64(int i, std::uint64_t v) { return i64(i, static_cast<std::int64_t>(v)); }
  Use& flag(int i, bool v) { return i64(i, v ? 1 : 0); }
  Use& real(int i, double v) {
    // SQLite stores NaN as NULL, which a NOT NULL column refuses.
    s_.bind(i, std::isnan(v) ? 0.0 : v);
    return *this;
  }
  Use& blob(int i, const void* p, int n) {
    s_.bind(i, p, n);
    return *this;
  }

  // For statements that return no rows. The number of changed rows is returned, but the callers
  // below ignore it, so an UPDATE or DELETE that matches nothing still counts as success.
  int run() { return s_.exec(); }
  // True while a row is available, false at the end; a failure throws. Columns may be read only
  // after it returned true.
  bool step() { return s_.executeStep(); }

 private:
  SQLite::Statement& s_;
};

// Strict readers of the current row: a value of another storage class
// fails the read instead of being converted.
class Row {
 public:
  // Keeps a reference and copies nothing, so it shows whichever row the statement stands on now.
  // The statement must outlive it.
  explicit Row(const SQLite::Statement& s) : s_(s) {}

  std::string text(int i) const {
    auto c = s_.getColumn(i);
    // The storage class is checked first because SQLite would otherwise convert silently, for
    // example giving the number 5 as the text "5".
    if (c.getType() != SQLite::TEXT) bad(i, "is not text");
    return c.getString();
  }
  std::optional<std::string> opt_text(int i) const {
    // NULL alone means absent. A value that is present but of the wrong type still fails in
    // `text`.
    if (s_.isColumnNull(i)) return std::nullopt;
    return text(i);
  }
  std::int64_t i64(int i) const {
    auto c = s_.getColumn(i);
    if (c.getType() != SQLite::INTEGER) bad(i, "is not an integer");
    return c.getInt64();
  }
  std::optional<std::int64_t> opt_i64(int i) const {
    if (s_.isColumnNull(i)) return std::nullopt;
    return i64(i);
  }
  // Undoes the cast made by `Use::u64`: 18446744073709551615 is stored as -1 and comes back
  // unchanged. SQL itself sees the signed number, so comparing or sorting such a column there
  // would put huge values below zero.
  std::uint64_t u64(int i) const { return static_cast<std::uint64_t>(i64(i)); }
  std::uint32_t u32(int i) const {
    auto v = i64(i);
    // Checked before narrowing, so a stored -1 or 4294967296 raises an error instead of wrapping
    // to 4294967295 or 0.
    if (v < 0 || v > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
      bad(i, "value " + std::to_string(v) + " is out of range");
    }
    return static_cast<std::uint32_t>(v);
  }
  bool flag(int i) const { return i64(i) != 0; }
  double real(int i) const {
    auto c = s_.getColumn(i);
    // Whole numbers may come back as INTEGER, so both numeric classes are accepted.
    if (c.getType() != SQLite::FLOAT && c.getType() != SQLite::INTEGER) bad(i, "is not a number");
    return c.getDouble();
  }

 private:
  [[noreturn]] void bad(int i, const std::string& why) const {
    throw ReadError(std::string("stored column ") + s_.getColumnName(i) + " " + why);
  }
  const SQLite::Statement& s_;
};

// The positions are those of KOVALIN_TRANSFER_COLUMNS, counted from 0. A column added in the
// middle of that list shifts every later index here; one added at the end does not. The last one,
// scheduled_at, belongs to the record although it follows the row's own fields.
TransferRow read_transfer(const SQLite::Statement& s) {
  Row r(s);
  TransferRow row;
  auto& t = row.record;
  t.id = r.text(0);
  t.direction = r.text(1);
  t.peer_id = r.text(2);
  t.peer_name = r.text(3);
  t.name = r.text(4);
  t.kind = r.text(5);
  t.mime = r.text(6);
  t.total_size = r.u64(7);
  t.file_count = r.u32(8);
  t.chunk_size = r.u32(9);
  t.chunk_count = r.u64(10);
  // Only an unknown name falls back to Failed; a status that is not text still fails the whole
  // read.
  t.status = model::transfer_status_from_name(r.text(11)).value_or(TransferStatus::Failed);
  t.verification = r.text(12);
  t.error = r.opt_text(13);
  t.relay = r.flag(14);
  t.created_at = r.i64(15);
  t.started_at = r.opt_i64(16);
  t.completed_at = r.opt_i64(17);
  t.avg_speed = r.real(18);
  t.path = r.opt_text(19);
  t.done_bytes = r.u64(20);
  t.done_files = r.u32(21);
  row.manifest_hash = r.text(22);
  row.dest_dir = r.text(23);
  row.conflict = r.text(24);
  row.user_paused = r.flag(25);
  t.scheduled_at = r.opt_i64(26);
  return row;
}

// The last component of a path, as a file name: trailing separators and
// "." components are skipped; ".." or no component gives "".
std::string last_component(std::string_view path) {
  // Works from the right, cutting one component per round. For "a/b/./" it skips the empty part,
  // then ".", and returns "b" from the remaining "a/b".
  while (!path.empty()) {
    auto slash = path.find_last_of('/');
    std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (part.empty() || part == ".") continue;
    if (part == "..") return {};
    return std::string(part);
  }
  return {};
}

struct FileKey {
  std::string transfer_id;
  std::uint32_t idx = 0;
};

// "<transfer id>:<index>". No ":" is no key (nullopt); a bad index fails.
Result<std::optional<FileKey>> parse_file_key(std::string_view key) {
  // Splits at the first colon, so a transfer id that itself held one would be cut short. "t1:7"
  // gives id "t1" and index 7.
  auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::optional<FileKey>();
  std::string_view digits = key.substr(colon + 1);
  // One leading plus sign is accepted, so "t1:+7" equals "t1:7". The empty check comes after this,
  // so "t1:+" is refused just like "t1:".
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail(Error::message("file key", "cannot parse integer from empty string"));
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(Error::message("file key", "invalid digit found in string"));
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so `v` is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot overflow, however long the digits run.
    if (v > std::numeric_limits<std::uint32_t>::max()) {
      return fail(Error::message("file key", "number too large to fit in target type"));
    }
  }
  return std::optional<FileKey>(FileKey{std::string(key.substr(0, colon)), static_cast<std::uint32_t>(v)});
}

// Escapes LIKE's wildcards and the escape character itself so the search text matches literally:
// 50%_a becomes %50\%\_a%. It relies on the query saying ESCAPE '\'. An empty search gives "%%",
// which matches any text.
std::string like_pattern(std::string_view search) {
  std::string p = "%";
  for (char c : search) {
    if (c == '\\' || c == '%' || c == '_') p += '\\';
    p += c;
  }
  p += '%';
  return p;
}

// Both session operations must build the key here, since the one that ends a session finds its row
// only by this exact text. The transfer id in it lets one session cover several transfers, each
// with its own row.
std::string session_key(std::string_view session_id, std::string_view transfer_id) {
  std::string k(session_id);
  k += ':';
  k += transfer_id;
  return k;
}

// One "BEGIN DEFERRED" transaction, rolled back unless committed.
class Transaction {
 public:
  Transaction(SQLite::Statement& begin, SQLite::Statement& commit, SQLite::Statement& rollback)
      : commit_(commit), rollback_(rollback) {
    // If BEGIN throws, the object was never constructed, so its destructor does not run and no
    // rollback is attempted. SQLite does not nest BEGIN, so an operation holding a transaction
    // must not call another that starts one.
    Use(begin).run();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (done_) return;
    // A failed statement may already have ended the transaction; then the
    // rollback has nothing to do and its error means nothing.
    rollback_.tryReset();
    // The non-throwing form is needed in a destructor, which often runs while the exception that
    // caused the rollback is still in flight.
    rollback_.tryExecuteStep();
    rollback_.tryReset();
  }
  void commit() {
    Use(commit_).run();
    // Set only after COMMIT succeeded. If COMMIT throws, for example because the database is busy,
    // the destructor still rolls back and leaves the connection free for the next BEGIN.
    done_ = true;
  }

 private:
  SQLite::Statement& commit_;
  SQLite::Statement& rollback_;
  bool done_ = false;
};

Error open_error(const std::filesystem::path& file, std::string_view why) {
  return Error::message(file.string(), why);
}

}  // namespace

struct Db::Impl {
  // Must stay the first member: the statements below are compiled against it during construction
  // and, as members are destroyed in reverse order, are finalized before it closes.
  SQLite::Database conn;
  std::shared_ptr<const Clock> clock;

  // Shared by all transactions of this connection, which is enough because only one can be open at
  // a time.
  SQLite::Statement begin{conn, "BEGIN DEFERRED"};
  SQLite::Statement commit{conn, "COMMIT"};
  SQLite::Statement rollback{conn, "ROLLBACK"};

  SQLite::Statement get_setting{conn, "SELECT value FROM settings WHERE key=?1"};
  SQLite::Statement put_setting{
      conn, "INSERT INTO settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value"};

  SQLite::Statement touch_device{conn, "UPDATE devices SET last_seen=?2 WHERE id=?1"};
  SQLite::Statement upsert_device{
      conn,
      "INSERT INTO devices(id,name,type,os,last_seen) VALUES(?1,?2,?3,?4,?5) "
      "ON CONFLICT(id) DO UPDATE SET name=excluded.name,type=excluded.type,os=excluded.os,"
      "last_seen=excluded.last_seen"};
  // On a repeated pairing the SET list leaves out auto_receive and alias, which is how the user's
  // choices survive; the value bound to ?4 then has no effect.
  SQLite::Statement upsert_trust{
      conn,
      "INSERT INTO trusted_devices(device_id,public_key,paired_at,auto_receive,verified) "
      "VALUES(?1,?2,?3,?4,?5) "
      "ON CONFLICT(device_id) DO UPDATE SET public_key=excluded.public_key,paired_at=excluded.paired_at,"
      "verified=excluded.verified"};
  // The alias wins over the device's own name when it is not NULL. The inner join drops a trust
  // row that has no matching row in devices.
  SQLite::Statement trusted_devices{
      conn,
      "SELECT d.id,t.public_key,COALESCE(t.alias,d.name),d.type,d.os,d.last_seen,t.auto_receive,t.verified "
      "FROM trusted_devices t JOIN devices d ON d.id=t.device_id ORDER BY t.paired_at"};
  SQLite::Statement set_auto_receive{conn, "UPDATE trusted_devices SET auto_receive=?2 WHERE device_id=?1"};
  SQLite::Statement set_alias{conn, "UPDATE trusted_devices SET alias=?2 WHERE device_id=?1"};
  SQLite::Statement forget_trust{conn, "DELETE FROM trusted_devices WHERE device_id=?1"};

  SQLite::Statement insert_transfer{
      conn,
      "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,mime,total_size,file_count,"
      "chunk_size,chunk_count,status,verification,created_at,path,manifest_hash,dest_dir,conflict,"
      "scheduled_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19)"};
  SQLite::Statement insert_file{
      conn,
      "INSERT INTO transfer_files(transfer_id,idx,path,size,mtime,mime,is_dir,local,status) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9)"};
  // Bound by number, so ?1 is the id although it comes last in the text. Renumbering must be
  // matched in `Db::update_transfer`.
  SQLite::Statement update_transfer{
      conn,
      "UPDATE transfers SET status=?2,verification=?3,error=?4,relay=?5,started_at=?6,completed_at=?7,"
      "avg_speed=?8,path=?9,done_bytes=?10,done_files=?11,user_paused=?12,scheduled_at=?13 WHERE id=?1"};
  SQLite::Statement get_transfer{conn, "SELECT " KOVALIN_TRANSFER_COLUMNS " FROM transfers WHERE id=?1"};
  SQLite::Statement unfinished_transfers{
      conn, std::string("SELECT " KOVALIN_TRANSFER_COLUMNS " FROM transfers WHERE status NOT IN") + kFinished +
                " ORDER BY created_at"};

  SQLite::Statement transfer_files{
      conn,
      "SELECT idx,path,size,mtime,mime,is_dir,local,status,final_path FROM transfer_files "
      "WHERE transfer_id=?1 ORDER BY idx"};
  SQLite::Statement mark_file{
      conn, "UPDATE transfer_files SET status=?3,final_path=?4,done_at=?5 WHERE transfer_id=?1 AND idx=?2"};
  SQLite::Statement delete_file_chunks{conn, "DELETE FROM transfer_chunks WHERE transfer_id=?1 AND file_idx=?2"};
  // Does not look at the transfer's own hidden flag, so received files stay listed after their
  // transfer has left the history. The join still needs the transfer row for the peer name.
  SQLite::Statement received_files{
      conn,
      "SELECT f.transfer_id,f.idx,f.final_path,f.size,f.mime,f.done_at,t.peer_name "
      "FROM transfer_files f JOIN transfers t ON t.id=f.transfer_id "
      "WHERE t.direction='receive' AND f.status='done' AND f.hidden=0 AND f.is_dir=0 "
      "AND f.final_path IS NOT NULL ORDER BY f.done_at DESC, f.idx LIMIT 5000"};
  // Requires status 'done', so a file marked "skipped" yields no row even if a path was stored.
  SQLite::Statement final_path{
      conn, "SELECT final_path FROM transfer_files WHERE transfer_id=?1 AND idx=?2 AND status='done'"};
  // ?3 does two jobs. With a path, final_path becomes that path and hidden becomes 0; with NULL,
  // COALESCE keeps the old path and hidden becomes 1.
  SQLite::Statement rename_or_hide{
      conn,
      "UPDATE transfer_files SET final_path=COALESCE(?3,final_path), hidden=(?3 IS NULL) "
      "WHERE transfer_id=?1 AND idx=?2"};

  SQLite::Statement put_chunk{
      conn, "INSERT OR REPLACE INTO transfer_chunks(transfer_id,file_idx,chunk,hash) VALUES(?1,?2,?3,?4)"};
  SQLite::Statement file_chunks{
      conn, "SELECT chunk,hash FROM transfer_chunks WHERE transfer_id=?1 AND file_idx=?2 ORDER BY chunk"};
  SQLite::Statement delete_chunk{
      conn, "DELETE FROM transfer_chunks WHERE transfer_id=?1 AND file_idx=?2 AND chunk=?3"};
  SQLite::Statement delete_transfer_chunks{conn, "DELETE FROM transfer_chunks WHERE transfer_id=?1"};

  // Replacing deletes the old row and inserts a new one, so a session started again under the same
  // key does not keep its earlier end time or reason.
  SQLite::Statement start_session{
      conn, "INSERT OR REPLACE INTO transfer_sessions(id,transfer_id,started_at,relay) VALUES(?1,?2,?3,?4)"};
  SQLite::Statement end_session{conn, "UPDATE transfer_sessions SET ended_at=?2,end_reason=?3 WHERE id=?1"};

  // 'all' switches a filter off. With status 'failed', failed rows match by equality and cancelled
  // ones by the last branch, while 'cancelled' finds only cancelled rows. EXISTS tests the file
  // paths without joining, so a transfer with ten matching files still appears once.
  SQLite::Statement search_history{
      conn,
      std::string("SELECT " KOVALIN_TRANSFER_COLUMNS " FROM transfers WHERE hidden=0 AND status IN") +
          kFinished +
          " AND (?1='all' OR direction=?1)"
          " AND (?2='all' OR status=?2 OR (?2='failed' AND status='cancelled'))"
          " AND (name LIKE ?3 ESCAPE '\\' OR peer_name LIKE ?3 ESCAPE '\\' OR EXISTS(SELECT 1 FROM "
          "transfer_files f WHERE f.transfer_id=transfers.id AND f.path LIKE ?3 ESCAPE '\\'))"
          " ORDER BY COALESCE(completed_at,created_at) DESC LIMIT 5000"};
  // No id (NULL) hides every finished transfer; an id hides that one only.
  SQLite::Statement hide_finished{
      conn, std::string("UPDATE transfers SET hidden=1 WHERE status IN") + kFinished +
                " AND (?1 IS NULL OR id=?1)"};
  // Keeps a hidden received transfer while it has a done file that is not hidden, because the
  // received-files query joins to that row. Once its last such file is hidden, the next run of
  // this statement deletes it.
  SQLite::Statement purge_hidden{
      conn,
      "DELETE FROM transfers WHERE hidden=1 AND NOT (direction='receive' AND EXISTS(SELECT 1 FROM "
      "transfer_files f WHERE f.transfer_id=transfers.id AND f.status='done' AND f.hidden=0))"};

  // The connection is moved in before any statement is compiled. Each statement names tables and
  // columns, so the schema must already be migrated at this point.
  Impl(SQLite::Database&& c, std::shared_ptr<const Clock> k) : conn(std::move(c)), clock(std::move(k)) {}

  std::int64_t now() const { return clock->wall_millis(); }
  // Transaction can be neither copied nor moved; returning it works because C++17 builds the
  // temporary directly in the caller's variable.
  Transaction transaction() { return Transaction(begin, commit, rollback); }
};

// ---------------------------------------------------------------- opening

namespace {

// Brings the file from `version` to the current schema, one transaction
// per migration; a failure leaves the last committed version in place.
void migrate(SQLite::Database& conn, std::int64_t version) {
  // A version outside the known range is left as it is. This also keeps the index into kMigrations
  // within 0 to kCurrentVersion - 1.
  if (version < 0 || version >= schema::kCurrentVersion) return;
  // Compiled locally because the shared statements of `Db::Impl` do not exist until the migration
  // is over.
  SQLite::Statement begin(conn, "BEGIN DEFERRED");
  SQLite::Statement commit(conn, "COMMIT");
  SQLite::Statement rollback(conn, "ROLLBACK");
  for (auto v = version; v < schema::kCurrentVersion; ++v) {
    Transaction tx(begin, commit, rollback);
    // Entry v leads from version v to v + 1: a new file runs entry 0 and is marked 1, then entry 1
    // and is marked 2. The migration text must not contain its own BEGIN or COMMIT, since it runs
    // inside this transaction.
    conn.exec(std::string(schema::kMigrations[static_cast<std::size_t>(v)]));
    // user_version lives in the database file and takes part in the transaction, so the number and
    // the schema change are committed together or not at all.
    conn.exec("PRAGMA user_version=" + std::to_string(v + 1));
    tx.commit();
  }
}

}  // namespace

Result<Db> Db::open(const std::filesystem::path& file, std::shared_ptr<const Clock> clock) {
  if (!clock) clock = system_clock();
  std::string name = file.string();
  // A name with a NUL inside would be cut short where it is passed on as a C string, and another
  // file would be opened.
  if (name.empty() || name.find('\0') != std::string::npos) {
    return fail(open_error(file, "not a usable file name"));
  }
  // This SQLite is built to read names that begin with "file:" as URIs
  // even without the URI flag; an absolute path never begins that way.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return fail(open_error(file, ec.message()));

  try {
    // NOMUTEX turns off SQLite's own locking of the connection, so callers must keep to one thread
    // at a time. The 5000 is the busy timeout in milliseconds.
    SQLite::Database conn(absolute.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                          5000);
    // Look before writing anything: a damaged file fails here, and a file of
    // another program (tables but no schema version of ours) is refused
    // before the journal mode or a migration would change it.
    std::int64_t objects = 0;
    {
      // The inner scope matters: a statement still standing on a row holds a read transaction, and
      // SQLite cannot switch to WAL while one is open.
      SQLite::Statement probe(conn, "SELECT count(*) FROM sqlite_schema");
      probe.executeStep();
      objects = probe.getColumn(0).getInt64();
    }
    std::int64_t version = 0;
    {
      SQLite::Statement uv(conn, "PRAGMA user_version");
      uv.executeStep();
      version = uv.getColumn(0).getInt64();
    }
    // A new or empty file has version 0 and no objects, so it passes here and gets every
    // migration.
    if (version == 0 && objects > 0) {
      return fail(open_error(absolute, "not a KOVALIN database (it holds tables but no schema version); "
                                       "left unchanged"));
    }
    // Other programs set a schema version of their own too: a versioned file
    // without our tables is refused before the journal mode would change it.
    if (version != 0) {
      std::string missing;
      SQLite::Statement has(conn, "SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1");
      // Runs before the migrations, so a file at version 1 must already hold every table in
      // kTables. Adding a table there that only a later migration creates would make older files
      // be refused.
      for (const char* table : schema::kTables) {
        has.reset();
        has.bind(1, table);
        if (!has.executeStep()) missing += missing.empty() ? table : std::string(", ") + table;
      }
      if (!missing.empty()) {
        return fail(open_error(absolute, "not a KOVALIN database (no table " + missing + "); left unchanged"));
      }
    }
    conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
    migrate(conn, version);
    // Compiling the statements also tests the schema: in a file of a newer version, a missing
    // column throws here and becomes an open error.
    return Db(std::make_unique<Impl>(std::move(conn), std::move(clock)));
  } catch (const std::exception& e) {
    return fail(open_error(absolute, e.what()));
  }
}

Db::Db(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Impl to destroy
// it. A move hands over only the pointer, so the connection and its statements stay put; a
// moved-from Db holds none and must not be used for operations.
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

// ---------------------------------------------------------------- settings

Result<std::optional<std::string>> Db::get_setting(std::string_view key) {
  return guarded([&]() -> Result<std::optional<std::string>> {
    Use q(impl_->get_setting);
    q.text(1, key);
    // A missing key is a success with an empty optional, distinct from an error. A stored value
    // that is not text is an error.
    if (!q.step()) return std::optional<std::string>();
    return std::optional<std::string>(Row(*q).text(0));
  });
}

Status Db::put_setting(std::string_view key, std::string_view value) {
  return guarded([&]() -> Status {
    Use q(impl_->put_setting);
    q.text(1, key).text(2, value).run();
    return {};
  });
}

// ---------------------------------------------------------------- devices

Status Db::touch_device(std::string_view device_id) {
  return guarded([&]() -> Status {
    Use q(impl_->touch_device);
    q.text(1, device_id).i64(2, impl_->now()).run();
    return {};
  });
}

Status Db::upsert_trusted_device(const PairedPeer& peer, std::string_view verified) {
  return guarded([&]() -> Status {
    // Declared before any `Use`, so on a failure the statements are reset first and the rollback
    // runs last. Both rows must be stored together, since the trusted list needs a match in each
    // table.
    auto tx = impl_->transaction();
    {
      Use q(impl_->upsert_device);
      q.text(1, peer.device_id).text(2, peer.name).text(3, peer.type).text(4, peer.os).i64(5, impl_->now()).run();
    }
    {
      Use q(impl_->upsert_trust);
      // The 1 turns auto-receive on for a first pairing only.
      q.text(1, peer.device_id).text(2, peer.public_key).i64(3, impl_->now()).i64(4, 1).text(5, verified).run();
    }
    tx.commit();
    return {};
  });
}

Result<std::vector<TrustedDevice>> Db::trusted_devices() {
  return guarded([&]() -> Result<std::vector<TrustedDevice>> {
    Use q(impl_->trusted_devices);
    std::vector<TrustedDevice> out;
    while (q.step()) {
      Row r(*q);
      // The fields are filled by position in the order of the SELECT. One unreadable column fails
      // the whole list rather than dropping that device.
      out.push_back(TrustedDevice{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.i64(5), r.flag(6),
                                  r.text(7)});
    }
    return out;
  });
}

Status Db::set_auto_receive(std::string_view device_id, bool on) {
  return guarded([&]() -> Status {
    Use q(impl_->set_auto_receive);
    q.text(1, device_id).flag(2, on).run();
    return {};
  });
}

Status Db::set_alias(std::string_view device_id, std::optional<std::string_view> alias) {
  return guarded([&]() -> Status {
    Use q(impl_->set_alias);
    q.text(1, device_id).opt_text(2, alias).run();
    return {};
  });
}

Status Db::forget_trusted_device(std::string_view device_id) {
  return guarded([&]() -> Status {
    Use q(impl_->forget_trust);
    q.text(1, device_id).run();
    return {};
  });
}

// ---------------------------------------------------------------- transfers

Status Db::insert_transfer(const TransferRow& row, std::span<const TransferFile> files) {
  return guarded([&]() -> Status {
    const auto& t = row.record;
    auto tx = impl_->transaction();
    {
      // A failure here or in any file row below undoes everything, so no transfer is left with
      // only part of its files.
      Use q(impl_->insert_transfer);
      q.text(1, t.id).text(2, t.direction).text(3, t.peer_id).text(4, t.peer_name).text(5, t.name);
      q.text(6, t.kind).text(7, t.mime).u64(8, t.total_size).i64(9, t.file_count).i64(10, t.chunk_size);
      q.u64(11, t.chunk_count).text(12, name(t.status)).text(13, t.verification).i64(14, t.created_at);
      q.opt_text(15, t.path).text(16, row.manifest_hash).text(17, row.dest_dir).text(18, row.conflict);
      q.opt_i64(19, t.scheduled_at).run();
    }
    for (const auto& f : files) {
      // Every round borrows the same compiled statement again; the previous `Use` has already
      // reset it at the end of its round.
      Use q(impl_->insert_file);
      q.text(1, t.id).i64(2, f.idx).text(3, f.path).u64(4, f.size).i64(5, f.mtime).opt_text(6, f.mime);
      q.flag(7, f.is_dir).text(8, f.local).text(9, f.status).run();
    }
    tx.commit();
    return {};
  });
}

Status Db::update_transfer(const TransferRecord& t, bool user_paused) {
  return guarded([&]() -> Status {
    // Overwrites every listed column, and an absent optional becomes NULL. Callers must pass the
    // full current record, not just the changed fields.
    Use q(impl_->update_transfer);
    q.text(1, t.id).text(2, name(t.status)).text(3, t.verification).opt_text(4, t.error).flag(5, t.relay);
    q.opt_i64(6, t.started_at).opt_i64(7, t.completed_at).real(8, t.avg_speed).opt_text(9, t.path);
    q.u64(10, t.done_bytes).i64(11, t.done_files).flag(12, user_paused).opt_i64(13, t.scheduled_at).run();
    return {};
  });
}

Result<std::optional<TransferRow>> Db::get_transfer(std::string_view id) {
  return guarded([&]() -> Result<std::optional<TransferRow>> {
    Use q(impl_->get_transfer);
    q.text(1, id);
    if (!q.step()) return std::optional<TransferRow>();
    return std::optional<TransferRow>(read_transfer(*q));
  });
}

Result<std::vector<TransferRow>> Db::unfinished_transfers() {
  return guarded([&]() -> Result<std::vector<TransferRow>> {
    Use q(impl_->unfinished_transfers);
    std::vector<TransferRow> out;
    while (q.step()) out.push_back(read_transfer(*q));
    return out;
  });
}

// ---------------------------------------------------------------- files

Result<std::vector<TransferFile>> Db::transfer_files(std::string_view transfer_id) {
  return guarded([&]() -> Result<std::vector<TransferFile>> {
    Use q(impl_->transfer_files);
    q.text(1, transfer_id);
    std::vector<TransferFile> out;
    while (q.step()) {
      Row r(*q);
      out.push_back(TransferFile{r.u32(0), r.text(1), r.u64(2), r.i64(3), r.opt_text(4), r.flag(5), r.text(6),
                                 r.text(7), r.opt_text(8)});
    }
    return out;
  });
}

Status Db::mark_file_done(std::string_view transfer_id, std::uint32_t idx, std::string_view status,
                          std::optional<std::string_view> final_path) {
  return guarded([&]() -> Status {
    // Status and chunk rows change together, so a stop between the two steps cannot leave a
    // finished file with leftover chunk rows, or an unfinished one without the digests it had.
    auto tx = impl_->transaction();
    {
      Use q(impl_->mark_file);
      q.text(1, transfer_id).i64(2, idx).text(3, status).opt_text(4, final_path).i64(5, impl_->now()).run();
    }
    {
      Use q(impl_->delete_file_chunks);
      q.text(1, transfer_id).i64(2, idx).run();
    }
    tx.commit();
    return {};
  });
}

Result<std::vector<ReceivedFile>> Db::received_files() {
  return guarded([&]() -> Result<std::vector<ReceivedFile>> {
    Use q(impl_->received_files);
    std::vector<ReceivedFile> out;
    while (q.step()) {
      Row r(*q);
      ReceivedFile f;
      f.transferId = r.text(0);
      auto idx = r.u32(1);
      // Builds the key that parse_file_key takes apart, for example "t1:3", so this id can be
      // passed to `final_path` and `rename_or_hide_file`.
      f.id = f.transferId + ":" + std::to_string(idx);
      f.path = r.text(2);
      f.name = last_component(f.path);
      f.size = r.u64(3);
      f.mime = r.opt_text(4).value_or("");
      // Read strictly, so a done file without a done time would fail the whole list.
      // `mark_file_done` writes the status and the time in one statement.
      f.receivedAt = r.i64(5);
      f.peerName = r.text(6);
      out.push_back(std::move(f));
    }
    return out;
  });
}

Result<std::optional<std::string>> Db::final_path(std::string_view file_key) {
  // Three outcomes: an error for a bad index, an empty optional for a key without a colon, or a
  // parsed key. Only the last one reaches the database.
  auto key = parse_file_key(file_key);
  if (!key) return fail(key.error());
  if (!*key) return std::optional<std::string>();
  return guarded([&]() -> Result<std::optional<std::string>> {
    Use q(impl_->final_path);
    q.text(1, (*key)->transfer_id).i64(2, (*key)->idx);
    if (!q.step()) return std::optional<std::string>();
    // A finished file whose stored path is NULL gives the same empty answer as an unknown file.
    return Row(*q).opt_text(0);
  });
}

Status Db::rename_or_hide_file(std::string_view file_key, std::optional<std::string_view> new_path) {
  auto key = parse_file_key(file_key);
  if (!key) return fail(key.error());
  if (!*key) return {};
  return guarded([&]() -> Status {
    Use q(impl_->rename_or_hide);
    q.text(1, (*key)->transfer_id).i64(2, (*key)->idx).opt_text(3, new_path).run();
    return {};
  });
}

// ---------------------------------------------------------------- chunks

Status Db::put_chunk(std::string_view transfer_id, std::uint32_t file_idx, std::uint32_t chunk,
                     const ChunkHash& hash) {
  return guarded([&]() -> Status {
    Use q(impl_->put_chunk);
    q.text(1, transfer_id).i64(2, file_idx).i64(3, chunk).blob(4, hash.data(), static_cast<int>(hash.size())).run();
    return {};
  });
}

Result<std::vector<ChunkDigest>> Db::file_chunks(std::string_view transfer_id, std::uint32_t file_idx) {
  return guarded([&]() -> Result<std::vector<ChunkDigest>> {
    Use q(impl_->file_chunks);
    q.text(1, transfer_id).i64(2, file_idx);
    std::vector<ChunkDigest> out;
    while (q.step()) {
      Row r(*q);
      // A bad chunk number fails the whole read, while a bad digest below only drops its own row.
      auto chunk = r.u32(0);
      // A digest of another length cannot vouch for the chunk: the chunk is
      // simply not counted as present.
      auto c = q->getColumn(1);
      if (c.getType() != SQLite::BLOB || c.getBytes() != static_cast<int>(sizeof(ChunkHash))) continue;
      ChunkDigest d{chunk, {}};
      // The length check above guarantees that the blob fills the array exactly.
      std::memcpy(d.hash.data(), c.getBlob(), d.hash.size());
      out.push_back(d);
    }
    return out;
  });
}

Status Db::delete_chunks(std::string_view transfer_id, std::uint32_t file_idx, std::span<const std::uint32_t> chunks) {
  return guarded([&]() -> Status {
    // One transaction gives one commit for the whole batch instead of one per chunk. Numbers
    // without a row delete nothing, and an empty list simply commits.
    auto tx = impl_->transaction();
    for (auto chunk : chunks) {
      Use q(impl_->delete_chunk);
      q.text(1, transfer_id).i64(2, file_idx).i64(3, chunk).run();
    }
    tx.commit();
    return {};
  });
}

Status Db::delete_transfer_chunks(std::string_view transfer_id) {
  return guarded([&]() -> Status {
    Use q(impl_->delete_transfer_chunks);
    q.text(1, transfer_id).run();
    return {};
  });
}

// ---------------------------------------------------------------- sessions

Status Db::start_session(std::string_view session_id, std::string_view transfer_id, bool relay) {
  return guarded([&]() -> Status {
    Use q(impl_->start_session);
    q.text(1, session_key(session_id, transfer_id)).text(2, transfer_id).i64(3, impl_->now()).flag(4, relay).run();
    return {};
  });
}

Status Db::end_session(std::string_view session_id, std::string_view transfer_id, std::string_view reason) {
  return guarded([&]() -> Status {
    // If no session was started under this key, nothing is updated and the call still succeeds.
    Use q(impl_->end_session);
    q.text(1, session_key(session_id, transfer_id)).i64(2, impl_->now()).text(3, reason).run();
    return {};
  });
}

// ---------------------------------------------------------------- history

Result<std::vector<TransferRow>> Db::search_history(std::string_view search, std::string_view direction,
                                                    std::string_view status) {
  return guarded([&]() -> Result<std::vector<TransferRow>> {
    Use q(impl_->search_history);
    // Direction and status are compared as given, so a word that is neither "all" nor a stored
    // value simply finds nothing, and so does the status of an unfinished transfer.
    q.text(1, direction).text(2, status).text(3, like_pattern(search));
    std::vector<TransferRow> out;
    while (q.step()) out.push_back(read_transfer(*q));
    return out;
  });
}

Status Db::hide_finished_transfers(std::optional<std::string_view> id) {
  // An empty id is a caller's mistake, never "everything".
  if (id && id->empty()) return fail(Errc::not_found);
  return guarded([&]() -> Status {
    auto tx = impl_->transaction();
    {
      Use q(impl_->hide_finished);
      // No id is bound as NULL, which the statement reads as every finished transfer. An
      // unfinished or unknown id changes nothing and is not an error.
      q.opt_text(1, id).run();
    }
    // Must follow the hiding, since it deletes only rows already hidden. Clearing a sent transfer
    // and a received one with a listed file deletes the first and keeps the second. Even with an
    // id given, it also removes other hidden transfers that no longer have listed files.
    Use(impl_->purge_hidden).run();
    tx.commit();
    return {};
  });
}

}  // namespace kovalin::db
