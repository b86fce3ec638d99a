/*
 * Checks how transfers, their files, chunk digests and sessions are written to and read back from
 * the SQLite database behind db(). The tests write through db() and compare what it reads back,
 * while raw() runs plain SQL on the same database to plant odd rows, add failing triggers or look
 * at stored columns. The fixture's clock is advanced by hand, so stored times can be compared
 * exactly. A transfer has to be inserted before its files are marked or its chunks recorded, since
 * those rows hang on it. Operations report failure through their result, and many tests then check
 * that the stored state did not move.
 */
#include <cmath>
#include <functional>
#include <limits>

#include "db_fixture.hpp"

namespace kovalin::db::testing {
namespace {

using Transfers = DbTest;
using Files = DbTest;
using Chunks = DbTest;
using Sessions = DbTest;
using Transactions = DbTest;

// All 64 bits set: stored in SQLite's signed 64-bit integer this is -1, which makes it a good
// probe for sign handling.
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
// The largest value a 32-bit column may hold; one more, 4294967296, has to be refused on reading.
constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();

// Fills the hash with consecutive bytes from the seed, so digest(1) is 1, 2, 3 and so on. The cast
// wraps past 255. Two different seeds differ in every byte, so a mixed-up digest cannot compare
// equal.
ChunkHash digest(std::uint8_t seed) {
  ChunkHash h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(seed + i);
  return h;
}

// Keeps the order of the list, so comparing the result checks sorting as well as which chunks are
// present.
std::vector<std::uint32_t> chunk_indices(const std::vector<ChunkDigest>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& c : list) out.push_back(c.chunk);
  return out;
}

// The expected row is copied before the progress fields are set. If the insert wrote one of them,
// the row read back would differ from that copy.
TEST_F(Transfers, InsertStoresCreationColumnsOnlyAndReadsBackExactly) {
  auto row = transfer("t1", "receive");
  row.record.mime = "image/jpeg";
  row.record.path = "/home/u/Received/photos";
  row.record.scheduled_at = 1'700'000'123'456;
  row.record.verification = "sha256";
  row.conflict = "overwrite";
  // Values the insert must not write: they start at the column defaults.
  auto stored = row;
  row.record.error = "disk";
  row.record.relay = true;
  row.record.done_bytes = 77;
  row.record.done_files = 2;
  row.record.started_at = 5;
  row.record.completed_at = 6;
  row.record.avg_speed = 12.5;
  row.record.current_file = "live only";
  row.record.speed = 99;
  row.record.eta = 3;
  row.user_paused = true;
  // The files are handed over as index 0, 2, 1, so the order read back cannot come from the order
  // of insertion.
  std::vector<TransferFile> files = {file_row(0, "a.jpg"), file_row(2, "sub/c.jpg"), file_row(1, "b.jpg")};
  // Position 1 holds the file with index 2. It covers both a null MIME type and a set directory
  // flag.
  files[1].mime = std::nullopt;
  files[1].is_dir = true;
  ASSERT_TRUE(db().insert_transfer(row, files));

  auto got = db().get_transfer("t1").value();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, stored);
  auto read_files = db().transfer_files("t1").value();
  // Files come back sorted by index: positions 0, 2, 1 of the vector are indexes 0, 1, 2.
  EXPECT_EQ(read_files, (std::vector<TransferFile>{files[0], files[2], files[1]}));
  // An unknown id is a successful read with no row, not an error; its file list is likewise empty.
  EXPECT_EQ(db().get_transfer("nope").value(), std::nullopt);
  EXPECT_TRUE(db().transfer_files("nope").value().empty());
}

// Unsigned 64-bit values are stored as the signed integer with the same bits and converted back on
// reading, so values above the signed maximum must not be clamped or refused.
TEST_F(Transfers, UnsignedValuesSurviveBitForBit) {
  auto row = transfer("t1");
  row.record.total_size = kU64Max;
  // Only the top bit is set, which as a signed number is the smallest 64-bit integer.
  row.record.chunk_count = std::uint64_t{1} << 63;
  row.record.file_count = kU32Max;
  row.record.chunk_size = kU32Max;
  auto f = file_row(kU32Max, "big", kU64Max - 1);
  f.mtime = std::numeric_limits<std::int64_t>::min();
  ASSERT_TRUE(db().insert_transfer(row, std::vector{f}));
  // Progress is set through an update because the insert leaves these columns at their defaults.
  row.record.done_bytes = kU64Max - 2;
  row.record.done_files = kU32Max;
  ASSERT_TRUE(db().update_transfer(row.record, false));

  // Another tool sees SQLite's signed integers with the same bits.
  EXPECT_EQ(raw_int("SELECT total_size FROM transfers"), -1);
  EXPECT_EQ(raw_int("SELECT chunk_count FROM transfers"), std::numeric_limits<std::int64_t>::min());
  // The maximum is -1 as a signed value, so the maximum minus 2 is -3.
  EXPECT_EQ(raw_int("SELECT done_bytes FROM transfers"), -3);
  // A 32-bit maximum fits into a signed 64-bit integer, so it stays positive.
  EXPECT_EQ(raw_int("SELECT file_count FROM transfers"), 4294967295);

  auto got = db().get_transfer("t1").value().value();
  EXPECT_EQ(got.record.total_size, kU64Max);
  EXPECT_EQ(got.record.chunk_count, std::uint64_t{1} << 63);
  EXPECT_EQ(got.record.done_bytes, kU64Max - 2);
  EXPECT_EQ(got.record.done_files, kU32Max);
  EXPECT_EQ(db().transfer_files("t1").value(), std::vector{f});
}

// Each case breaks a different constraint at a different point of the insert. Whatever the call
// had already written must be gone afterwards.
TEST_F(Transfers, FailedInsertStoresNothing) {
  // This row and its file are the only ones that may exist after every case, hence the counts of 1
  // below.
  ASSERT_TRUE(db().insert_transfer(transfer("t1"), std::vector{file_row(0, "a")}));
  struct Case {
    const char* name;
    TransferRow row;
    std::vector<TransferFile> files;
    const char* error;
  };
  auto bad_direction = transfer("t2", "upload");
  const std::vector<Case> cases = {
      {"existing id", transfer("t1"), {file_row(0, "x"), file_row(1, "y")}, "UNIQUE constraint failed: transfers.id"},
      {"two files under one index", transfer("t2"), {file_row(0, "a"), file_row(0, "b")}, "UNIQUE constraint failed"},
      {"direction the table refuses", bad_direction, {file_row(0, "a")}, "CHECK constraint failed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = db().insert_transfer(k.row, k.files);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(k.error), std::string::npos) << r.error().text();
    // Both tables are counted because a transfer row could be left behind without its files, for
    // example when the second file of t2 is refused.
    EXPECT_EQ(raw_int("SELECT count(*) FROM transfers"), 1);
    EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_files"), 1);
    // The failed insert under the same id carried files x and y; t1 must still have its own file
    // a.
    EXPECT_EQ(db().transfer_files("t1").value().at(0).path, "a");
  }
}

// The update takes a whole record but writes just a part of it. Name, peer name, total size and
// creation time are changed here too and must be ignored.
TEST_F(Transfers, UpdateWritesTheMutableColumnsOnly) {
  auto row = transfer("t1");
  ASSERT_TRUE(db().insert_transfer(row, {}));

  auto r = row.record;
  r.name = "renamed";
  r.peer_name = "Other";
  r.total_size = 1;
  r.created_at = 42;
  r.status = TransferStatus::Interrupted;
  r.verification = "sha256";
  r.error = "connection-lost";
  r.relay = true;
  r.started_at = 2000;
  r.completed_at = 3000;
  r.avg_speed = 1234.5;
  r.path = "/tmp/x";
  r.done_bytes = 200;
  r.done_files = 2;
  r.scheduled_at = 4000;
  // The pause flag is a separate argument because it belongs to the row around the record, not to
  // the record.
  ASSERT_TRUE(db().update_transfer(r, true));
  auto got = db().get_transfer("t1").value().value();
  // Starts from the inserted row and copies over the mutable fields alone, so the comparison also
  // fails if an immutable column was overwritten.
  auto want = row;
  want.record.status = r.status;
  want.record.verification = r.verification;
  want.record.error = r.error;
  want.record.relay = true;
  want.record.started_at = r.started_at;
  want.record.completed_at = r.completed_at;
  want.record.avg_speed = r.avg_speed;
  want.record.path = r.path;
  want.record.done_bytes = r.done_bytes;
  want.record.done_files = r.done_files;
  want.record.scheduled_at = r.scheduled_at;
  want.user_paused = true;
  EXPECT_EQ(got, want);

  // Optional values can be cleared again; the pause flag is the argument's.
  r.error = std::nullopt;
  // An empty optional has to be written as NULL. Skipping it would leave the old completion time
  // in place.
  r.completed_at = std::nullopt;
  r.scheduled_at = std::nullopt;
  r.path = std::nullopt;
  ASSERT_TRUE(db().update_transfer(r, false));
  got = db().get_transfer("t1").value().value();
  EXPECT_EQ(got.record.error, std::nullopt);
  EXPECT_EQ(got.record.completed_at, std::nullopt);
  EXPECT_EQ(got.record.scheduled_at, std::nullopt);
  EXPECT_EQ(got.record.path, std::nullopt);
  EXPECT_FALSE(got.user_paused);

  // A speed that is not a number is stored as 0 rather than failing the
  // NOT NULL column and losing the whole status update.
  r.avg_speed = std::nan("");
  // Changed in the same call as the speed, to show that the rest of the update still arrives.
  // SQLite binds a NaN as NULL, which is why the speed needs replacing first.
  r.status = TransferStatus::Completed;
  ASSERT_TRUE(db().update_transfer(r, false));
  got = db().get_transfer("t1").value().value();
  EXPECT_EQ(got.record.status, TransferStatus::Completed);
  EXPECT_EQ(got.record.avg_speed, 0.0);

  // Updating an unknown id succeeds without touching a row, and it must not insert one either.
  r.id = "unknown";
  EXPECT_TRUE(db().update_transfer(r, false));
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfers"), 1);
}

// Completed, failed and cancelled transfers are left out; pending, paused, interrupted and
// transferring ones are listed by creation time.
TEST_F(Transfers, UnfinishedAreTheNotFinishedOnesOldestFirst) {
  // Created out of order so that the list order comes from created_at.
  const std::vector<std::pair<TransferStatus, std::int64_t>> rows = {
      {TransferStatus::Interrupted, 30}, {TransferStatus::Completed, 10}, {TransferStatus::Pending, 20},
      {TransferStatus::Failed, 5},       {TransferStatus::Paused, 40},    {TransferStatus::Cancelled, 1},
      {TransferStatus::Transferring, 15},
  };
  // The position becomes the id, so t0 is the interrupted transfer created at 30 and t6 the
  // transferring one created at 15.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto row = transfer("t" + std::to_string(i), "send", rows[i].first, rows[i].second);
    ASSERT_TRUE(db().insert_transfer(row, {}));
  }
  // A hidden unfinished transfer is still resumed.
  raw().exec("UPDATE transfers SET hidden=1 WHERE id='t2'");
  // The creation times are 15, 20, 30 and 40. The finished t1, t3 and t5 are older than all of
  // these, yet do not appear.
  EXPECT_EQ(ids(db().unfinished_transfers().value()), (std::vector<std::string>{"t6", "t2", "t0", "t4"}));
}

// What a stored transfer row that another tool or an older build left
// behind reads as. Each case changes one column of a valid row.
TEST_F(Transfers, StoredRowsAreReadStrictly) {
  struct Case {
    const char* name;
    // The part after SET in an UPDATE statement, applied to t1 alone.
    const char* update;
    std::function<void(const TransferRow&)> check;  // empty: the read fails
    const char* error = "";
  };
  // The 32-bit columns are range checked: 4294967295 reads, 4294967296 and -1 fail. That differs
  // from the 64-bit sizes, where -1 is a valid bit pattern. A value of the wrong storage class
  // fails with the column's name in the message instead of being converted, while an unknown
  // status is tolerated and reads as failed.
  const std::vector<Case> cases = {
      {"unknown status reads as failed", "status='exploded'",
       [](const TransferRow& r) { EXPECT_EQ(r.record.status, TransferStatus::Failed); }},
      {"32-bit column at its maximum", "file_count=4294967295",
       [](const TransferRow& r) { EXPECT_EQ(r.record.file_count, kU32Max); }},
      {"flag other than 1 is true", "relay=7, user_paused=-1",
       [](const TransferRow& r) {
         // Any nonzero integer counts as true, including the negative one below.
         EXPECT_TRUE(r.record.relay);
         EXPECT_TRUE(r.user_paused);
       }},
      {"whole-number speed", "avg_speed=CAST(5 AS INTEGER)",
       [](const TransferRow& r) { EXPECT_EQ(r.record.avg_speed, 5.0); }},
      {"file count above 32 bits", "file_count=4294967296", {}, "file_count value 4294967296 is out of range"},
      {"negative chunk size", "chunk_size=-1", {}, "chunk_size value -1 is out of range"},
      {"done files above 32 bits", "done_files=1099511627776", {}, "done_files"},
      {"size stored as text", "total_size='big'", {}, "total_size is not an integer"},
      {"creation time as a float", "created_at=1.5", {}, "created_at is not an integer"},
      {"start time as text", "started_at='noon'", {}, "started_at is not an integer"},
      {"name stored as a blob", "name=x'00'", {}, "name is not text"},
      {"speed as text", "avg_speed='fast'", {}, "avg_speed is not a number"},
      {"flag as text", "relay='yes'", {}, "relay is not an integer"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case starts from a new database; otherwise the inserts below would hit the ids of the
    // case before.
    remove_file();
    ASSERT_TRUE(db().insert_transfer(transfer("t1"), {}));
    // A healthy second row, unfinished like the first, shows whether one bad row affects others.
    ASSERT_TRUE(db().insert_transfer(transfer("t2", "send", TransferStatus::Pending, 2000), {}));
    {
      auto c = raw();
      c.exec("PRAGMA ignore_check_constraints=ON");
      c.exec(std::string("UPDATE transfers SET ") + k.update + " WHERE id='t1'");
    }
    auto one = db().get_transfer("t1");
    auto all = db().unfinished_transfers();
    // An empty function converts to false, which marks the cases where reading must fail.
    if (k.check) {
      ASSERT_TRUE(one) << one.error().text();
      k.check(one->value());
    } else {
      ASSERT_FALSE(one);
      EXPECT_NE(one.error().text().find(k.error), std::string::npos) << one.error().text();
      // One unreadable row fails the list it is in, not just itself.
      EXPECT_FALSE(all);
      // The other row still reads.
      EXPECT_TRUE(db().get_transfer("t2").value());
    }
  }
}

// Marking a file finished removes its recorded chunks, whether its status is done or skipped.
TEST_F(Files, MarkDoneSetsStatusPathAndTimeAndDropsThatFilesChunks) {
  ASSERT_TRUE(db().insert_transfer(transfer("t1", "receive"), std::vector{file_row(0, "a"), file_row(1, "b")}));
  for (std::uint32_t c = 0; c < 3; ++c) {
    ASSERT_TRUE(db().put_chunk("t1", 0, c, digest(1)));
    ASSERT_TRUE(db().put_chunk("t1", 1, c, digest(2)));
  }
  // Moves time on, so the done time cannot be confused with the time of the insert.
  clock_->advance(1234);
  ASSERT_TRUE(db().mark_file_done("t1", 0, "done", "/home/u/Received/a"));
  ASSERT_TRUE(db().mark_file_done("t1", 1, "skipped", std::nullopt));
  // Recorded after the file was marked, so it must survive: the chunks are removed at the moment
  // of marking and later ones are still accepted.
  ASSERT_TRUE(db().put_chunk("t1", 1, 9, digest(3)));

  auto files = db().transfer_files("t1").value();
  EXPECT_EQ(files[0].status, "done");
  EXPECT_EQ(files[0].final_path, "/home/u/Received/a");
  EXPECT_EQ(files[1].status, "skipped");
  EXPECT_EQ(files[1].final_path, std::nullopt);
  EXPECT_EQ(raw_int("SELECT done_at FROM transfer_files WHERE idx=0"), clock_->wall_millis());
  EXPECT_TRUE(db().file_chunks("t1", 0).value().empty());
  // Chunks 0, 1 and 2 went with the skipped mark; only the later 9 is left.
  EXPECT_EQ(chunk_indices(db().file_chunks("t1", 1).value()), std::vector<std::uint32_t>{9});
}

// File rows follow the same reading rules as transfer rows: range checks on the index and no
// conversion between storage classes.
TEST_F(Files, FileRowsAreReadStrictly) {
  ASSERT_TRUE(db().insert_transfer(transfer("t1"), std::vector{file_row(0, "a")}));
  struct Case {
    const char* update;
    const char* error;
  };
  for (const auto& k : {Case{"idx=-1", "idx value -1 is out of range"}, Case{"idx=4294967296", "out of range"},
                        Case{"size=2.5", "size is not an integer"}, Case{"mime=x'01'", "mime is not text"},
                        Case{"is_dir='no'", "is_dir is not an integer"}}) {
    SCOPED_TRACE(k.update);
    raw().exec(std::string("UPDATE transfer_files SET ") + k.update);
    auto files = db().transfer_files("t1");
    ASSERT_FALSE(files);
    EXPECT_NE(files.error().text().find(k.error), std::string::npos) << files.error().text();
    // Puts back every column a case may have changed, because all cases share this one row.
    raw().exec("UPDATE transfer_files SET idx=0,size=100,mime=NULL,is_dir=0");
    // Proves the row is valid again, so the next failure comes from the next case's own change.
    ASSERT_TRUE(db().transfer_files("t1"));
  }
}

// A received transfer with one file of each kind the list must leave out.
class ReceivedFiles : public DbTest {
 protected:
  // Leaves three files that qualify for the list: r1:0 at the first time, and r1:5 and r1:6 one
  // second later. The others each miss one condition.
  void SetUp() override {
    std::vector<TransferFile> files;
    for (std::uint32_t i = 0; i < 7; ++i) files.push_back(file_row(i, "f" + std::to_string(i)));
    files[3].is_dir = true;
    files[6].mime = std::nullopt;
    auto row = transfer("r1", "receive");
    row.record.peer_name = "Phone";
    ASSERT_TRUE(db().insert_transfer(row, files));
    ASSERT_TRUE(db().insert_transfer(transfer("s1", "send"), std::vector{file_row(0, "sent")}));

    ASSERT_TRUE(db().mark_file_done("r1", 0, "done", "/in/older.jpg"));
    // Separates the older file from those marked afterwards, which all share one done time.
    clock_->advance(1000);
    // Marked before index 5 on purpose: with equal times, the list order must come from the index
    // and not from the order of marking.
    ASSERT_TRUE(db().mark_file_done("r1", 6, "done", "/in/newest-b"));
    ASSERT_TRUE(db().mark_file_done("r1", 5, "done", "/in/newest-a.jpg"));  // same time, lower index
    ASSERT_TRUE(db().mark_file_done("r1", 1, "done", std::nullopt));        // no final path
    ASSERT_TRUE(db().mark_file_done("r1", 2, "skipped", "/in/skipped"));    // not done
    ASSERT_TRUE(db().mark_file_done("r1", 3, "done", "/in/dir"));           // directory
    ASSERT_TRUE(db().mark_file_done("s1", 0, "done", "/out/sent"));         // sent
    // r1:4 stays pending.
  }
  // Joins id and path in list order, so one comparison covers membership, order and the current
  // path.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    auto list = db().received_files().value();
    for (const auto& f : list) out.push_back(f.id + "=" + f.path);
    return out;
  }
};

TEST_F(ReceivedFiles, ListsOnlyFinishedVisibleReceivedFilesNewestFirst) {
  auto list = db().received_files().value();
  ASSERT_EQ(list.size(), 3u);
  // The name is the last part of the final path, not the name f5 the file was inserted with, and
  // the peer name comes from the transfer.
  EXPECT_EQ(list[0], (ReceivedFile{"r1:5", "r1", "newest-a.jpg", "/in/newest-a.jpg", 100, "image/jpeg",
                                   clock_->wall_millis(), "Phone", false}));
  // r1:5 and r1:6 have the same done time, so the lower index goes first.
  EXPECT_EQ(list[1].id, "r1:6");
  // A null MIME type is reported as an empty string.
  EXPECT_EQ(list[1].mime, "");
  EXPECT_EQ(list[2].id, "r1:0");
  EXPECT_EQ(list[2].receivedAt, clock_->wall_millis() - 1000);

  // The transfer's own hidden flag does not matter.
  raw().exec("UPDATE transfers SET hidden=1");
  EXPECT_EQ(db().received_files().value().size(), 3u);
}

// One call does both jobs: no path hides the file, a path renames it. The key is the transfer id,
// a colon and the file index.
TEST_F(ReceivedFiles, HideAndRenameByFileKey) {
  ASSERT_TRUE(db().rename_or_hide_file("r1:5", std::nullopt));
  EXPECT_EQ(listed(), (std::vector<std::string>{"r1:6=/in/newest-b", "r1:0=/in/older.jpg"}));
  // Hidden keeps the path; a rename shows the file again under the new one.
  EXPECT_EQ(db().final_path("r1:5").value(), "/in/newest-a.jpg");
  // The file keeps its place at the top, because a rename does not alter its done time.
  ASSERT_TRUE(db().rename_or_hide_file("r1:5", "/in/renamed.jpg"));
  EXPECT_EQ(listed(),
            (std::vector<std::string>{"r1:5=/in/renamed.jpg", "r1:6=/in/newest-b", "r1:0=/in/older.jpg"}));
  // No ":" is no key: nothing happens and nothing fails.
  EXPECT_TRUE(db().rename_or_hide_file("r1", std::nullopt));
  EXPECT_EQ(listed().size(), 3u);
  // Unlike a key without a colon, a key whose index is not a number is an error.
  auto bad = db().rename_or_hide_file("r1:x", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(listed().size(), 3u);
}

// A key lookup has three outcomes: a path, a success without a path, or an error. A missing file,
// or one that is not done, gives no path even if it has one stored, as the skipped r1:2 does. An
// index that cannot be read is an error.
TEST_F(ReceivedFiles, FinalPathByFileKey) {
  struct Case {
    const char* key;
    std::optional<std::string> path;  // for keys that read
    bool fails = false;
  };
  // The index may have one plus sign and leading zeros, but no minus sign, space or trailing text.
  // 4294967295 still reads and simply finds no file, while 4294967296 does not fit into 32 bits
  // and fails. In r1:0:1 the index text is 0:1, which is no number.
  const std::vector<Case> cases = {
      {"r1:0", "/in/older.jpg"},
      {"r1:+0", "/in/older.jpg"},
      {"r1:00000", "/in/older.jpg"},
      {"r1", std::nullopt},    // no ":"
      {"r1:1", std::nullopt},  // done without a path
      {"r1:2", std::nullopt},  // skipped
      {"r1:4", std::nullopt},  // pending
      {"r1:4294967295", std::nullopt},
      {"nope:0", std::nullopt},
      {":0", std::nullopt},
      {"r1:x", {}, true},
      {"r1:1x", {}, true},
      {"r1:", {}, true},
      {"r1:+", {}, true},
      {"r1:++0", {}, true},
      {"r1:-0", {}, true},
      {"r1: 0", {}, true},
      {"r1:4294967296", {}, true},
      {"r1:99999999999999999999999", {}, true},
      {"r1:0:1", {}, true},  // split at the first ":"
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.key);
    auto got = db().final_path(k.key);
    if (k.fails) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, k.path);
    }
  }
}

// The name is derived from the final path. A trailing slash or a trailing dot component is
// dropped, so /in/sub/ gives sub, while a path ending in two dots or naming the root gives an
// empty name.
TEST_F(DbTest, ReceivedFileNameIsTheLastPathComponent) {
  struct Case {
    const char* path;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"/in/a.jpg", "a.jpg"}, {"a.jpg", "a.jpg"}, {"/in/sub/", "sub"}, {"/in/sub/.", "sub"},
      {"/in/..", ""},         {"/", ""},          {"", ""},
  };
  std::vector<TransferFile> files;
  // The stored names f0, f1 and so on differ from all expected names, so a name taken from the
  // wrong column would show.
  for (std::uint32_t i = 0; i < cases.size(); ++i) files.push_back(file_row(i, "f" + std::to_string(i)));
  ASSERT_TRUE(db().insert_transfer(transfer("r1", "receive"), files));
  for (std::uint32_t i = 0; i < cases.size(); ++i) ASSERT_TRUE(db().mark_file_done("r1", i, "done", cases[i].path));
  auto list = db().received_files().value();
  // An empty final path is not a null one: that file is listed too, with an empty name.
  ASSERT_EQ(list.size(), cases.size());
  for (const auto& f : list) {
    // Skips the three characters r1: of the id and uses the rest as the case number, so r1:4 is
    // checked against case 4 whatever the list order.
    const auto& k = cases.at(std::stoul(f.id.substr(3)));
    SCOPED_TRACE(k.path);
    EXPECT_EQ(f.name, k.name);
  }
}

// The list is cut after the newest 5000 files, and a done file without a done time makes the whole
// read fail.
TEST_F(DbTest, ReceivedFilesStopAt5000AndNeedADoneTime) {
  ASSERT_TRUE(db().insert_transfer(transfer("r1", "receive"), {}));
  // Counts from 0 to 5000, which makes 5001 rows, one more than the limit. Each row's done time
  // equals its index.
  raw().exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
      "INSERT INTO transfer_files(transfer_id,idx,path,size,mtime,local,status,final_path,done_at) "
      "SELECT 'r1',i,'f','1','1','f','done','/in/f'||i,i FROM n");
  auto list = db().received_files().value();
  ASSERT_EQ(list.size(), 5000u);
  EXPECT_EQ(list.front().id, "r1:5000");
  // Index 0 has the oldest done time, so it is the one cut off.
  EXPECT_EQ(list.back().id, "r1:1");

  // NULL sorts last: drop a row so that the NULL one is within the limit.
  raw().exec("DELETE FROM transfer_files WHERE idx=0; UPDATE transfer_files SET done_at=NULL WHERE idx=4000");
  // Exactly 5000 rows remain, so the row without a time, sorted last, is still read and its
  // missing value reported.
  auto broken = db().received_files();
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("done_at"), std::string::npos) << broken.error().text();
}

TEST_F(Chunks, RecordListReplaceAndDelete) {
  ASSERT_TRUE(db().insert_transfer(transfer("t1", "receive"), std::vector{file_row(0, "a"), file_row(1, "b")}));
  // Recorded out of order, so the sorted list below cannot come from insertion order.
  for (std::uint32_t c : {5u, 1u, 3u}) ASSERT_TRUE(db().put_chunk("t1", 0, c, digest(static_cast<std::uint8_t>(c))));
  ASSERT_TRUE(db().put_chunk("t1", 1, 0, digest(50)));
  ASSERT_TRUE(db().put_chunk("t1", 0, 3, digest(33)));  // recorded again: the digest is replaced

  auto list = db().file_chunks("t1", 0).value();
  // Sorted by chunk number, with one entry for chunk 3 that carries the later digest.
  EXPECT_EQ(list, (std::vector<ChunkDigest>{{1, digest(1)}, {3, digest(33)}, {5, digest(5)}}));
  EXPECT_EQ(raw_int("SELECT length(hash) FROM transfer_chunks WHERE chunk=5"), 32);

  // Chunk 77 was never recorded; asking to delete it is not an error and does not stop the
  // deletion of 3.
  ASSERT_TRUE(db().delete_chunks("t1", 0, std::vector<std::uint32_t>{3, 77}));
  EXPECT_EQ(chunk_indices(db().file_chunks("t1", 0).value()), (std::vector<std::uint32_t>{1, 5}));
  // An empty list deletes nothing. It must not be taken to mean all chunks.
  ASSERT_TRUE(db().delete_chunks("t1", 0, std::vector<std::uint32_t>{}));
  EXPECT_EQ(chunk_indices(db().file_chunks("t1", 0).value()), (std::vector<std::uint32_t>{1, 5}));

  // Covers every file of the transfer, including the chunk recorded for file 1.
  ASSERT_TRUE(db().delete_transfer_chunks("t1"));
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_chunks"), 0);
}

// A stored digest counts only as a blob of exactly 32 bytes. Others are skipped, so their chunks
// look as if they had never been recorded.
TEST_F(Chunks, DigestsOfAnotherLengthAreLeftOut) {
  ASSERT_TRUE(db().insert_transfer(transfer("t1", "receive"), std::vector{file_row(0, "a")}));
  ASSERT_TRUE(db().put_chunk("t1", 0, 0, digest(0)));
  raw().exec(
      "INSERT INTO transfer_chunks VALUES('t1',0,1,zeroblob(31)),('t1',0,2,zeroblob(33)),"
      "('t1',0,3,x''),('t1',0,4,'0123456789abcdef0123456789abcdef'),('t1',0,5,zeroblob(32))");
  // Lengths 31, 33 and 0 are left out, and so is chunk 4, which has 32 characters but is text.
  // Chunks 0 and 5 remain.
  EXPECT_EQ(chunk_indices(db().file_chunks("t1", 0).value()), (std::vector<std::uint32_t>{0, 5}));

  raw().exec("INSERT INTO transfer_chunks VALUES('t1',0,-1,zeroblob(32))");
  // A bad chunk number is treated more strictly than a bad digest: it fails the whole read.
  EXPECT_FALSE(db().file_chunks("t1", 0));
}

TEST_F(Chunks, ChunkOfAnUnknownTransferIsRefused) {
  db();
  // SQLite checks foreign keys per connection and by default leaves them off, so this refusal also
  // shows that db() works with them switched on.
  auto r = db().put_chunk("nope", 0, 0, digest(0));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("FOREIGN KEY"), std::string::npos) << r.error().text();
}

// The row's key joins session id and transfer id as s1:t1, so starting the same pair again reuses
// the key instead of adding a row.
TEST_F(Sessions, RestartingAKeyReplacesItsRow) {
  ASSERT_TRUE(db().insert_transfer(transfer("t1"), {}));
  ASSERT_TRUE(db().start_session("s1", "t1", true));
  // Puts every expected column into the WHERE clause, so a count of 1 confirms them all at once.
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_sessions WHERE id='s1:t1' AND relay=1 AND ended_at IS NULL"), 1);

  clock_->advance(500);
  ASSERT_TRUE(db().end_session("s1", "t1", "lost"));
  EXPECT_EQ(raw_int("SELECT ended_at FROM transfer_sessions WHERE id='s1:t1' AND end_reason='lost'"),
            clock_->wall_millis());

  clock_->advance(500);
  // The restart has to clear the end time and reason and take the new relay flag and start time;
  // leftovers would make a running session look ended.
  ASSERT_TRUE(db().start_session("s1", "t1", false));
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_sessions"), 1);
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_sessions WHERE ended_at IS NULL AND end_reason IS NULL AND "
                    "relay=0 AND started_at=" +
                    std::to_string(clock_->wall_millis())),
            1);

  // Ending a session that was never started changes nothing.
  EXPECT_TRUE(db().end_session("s2", "t1", "done"));
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_sessions"), 1);
}

// Every multi-statement write: a failure in a later statement undoes the
// earlier ones and leaves the connection usable.
TEST_F(Transactions, LaterFailureRollsBackEverything) {
  struct Case {
    const char* name;
    const char* trigger;  // makes a later statement of the operation fail
    std::function<Status(Db&)> op;
    const char* state;  // a query of the state the operation would change
  };
  // RAISE(ABORT) undoes just the statement that fired the trigger and leaves a surrounding
  // transaction open. The earlier statements are therefore undone only if the operation rolls back
  // itself.
  const std::vector<Case> cases = {
      {"insert transfer: second file",
       "CREATE TRIGGER f BEFORE INSERT ON transfer_files WHEN NEW.idx=1 BEGIN SELECT RAISE(ABORT,'refused'); END",
       [](Db& d) {
         // The row of t2 and file x are accepted before the trigger refuses file y.
         return d.insert_transfer(transfer("t2"), std::vector{file_row(0, "x"), file_row(1, "y")});
       },
       "SELECT (SELECT count(*) FROM transfers)||'/'||(SELECT count(*) FROM transfer_files)"},
      {"mark done: chunk delete",
       "CREATE TRIGGER f BEFORE DELETE ON transfer_chunks BEGIN SELECT RAISE(ABORT,'refused'); END",
       [](Db& d) { return d.mark_file_done("t1", 0, "done", "/in/a"); },
       "SELECT status||'/'||ifnull(final_path,'-')||'/'||ifnull(done_at,'-') FROM transfer_files WHERE idx=0"},
      {"delete chunks: second chunk",
       "CREATE TRIGGER f BEFORE DELETE ON transfer_chunks WHEN OLD.chunk=2 BEGIN SELECT RAISE(ABORT,'refused'); END",
       [](Db& d) { return d.delete_chunks("t1", 0, std::vector<std::uint32_t>{1, 2}); },
       "SELECT group_concat(chunk) FROM transfer_chunks"},
      {"clear history: purge",
       "CREATE TRIGGER f BEFORE DELETE ON transfers BEGIN SELECT RAISE(ABORT,'refused'); END",
       [](Db& d) { return d.hide_finished_transfers(std::nullopt); },
       "SELECT group_concat(id||hidden) FROM transfers"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Also gets rid of the previous case's data, so the fixed ids can be inserted again.
    remove_file();
    ASSERT_TRUE(db().insert_transfer(transfer("t1", "receive"), std::vector{file_row(0, "a")}));
    // Three chunks, so that the delete case can remove chunk 1 and then fail on chunk 2; all three
    // must still be there.
    for (std::uint32_t c = 1; c <= 3; ++c) ASSERT_TRUE(db().put_chunk("t1", 0, c, digest(0)));
    auto done = transfer("t0", "send", TransferStatus::Pending);
    ASSERT_TRUE(db().insert_transfer(done, {}));
    // Gives the clear-history case a finished transfer to work on, next to the unfinished t1.
    done.record.status = TransferStatus::Completed;
    ASSERT_TRUE(db().update_transfer(done.record, false));

    // Called once before and once after the operation. It reads through a connection of its own,
    // which sees committed data only.
    auto before = [&] {
      auto c = raw();
      SQLite::Statement s(c, k.state);
      s.executeStep();
      return s.getColumn(0).getString();
    };
    auto state = before();
    // Added after the setup and the first reading of the state, so it can affect nothing but the
    // operation under test.
    raw().exec(k.trigger);
    auto r = k.op(db());
    ASSERT_FALSE(r);
    // The trigger's own message must come through, which proves the operation failed at the
    // intended statement.
    EXPECT_NE(r.error().text().find("refused"), std::string::npos) << r.error().text();
    EXPECT_EQ(before(), state);

    // No transaction was left open: another connection can write, and so
    // can this one.
    raw().exec("DROP TRIGGER f");
    // Writes to something other than transfers, to show that the connection as a whole still works
    // after the rollback.
    EXPECT_TRUE(db().put_setting("after", "ok"));
    EXPECT_TRUE(db().put_chunk("t1", 0, 9, digest(0)));
    EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_chunks WHERE chunk=9"), 1);
  }
}

}  // namespace
}  // namespace kovalin::db::testing
