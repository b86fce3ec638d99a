/*
 * Checks the database file itself: its tables and indexes, upgrading from an older schema version,
 * and which files are refused on opening. The first db() call opens the file, so tests that need a
 * prepared file write it with a direct SQLite connection beforehand and close that connection.
 * Tests that expect opening to fail call Db::open themselves to get at the error. Results are then
 * read through separate connections or as raw bytes, independently of the code under test.
 */
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "db/schema.hpp"
#include "db_fixture.hpp"

namespace kovalin::db::testing {
namespace {

// One row of SQLite's table_info. The default is kept as SQL text, so an empty-string default
// appears as two single quotes, while no default at all is an empty optional. pk is the column's
// position within the primary key counted from 1, or 0 outside it.
struct Column {
  std::string name, type;
  bool not_null;
  std::optional<std::string> dflt;
  int pk;
  bool operator==(const Column&) const = default;
};

// Lets GoogleTest print readable columns when a comparison fails. It has to stay in the namespace
// of Column to be found.
std::ostream& operator<<(std::ostream& os, const Column& c) {
  return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "") << " DEFAULT "
            << c.dflt.value_or("<none>") << " pk" << c.pk;
}

using Cols = std::vector<Column>;
const std::nullopt_t none = std::nullopt;

// Columns come back in declaration order, so comparing the lists also checks their order. The name
// notnull is quoted because it is an SQLite keyword. A table that does not exist gives an empty
// list, not an error.
Cols columns(SQLite::Database& c, const std::string& table) {
  SQLite::Statement s(c, "SELECT name,type,\"notnull\",dflt_value,pk FROM pragma_table_info(?1) ORDER BY cid");
  s.bind(1, table);
  Cols out;
  while (s.executeStep()) {
    std::optional<std::string> dflt;
    // Without the NULL check, a missing default would turn into an empty string and no longer be
    // told apart from a stored text.
    if (!s.isColumnNull(3)) dflt = s.getColumn(3).getString();
    out.push_back({s.getColumn(0).getString(), s.getColumn(1).getString(), s.getColumn(2).getInt() != 0, dflt,
                   s.getColumn(4).getInt()});
  }
  return out;
}

// Turns each result row into one string with its columns joined by "|", so whole query results can
// be compared with short literals. Row order is that of the query.
std::vector<std::string> strings(SQLite::Database& c, const std::string& sql) {
  SQLite::Statement s(c, sql);
  std::vector<std::string> out;
  while (s.executeStep()) {
    std::string row;
    for (int i = 0; i < s.getColumnCount(); ++i) {
      if (i) row += '|';
      row += s.getColumn(i).getString();
    }
    out.push_back(row);
  }
  return out;
}

// Reads in binary mode for an exact comparison. A file that cannot be opened gives an empty
// string.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Schema = DbTest;

TEST_F(Schema, FreshFileHasExactlyTheTablesColumnsAndIndexes) {
  db();
  ASSERT_TRUE(std::filesystem::exists(file()));
  auto c = raw();

  // A new file ends at the newest version, the same one that an upgraded version 1 file reaches.
  EXPECT_EQ(raw_int("PRAGMA user_version"), 2);
  // WAL mode is recorded in the database file, which is why this separate connection sees it too.
  EXPECT_EQ(strings(c, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});

  // Table name | without rowid, in creation order.
  EXPECT_EQ(strings(c,
                    "SELECT l.name, l.wr FROM sqlite_schema s JOIN pragma_table_list l ON l.name=s.name "
                    "WHERE s.type='table' AND l.schema='main' ORDER BY s.rowid"),
            (std::vector<std::string>{"settings|1", "devices|0", "trusted_devices|0", "transfers|0",
                                      "transfer_files|1", "transfer_chunks|1", "transfer_sessions|0"}));

  struct Case {
    std::string table;
    Cols cols;
  };
  // Columns are listed in table order; scheduled_at stands last because migration 2 appends it to
  // transfers. The TEXT primary keys of ordinary rowid tables show not_null as false, since SQLite
  // does not imply NOT NULL there.
  const std::vector<Case> cases = {
      // WITHOUT ROWID makes primary key columns NOT NULL.
      {"settings", {{"key", "TEXT", true, none, 1}, {"value", "TEXT", true, none, 0}}},
      {"devices",
       {{"id", "TEXT", false, none, 1},
        {"name", "TEXT", true, none, 0},
        {"type", "TEXT", true, none, 0},
        {"os", "TEXT", true, none, 0},
        {"last_seen", "INTEGER", true, none, 0}}},
      {"trusted_devices",
       {{"device_id", "TEXT", false, none, 1},
        {"public_key", "TEXT", true, none, 0},
        {"paired_at", "INTEGER", true, none, 0},
        {"auto_receive", "INTEGER", true, "1", 0},
        {"verified", "TEXT", true, none, 0},
        {"alias", "TEXT", false, none, 0}}},
      {"transfers",
       {{"id", "TEXT", false, none, 1},
        {"direction", "TEXT", true, none, 0},
        {"peer_id", "TEXT", true, none, 0},
        {"peer_name", "TEXT", true, none, 0},
        {"name", "TEXT", true, none, 0},
        {"kind", "TEXT", true, none, 0},
        {"mime", "TEXT", true, "''", 0},
        {"total_size", "INTEGER", true, none, 0},
        {"file_count", "INTEGER", true, none, 0},
        {"chunk_size", "INTEGER", true, none, 0},
        {"chunk_count", "INTEGER", true, none, 0},
        {"status", "TEXT", true, none, 0},
        {"verification", "TEXT", true, "'none'", 0},
        {"error", "TEXT", false, none, 0},
        {"relay", "INTEGER", true, "0", 0},
        {"created_at", "INTEGER", true, none, 0},
        {"started_at", "INTEGER", false, none, 0},
        {"completed_at", "INTEGER", false, none, 0},
        {"avg_speed", "REAL", true, "0", 0},
        {"done_bytes", "INTEGER", true, "0", 0},
        {"done_files", "INTEGER", true, "0", 0},
        {"path", "TEXT", false, none, 0},
        {"manifest_hash", "TEXT", true, "''", 0},
        {"dest_dir", "TEXT", true, "''", 0},
        {"conflict", "TEXT", true, "'rename'", 0},
        {"user_paused", "INTEGER", true, "0", 0},
        {"hidden", "INTEGER", true, "0", 0},
        {"scheduled_at", "INTEGER", false, none, 0}}},
      {"transfer_files",
       {{"transfer_id", "TEXT", true, none, 1},
        {"idx", "INTEGER", true, none, 2},
        {"path", "TEXT", true, none, 0},
        {"size", "INTEGER", true, none, 0},
        {"mtime", "INTEGER", true, none, 0},
        {"mime", "TEXT", false, none, 0},
        {"is_dir", "INTEGER", true, "0", 0},
        {"local", "TEXT", true, none, 0},
        {"status", "TEXT", true, "'pending'", 0},
        {"final_path", "TEXT", false, none, 0},
        {"done_at", "INTEGER", false, none, 0},
        {"hidden", "INTEGER", true, "0", 0}}},
      {"transfer_chunks",
       {{"transfer_id", "TEXT", true, none, 1},
        {"file_idx", "INTEGER", true, none, 2},
        {"chunk", "INTEGER", true, none, 3},
        {"hash", "BLOB", true, none, 0}}},
      {"transfer_sessions",
       {{"id", "TEXT", false, none, 1},
        {"transfer_id", "TEXT", true, none, 0},
        {"started_at", "INTEGER", true, none, 0},
        {"ended_at", "INTEGER", false, none, 0},
        {"relay", "INTEGER", true, "0", 0},
        {"end_reason", "TEXT", false, none, 0}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.table);
    EXPECT_EQ(columns(c, k.table), k.cols);
  }

  // Foreign keys: child table | column | parent | parent column | on delete.
  EXPECT_EQ(strings(c,
                    "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete FROM sqlite_schema m, "
                    "pragma_foreign_key_list(m.name) f WHERE m.type='table' ORDER BY m.rowid"),
            (std::vector<std::string>{"trusted_devices|device_id|devices|id|CASCADE",
                                      "transfer_files|transfer_id|transfers|id|CASCADE",
                                      "transfer_chunks|transfer_id|transfers|id|CASCADE",
                                      "transfer_sessions|transfer_id|transfers|id|CASCADE"}));

  // Named indexes: name | table | columns | partial, and the partial one's condition.
  EXPECT_EQ(strings(c,
                    "SELECT s.name, s.tbl_name, (SELECT group_concat(name) FROM pragma_index_info(s.name)), "
                    "l.partial FROM sqlite_schema s JOIN pragma_index_list(s.tbl_name) l ON l.name=s.name "
                    "WHERE s.type='index' AND s.sql IS NOT NULL ORDER BY s.rowid"),
            (std::vector<std::string>{"transfers_by_time|transfers|created_at|0",
                                      "files_by_time|transfer_files|done_at|1"}));
  // The index list says only that the index is partial. Its condition is found in the stored
  // CREATE statement, which is compared word for word.
  EXPECT_EQ(strings(c, "SELECT sql FROM sqlite_schema WHERE name='files_by_time'"),
            std::vector<std::string>{"CREATE INDEX files_by_time ON transfer_files(done_at) WHERE status = 'done'"});
}

TEST_F(Schema, ChecksRefuseUnknownDirectionAndStatus) {
  db();
  auto c = raw();
  const std::string insert =
      "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,chunk_size,"
      "chunk_count,status,created_at) VALUES('x',?1,'p','P','n','file',1,1,1,1,?2,0)";
  struct Case {
    const char* name;
    const char* direction;
    const char* status;
    bool ok;
  };
  // The comparison in the constraint is case-sensitive, so "Pending" is refused. "done" is a
  // status of files, not of transfers.
  for (const auto& k : {Case{"both known", "send", "completed", true},
                        Case{"unknown direction", "upload", "pending", false},
                        Case{"status in other case", "receive", "Pending", false},
                        Case{"unknown status", "receive", "done", false}}) {
    SCOPED_TRACE(k.name);
    SQLite::Statement s(c, insert);
    s.bind(1, k.direction);
    s.bind(2, k.status);
    if (k.ok) {
      EXPECT_EQ(s.exec(), 1);
      // All cases insert the same id. If this row stayed, the later inserts would fail on the
      // primary key and the test would pass even without the CHECK constraints.
      c.exec("DELETE FROM transfers");
    } else {
      EXPECT_THROW(s.exec(), SQLite::Exception);
    }
  }
}

TEST_F(Schema, VersionOneFileMigratesWithItsRowsIntact) {
  {
    // The enclosing block closes this connection before db() opens the same file.
    SQLite::Database c(file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    c.exec(std::string(schema::kMigration1));
    // Marks the file as being at version 1, so that opening it runs only the second migration.
    c.exec("PRAGMA user_version=1");
    c.exec("INSERT INTO settings VALUES('settings','{\"language\":\"en\"}')");
    c.exec("INSERT INTO devices VALUES('d1','Phone','mobile','Android',5)");
    // auto_receive is left out and takes its column default 1, which is why the device is expected
    // below with auto-receive on.
    c.exec("INSERT INTO trusted_devices(device_id,public_key,paired_at,verified,alias) VALUES('d1','KEY',6,'sas','Mine')");
    c.exec(
        "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,chunk_size,"
        "chunk_count,status,created_at,error,relay) VALUES('t1','receive','d1','Phone','a.txt','file',10,1,"
        "65536,1,'interrupted',7,'connection-lost',1)");
    c.exec("INSERT INTO transfer_files(transfer_id,idx,path,size,mtime,local) VALUES('t1',0,'a.txt',10,8,'a.txt')");
  }
  ASSERT_EQ(raw_int("PRAGMA user_version"), 1);

  EXPECT_EQ(db().get_setting("settings").value(), "{\"language\":\"en\"}");
  auto devices = db().trusted_devices().value();
  ASSERT_EQ(devices.size(), 1u);
  // The alias "Mine" replaces the stored name "Phone", and the time is last_seen 5 from devices,
  // not paired_at 6.
  EXPECT_EQ(devices[0], (TrustedDevice{"d1", "KEY", "Mine", "mobile", "Android", 5, true, "sas"}));
  auto t = db().get_transfer("t1").value();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->record.status, TransferStatus::Interrupted);
  EXPECT_EQ(t->record.error, "connection-lost");
  EXPECT_TRUE(t->record.relay);
  // The column was added by the migration, so rows from before it have no value there.
  EXPECT_EQ(t->record.scheduled_at, std::nullopt);
  EXPECT_EQ(db().transfer_files("t1").value().size(), 1u);

  EXPECT_EQ(raw_int("PRAGMA user_version"), 2);
  EXPECT_EQ(raw_int("SELECT count(*) FROM pragma_table_info('transfers') WHERE name='scheduled_at'"), 1);
}

TEST_F(Schema, FailedMigrationRollsBackAndKeepsTheLastVersion) {
  {
    SQLite::Database c(file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    c.exec(std::string(schema::kMigration1));
    // Migration 2 cannot add a column that is already there.
    c.exec("ALTER TABLE transfers ADD COLUMN scheduled_at TEXT");
    c.exec("PRAGMA user_version=1");
  }
  // Opens directly instead of through db(), because the returned error is what is being checked.
  auto opened = Db::open(file(), clock_);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("duplicate column name"), std::string::npos) << opened.error().text();
  // The version must not move past a migration that failed; otherwise the next opening would skip
  // it.
  EXPECT_EQ(raw_int("PRAGMA user_version"), 1);
  // The one column counted here is the one planted above.
  EXPECT_EQ(raw_int("SELECT count(*) FROM pragma_table_info('transfers') WHERE name='scheduled_at'"), 1);
}

TEST_F(Schema, KnownAndUnknownLaterVersionsAreLeftAlone) {
  for (std::int64_t version : {2, 3, -1}) {
    SCOPED_TRACE(version);
    // Each pass starts from a new file, so the version set in the previous pass cannot carry over.
    remove_file();
    db();
    // The version is read when the file is opened, so the Db is closed before the change and
    // opened again by the next db() call.
    close();
    raw().exec("PRAGMA user_version=" + std::to_string(version));
    // strings() takes a non-const reference, which a temporary returned by raw() cannot bind to.
    // Dereferencing the pointer gives it an object that lives until the end of this statement.
    auto before = strings(*std::make_unique<SQLite::Database>(raw()), "SELECT type,name,sql FROM sqlite_schema");
    // Opening has to succeed and leave the database writable even for a version the program does
    // not know.
    ASSERT_TRUE(db().put_setting("k", "v"));
    close();
    auto c = raw();
    // Identical names and SQL text show that no migration ran, even for -1, which is below every
    // known version.
    EXPECT_EQ(strings(c, "SELECT type,name,sql FROM sqlite_schema"), before);
    EXPECT_EQ(raw_int("PRAGMA user_version"), version);
  }
}

TEST_F(Schema, DamagedOrForeignFileIsRefusedAndLeftUntouched) {
  std::string valid;
  {
    TempDir other;
    {
      // The inner block closes this Db first, as leaving WAL mode below requires that no other
      // connection is open.
      auto made = Db::open(other.path() / "kovalin.db", clock_);
      ASSERT_TRUE(made);
      ASSERT_TRUE(made->put_setting("settings", std::string(5000, 'x')));
    }
    SQLite::Database c((other.path() / "kovalin.db").string(), SQLite::OPEN_READWRITE);
    // Moves everything from the write-ahead log into the main file. Together with the change of
    // journal mode, this makes the main file complete on its own, so that its bytes can be copied.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    c.exec("PRAGMA journal_mode=DELETE");
    valid = read_bytes(other.path() / "kovalin.db");
  }
  // Another program's database, without and with a schema version of its own.
  auto foreign_db = [](int user_version) {
    TempDir other;
    auto p = (other.path() / "notes.db").string();
    {
      SQLite::Database c(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      c.exec("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes(body) VALUES('keep me')");
      c.exec("PRAGMA user_version=" + std::to_string(user_version));
    }
    // Read only after the block above has closed the connection, so everything is on disk.
    return read_bytes(p);
  };
  std::string garbage(8192, '\0');
  // Gives the same bytes on every run, starting 11, 48, 85. As 37 is odd, all 256 byte values
  // occur before the pattern repeats.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 37 + 11) & 0xff);

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // An SQLite header is 100 bytes long, so the second case keeps a genuine header and follows it
  // with noise. The three foreign files show that neither version 0, nor a version that matches a
  // known one, nor a later one gets a file accepted when the expected tables are absent.
  const std::vector<Case> cases = {
      {"not a database at all", garbage, "file is not a database"},
      {"header of a database, pages cut off", valid.substr(0, 100) + garbage.substr(0, 4000), ""},
      {"another program's database", foreign_db(0), "not a KOVALIN database"},
      {"another program's versioned database", foreign_db(1), "not a KOVALIN database (no table settings, "},
      {"another program's database at a later version", foreign_db(9), "not a KOVALIN database"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir d;
    auto p = d.path() / "kovalin.db";
    {
      // The block closes the stream, so all bytes are written before the file is opened as a
      // database.
      std::ofstream out(p, std::ios::binary);
      out << k.bytes;
    }
    auto opened = Db::open(p, clock_);
    ASSERT_FALSE(opened);
    // The message has to name the file as well as the reason.
    EXPECT_NE(opened.error().text().find(p.string()), std::string::npos) << opened.error().text();
    EXPECT_NE(opened.error().text().find(k.message), std::string::npos) << opened.error().text();
    // Turning on WAL mode or running a migration would change the bytes of a foreign database, so
    // equality shows that the refusal comes before any write.
    EXPECT_EQ(read_bytes(p), k.bytes);
    EXPECT_FALSE(std::filesystem::exists(p.string() + "-wal"));
  }
}

// The data folder comes from the environment; a name that reads as an
// SQLite URI must not carry options into the open.
TEST_F(Schema, FolderNamedLikeAnUriIsAPlainFolder) {
  // The working directory belongs to the whole process. Restoring it in the destructor also covers
  // the early return of a failed ASSERT, so later tests are not affected.
  struct Cwd {
    std::filesystem::path old = std::filesystem::current_path();
    ~Cwd() { std::filesystem::current_path(old); }
  } restore;
  std::filesystem::current_path(dir_.path());
  // Kept relative on purpose: the path handed to open then begins with "file:", whereas an
  // absolute path would begin with a slash and never look like a URI.
  const std::filesystem::path folder = "file:data?immutable=1&x=";
  std::filesystem::create_directory(folder);
  {
    auto opened = Db::open(folder / "kovalin.db", clock_);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->put_setting("settings", "{}"));
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / folder / "kovalin.db"));
  // Read as a URI, the path would end at the question mark and the database would be a file called
  // "data".
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data"));
  // Reaching the same database by its absolute path proves that the setting was written inside the
  // oddly named folder.
  auto again = Db::open(dir_.path() / folder / "kovalin.db", clock_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_setting("settings").value(), "{}");
}

TEST_F(Schema, DeletingATransferRemovesItsFilesChunksAndSessions) {
  auto row = transfer("t1", "send", TransferStatus::Pending);
  std::vector<TransferFile> files = {file_row(0, "a"), file_row(1, "b")};
  ASSERT_TRUE(db().insert_transfer(row, files));
  // One chunk and one session, besides the two files, give every child table a row, so the zero
  // counts at the end mean something.
  ASSERT_TRUE(db().put_chunk("t1", 0, 0, ChunkHash{}));
  ASSERT_TRUE(db().start_session("s1", "t1", false));
  // Clearing affects finished transfers only, so the transfer has to leave the pending state
  // first. As it was sent, not received, its row is then deleted instead of just hidden.
  row.record.status = TransferStatus::Failed;
  ASSERT_TRUE(db().update_transfer(row.record, false));
  // SQLite enforces foreign keys per connection, so the deletion has to run through the Db's own
  // connection for its cascade to be tested.
  ASSERT_TRUE(db().hide_finished_transfers("t1"));
  for (const char* table : {"transfers", "transfer_files", "transfer_chunks", "transfer_sessions"}) {
    SCOPED_TRACE(table);
    // Counts the whole table without a filter, which works because t1 is the only transfer in this
    // database.
    EXPECT_EQ(raw_int(std::string("SELECT count(*) FROM ") + table), 0);
  }
}

}  // namespace
}  // namespace kovalin::db::testing
