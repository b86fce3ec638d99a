/*
 * Checks how finished transfers are searched, cleared and exported as CSV. The search table runs
 * against a fixed set of rows seeded in SetUp; the other database tests insert their own rows and
 * confirm the stored state with raw SQL. Export is checked twice: once byte for byte from rows
 * that went through the database, and once field by field from records built in memory. Search
 * results feed the writer directly, so their newest-first order is also the order of the CSV
 * lines.
 */
#include <cmath>
#include <limits>

#include "db/history_csv.hpp"
#include "db_fixture.hpp"

namespace kovalin::db::testing {
namespace {

using History = DbTest;
using Csv = DbTest;  // for its row builder; no database is opened

// Finished transfers with names that exercise the LIKE escaping, and a few
// that must never show in the history.
class HistorySearch : public DbTest {
 protected:
  // Finish times fall from 900 to 200 in the order of insertion, so expected ids can be read off
  // top to bottom. The exception is nofin, which has no finish time and sorts by its creation time
  // 1000, ahead of pct at 900.
  void SetUp() override {
    using S = TransferStatus;
    add_finished("pct", S::Completed, "report 50% done", 100, 900);
    // Guards the search for "50%": if the percent sign acted as a wildcard, "500 photos" would
    // match as well.
    add_finished("num", S::Completed, "500 photos", 100, 800);
    add_finished("und", S::Failed, "a_b.txt", 100, 700, "receive");
    // Differs from "a_b.txt" only where the underscore stands, so an unescaped underscore in the
    // search would find both.
    add_finished("axb", S::Cancelled, "axb.txt", 100, 600, "receive");
    add_finished("bsl", S::Completed, "back\\slash", 100, 500);
    // The transfer's own name does not contain "report"; a hit for that word can come only from
    // the path of its first file.
    add_finished("dir", S::Completed, "Holiday", 100, 400, "send",
                 {file_row(0, "Holiday/deep/Report.PDF"), file_row(1, "Holiday/x.jpg")});
    add_finished("nofin", S::Failed, "never finished", 1000, std::nullopt);  // orders by created_at
    add_finished("uni", S::Completed, "\xC3\x89t\xC3\xA9", 100, 300);          // "Été"
    add_finished("hid", S::Completed, "hidden one", 100, 200);
    raw().exec("UPDATE transfers SET hidden=1 WHERE id='hid'");
    // Its name contains "report" and it is newer than every other row, so it would lead the
    // "REPORT" results if unfinished transfers were not filtered out.
    auto running = transfer("run", "send", TransferStatus::Transferring, 5000);
    running.record.name = "report running";
    ASSERT_TRUE(db().insert_transfer(running, {}));
    raw().exec("UPDATE transfers SET peer_name='Tablet' WHERE id='axb'");
  }
  // A failed search is reported here and then yields an empty list, so the remaining cases still
  // run. Cases that expect no rows cannot pass by accident, because the failure is already
  // recorded.
  std::vector<std::string> search(std::string_view text, std::string_view direction = "all",
                                  std::string_view status = "all") {
    auto r = db().search_history(text, direction, status);
    EXPECT_TRUE(r) << r.error().text();
    return r ? ids(*r) : std::vector<std::string>{};
  }
};

TEST_F(HistorySearch, FiltersAndOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* text;
    const char* direction;
    const char* status;
    V want;
  };
  // LIKE in SQLite ignores case for ASCII letters only. So "REPORT" finds pct by name and dir by
  // file path, while a lower-case é does not find the upper-case É stored in uni.
  const std::vector<Case> cases = {
      {"everything finished and visible, newest finish first", "", "all", "all",
       V{"nofin", "pct", "num", "und", "axb", "bsl", "dir", "uni"}},
      {"percent matches only itself", "50%", "all", "all", V{"pct"}},
      {"underscore matches only itself", "a_b", "all", "all", V{"und"}},
      {"backslash matches only itself", "k\\s", "all", "all", V{"bsl"}},
      {"ASCII letters in any case", "REPORT", "all", "all", V{"pct", "dir"}},
      {"a file path inside a folder transfer", "deep/rep", "all", "all", V{"dir"}},
      {"the peer's name", "tablet", "all", "all", V{"axb"}},
      {"other letters only exactly", "\xC3\xA9t\xC3\xA9", "all", "all", V{}},
      {"other letters exactly", "\xC3\x89t\xC3\xA9", "all", "all", V{"uni"}},
      {"direction", "", "receive", "all", V{"und", "axb"}},
      {"failed takes cancelled too", "", "all", "failed", V{"nofin", "und", "axb"}},
      {"cancelled alone", "", "all", "cancelled", V{"axb"}},
      {"completed", "", "send", "completed", V{"pct", "num", "bsl", "dir", "uni"}},
      {"a running status is never history", "", "all", "transferring", V{}},
      {"unknown filters match nothing", "", "upload", "all", V{}},
      {"filters compare exactly", "", "all", "Completed", V{}},
      {"no match", "zzz", "all", "all", V{}},
  };
  for (const auto& k : cases) {
    // Adds the case name to a failure message, since all cases share the same expectation line.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(search(k.text, k.direction, k.status), k.want);
  }
}

TEST_F(History, SearchStopsAt5000NewestFirst) {
  db();
  // The recursion yields i from 0 to 5000, which is 5001 rows, each with finish time i. One row is
  // over the limit; newest first, the list starts at t5000 and drops t0, leaving t1 last.
  raw().exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<5000) "
      "INSERT INTO transfers(id,direction,peer_id,peer_name,name,kind,total_size,file_count,chunk_size,"
      "chunk_count,status,created_at,completed_at) "
      "SELECT 't'||i,'send','p','P','n','file',1,1,1,1,'completed',0,i FROM n");
  auto rows = db().search_history("", "all", "all").value();
  ASSERT_EQ(rows.size(), 5000u);
  EXPECT_EQ(rows.front().record.id, "t5000");
  EXPECT_EQ(rows.back().record.id, "t1");
}

TEST_F(History, UnreadableRowFailsTheSearch) {
  add_finished("t1", TransferStatus::Completed, "a", 1, 2);
  // The table accepts the negative size, so the error has to come from reading the row back, and
  // it names the column.
  raw().exec("UPDATE transfers SET chunk_size=-5");
  auto rows = db().search_history("", "all", "all");
  ASSERT_FALSE(rows);
  EXPECT_NE(rows.error().text().find("chunk_size"), std::string::npos) << rows.error().text();
}

TEST_F(History, ClearingOneEntryOrAll) {
  using S = TransferStatus;
  add_finished("s1", S::Completed, "a", 1, 10, "send", {file_row(0, "a")});
  add_finished("s2", S::Failed, "b", 1, 20);
  add_finished("r1", S::Completed, "c", 1, 30, "receive", {file_row(0, "c"), file_row(1, "d")});
  // Marking a file done with its final path is what puts it in the received-files list, on which
  // the fate of r1 depends below.
  ASSERT_TRUE(db().mark_file_done("r1", 0, "done", "/in/c"));
  ASSERT_TRUE(db().mark_file_done("r1", 1, "done", "/in/d"));
  ASSERT_TRUE(db().insert_transfer(transfer("run", "send", S::Transferring), {}));
  // Returns each stored transfer as id:hidden, sorted by id, so a deleted row is missing while a
  // hidden one ends in 1. A new connection is opened on each call and therefore sees committed
  // changes only.
  auto all_ids = [&] {
    auto c = raw();
    SQLite::Statement s(c, "SELECT group_concat(id||':'||hidden) FROM (SELECT id,hidden FROM transfers ORDER BY id)");
    // An aggregate without GROUP BY gives exactly one row even for an empty table, so the result
    // of the step needs no check.
    s.executeStep();
    return s.getColumn(0).getString();
  };

  // An empty id is a missing id, not "everything".
  auto empty = db().hide_finished_transfers("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "not-found");
  EXPECT_EQ(all_ids(), "r1:0,run:0,s1:0,s2:0");

  // A running transfer is never hidden; an unknown id changes nothing.
  ASSERT_TRUE(db().hide_finished_transfers("run"));
  ASSERT_TRUE(db().hide_finished_transfers("nope"));
  EXPECT_EQ(all_ids(), "r1:0,run:0,s1:0,s2:0");

  // One sent entry goes entirely, with its files.
  ASSERT_TRUE(db().hide_finished_transfers("s1"));
  EXPECT_EQ(all_ids(), "r1:0,run:0,s2:0");
  EXPECT_EQ(raw_int("SELECT count(*) FROM transfer_files WHERE transfer_id='s1'"), 0);

  // A received entry whose files are still listed leaves the history but
  // stays stored for the received-files list.
  ASSERT_TRUE(db().hide_finished_transfers("r1"));
  EXPECT_EQ(all_ids(), "r1:1,run:0,s2:0");
  EXPECT_EQ(ids(db().search_history("", "all", "all").value()), std::vector<std::string>{"s2"});
  EXPECT_EQ(db().received_files().value().size(), 2u);

  // Hiding one of its files is not enough; once the last is gone, the next
  // clearing (of anything) purges it.
  ASSERT_TRUE(db().rename_or_hide_file("r1:0", std::nullopt));
  ASSERT_TRUE(db().hide_finished_transfers("nope"));
  EXPECT_EQ(all_ids(), "r1:1,run:0,s2:0");
  ASSERT_TRUE(db().rename_or_hide_file("r1:1", std::nullopt));
  ASSERT_TRUE(db().hide_finished_transfers("nope"));
  EXPECT_EQ(all_ids(), "run:0,s2:0");

  // No id clears every finished entry and only those.
  ASSERT_TRUE(db().hide_finished_transfers(std::nullopt));
  EXPECT_EQ(all_ids(), "run:0");
}

TEST_F(History, ExportIsExactBytes) {
  // These three bytes are the UTF-8 byte order mark, expected once at the very start of the
  // output.
  auto bom = std::string("\xEF\xBB\xBF");
  const std::string header =
      "\"id\",\"direction\",\"name\",\"type\",\"files\",\"size_bytes\",\"device\",\"status\",\"started_ms\","
      "\"completed_ms\",\"duration_s\",\"avg_bytes_per_s\",\"relay\",\"verification\"";
  // With no rows the output ends right after the header. The line break belongs in front of each
  // row, so the last line never has one after it.
  EXPECT_EQ(write_history_csv(db().search_history("", "all", "all").value()), bom + header);

  auto a = transfer("a1", "receive", TransferStatus::Pending, 100);
  a.record.name = "=HYPERLINK(\"x\")";
  a.record.kind = "file";
  a.record.mime = "text/plain";
  a.record.peer_name = "Phone \"mine\"";
  // The largest unsigned 64-bit value lies beyond SQLite's signed integers, so this also checks
  // that a size survives storage and reading without changing.
  a.record.total_size = 18446744073709551615u;
  a.record.file_count = 1;
  ASSERT_TRUE(db().insert_transfer(a, {}));
  a.record.status = TransferStatus::Completed;
  a.record.started_at = 1000;
  // 2999 - 1000 = 1999 ms, which the export gives as 1 whole second.
  a.record.completed_at = 2999;
  a.record.avg_speed = 1234.4;
  a.record.relay = true;
  a.record.verification = "sha256";
  ASSERT_TRUE(db().update_transfer(a.record, false));

  // Leaves out the optional values: with no mime the type column falls back to the kind "folder",
  // and with no start time both the start and the duration are empty.
  auto b = transfer("b2", "send", TransferStatus::Pending, 50);
  b.record.name = "notes, v2";
  b.record.peer_name = "-Laptop";
  ASSERT_TRUE(db().insert_transfer(b, {}));
  b.record.status = TransferStatus::Cancelled;
  b.record.completed_at = 2000;
  ASSERT_TRUE(db().update_transfer(b.record, false));

  auto csv = write_history_csv(db().search_history("", "all", "all").value());
  // The row a1 finished at 2999 and so precedes b2 at 2000. Inner quotes are doubled, the comma in
  // "notes, v2" needs nothing beyond the surrounding quotes, and a leading = or - gets an
  // apostrophe in front.
  EXPECT_EQ(csv, bom + header +
                     "\r\n\"a1\",\"receive\",\"'=HYPERLINK(\"\"x\"\")\",\"text/plain\",\"1\",\"18446744073709551615\","
                     "\"Phone \"\"mine\"\"\",\"completed\",\"1000\",\"2999\",\"1\",\"1234\",\"true\",\"sha256\""
                     "\r\n\"b2\",\"send\",\"notes, v2\",\"folder\",\"3\",\"300\",\"'-Laptop\",\"cancelled\",\"\","
                     "\"2000\",\"\",\"0\",\"false\",\"none\"");
}

TEST_F(Csv, FieldRules) {
  struct Case {
    const char* name;
    void (*change)(TransferRecord&);
    int column;  // 0-based
    const char* field;
  };
  // Columns 2, 3, 10 and 11 are name, type, duration_s and avg_bytes_per_s. Only the very first
  // character decides about the apostrophe, so " =x" stays as it is. Numbers follow the same rule:
  // -1500 ms is cut to -1 and written as '-1, and a speed of -2.6 is rounded to -3 and written as
  // '-3.
  const std::vector<Case> cases = {
      {"equals", [](TransferRecord& t) { t.name = "=1+1"; }, 2, "\"'=1+1\""},
      {"plus", [](TransferRecord& t) { t.name = "+1"; }, 2, "\"'+1\""},
      {"minus", [](TransferRecord& t) { t.name = "-1"; }, 2, "\"'-1\""},
      {"at", [](TransferRecord& t) { t.name = "@SUM"; }, 2, "\"'@SUM\""},
      {"tab", [](TransferRecord& t) { t.name = "\tx"; }, 2, "\"'\tx\""},
      {"carriage return", [](TransferRecord& t) { t.name = "\rx"; }, 2, "\"'\rx\""},
      {"formula sign later in the text", [](TransferRecord& t) { t.name = "a=b-c"; }, 2, "\"a=b-c\""},
      {"leading space", [](TransferRecord& t) { t.name = " =x"; }, 2, "\" =x\""},
      {"quote first", [](TransferRecord& t) { t.name = "\"=x\""; }, 2, "\"\"\"=x\"\"\""},
      {"line feed kept inside quotes", [](TransferRecord& t) { t.name = "a\nb"; }, 2, "\"a\nb\""},
      {"empty", [](TransferRecord& t) { t.name = ""; }, 2, "\"\""},
      {"kind when no mime", [](TransferRecord& t) { t.mime = ""; }, 3, "\"folder\""},
      {"no start: no duration", [](TransferRecord& t) { t.started_at.reset(); }, 10, "\"\""},
      {"no finish: no duration", [](TransferRecord& t) { t.completed_at.reset(); }, 10, "\"\""},
      {"1999 ms is 1 s", [](TransferRecord& t) { t.completed_at = *t.started_at + 1999; }, 10, "\"1\""},
      {"999 ms is 0 s", [](TransferRecord& t) { t.completed_at = *t.started_at + 999; }, 10, "\"0\""},
      {"backwards clock truncates toward zero", [](TransferRecord& t) { t.completed_at = *t.started_at - 1500; }, 10,
       "\"'-1\""},
      {"extreme times do not overflow",
       [](TransferRecord& t) {
         // The distance between these limits is 18446744073709551615 ms, which does not fit a
         // signed 64-bit integer. Divided by 1000 it gives the expected 18446744073709551 s.
         t.started_at = std::numeric_limits<std::int64_t>::min();
         t.completed_at = std::numeric_limits<std::int64_t>::max();
       },
       10, "\"18446744073709551\""},
      {"speed rounds down", [](TransferRecord& t) { t.avg_speed = 1234.4; }, 11, "\"1234\""},
      {"speed rounds up", [](TransferRecord& t) { t.avg_speed = 1234.6; }, 11, "\"1235\""},
      {"zero speed", [](TransferRecord& t) { t.avg_speed = 0; }, 11, "\"0\""},
      {"negative speed", [](TransferRecord& t) { t.avg_speed = -2.6; }, 11, "\"'-3\""},
      {"speed that is not a number", [](TransferRecord& t) { t.avg_speed = std::nan(""); }, 11, "\"0\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TransferRow row = transfer("t");
    row.record.mime = "image/png";
    // Both times must be set before change runs, because some of the cases read *t.started_at to
    // derive the finish time.
    row.record.started_at = 10'000;
    row.record.completed_at = 20'000;
    k.change(row.record);
    auto csv = write_history_csv(std::vector{row});
    // The header contains no line break, so the first one found is where the single data row
    // begins.
    auto line = csv.substr(csv.find("\r\n") + 2);
    // Split on the "," between fields: every field is quoted, so a field
    // ends at a quote followed by a comma or the end, unless doubled.
    std::vector<std::string> fields;
    std::size_t i = 0;
    // At the top of the loop i stands on an opening quote. For "a","b" the inner loop stops at j =
    // 2, the field is cut from 0 to 2 with its quotes, and i moves to 4, past the quote and the
    // comma.
    while (i < line.size()) {
      std::size_t j = i + 1;
      while (j < line.size()) {
        if (line[j] == '"') {
          // A doubled quote is part of the text, so both characters are skipped. The length test
          // comes first because the row's last quote has nothing after it.
          if (j + 1 < line.size() && line[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      fields.push_back(line.substr(i, j + 1 - i));
      i = j + 2;
    }
    // Has to stop the test on a wrong count, since the next line indexes the fields without a
    // bounds check.
    ASSERT_EQ(fields.size(), 14u) << line;
    EXPECT_EQ(fields[static_cast<std::size_t>(k.column)], k.field);
  }
}

}  // namespace
}  // namespace kovalin::db::testing
