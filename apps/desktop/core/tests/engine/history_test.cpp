/*
 * Drives the engine's history calls: querying with search text and filters, clearing, and CSV
 * export. Each test plants transfers with chosen completion times, acts through the engine, then
 * compares the ids a query returns with the in-memory handles and, where needed, raw row counts.
 * The raw counts are needed because clearing either deletes a row or keeps it hidden, and a query
 * shows no difference between the two.
 */
#include <gtest/gtest.h>

#include "transfer_fixture.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
using model::TransferStatus;

class HistoryTest : public TransfersTest {
 protected:
  // Helpers hand back plain ids and counts, so a test can compare whole lists including their
  // order.
  std::shared_ptr<TransferHandle> finished(const std::string& id, TransferStatus status, std::string name,
                                           std::int64_t completed_at, std::string direction = "send",
                                           std::vector<model::TransferFile> files = {}) {
    // Created 10 before it completes, so 3000 gives 2990. With the same gap for each entry,
    // sorting by either time gives the same order.
    auto r = transfer_record(id, std::move(direction), status, completed_at - 10);
    r.name = std::move(name);
    r.completed_at = completed_at;
    return plant(r, std::move(files));
  }
  std::vector<std::string> history_ids(std::string_view search = "", std::string_view dir = "all",
                                       std::string_view status = "all") {
    // A failed query throws and so fails the test; returning an empty list would look like an
    // empty history.
    auto rows = engine().query_history(search, dir, status);
    if (!rows) throw std::runtime_error(rows.error().text());
    std::vector<std::string> out;
    for (const auto& r : *rows) out.push_back(r.record.id);
    return out;
  }
  std::int64_t count(const std::string& sql) {
    auto c = raw();
    SQLite::Statement s(c, sql);
    // Meant for queries that yield a row, such as COUNT(*): column 0 is read without looking at
    // the result of the step.
    s.executeStep();
    return s.getColumn(0).getInt64();
  }
};

// In an SQL LIKE pattern "%" is a wildcard, so an unescaped search for "50%" would also return
// "500 photos".
TEST_F(HistoryTest, SearchTakesItsTextLiterally) {
  finished("percent", TransferStatus::Completed, "50% off", 3000);
  finished("digits", TransferStatus::Completed, "500 photos", 2000);
  finished("under", TransferStatus::Cancelled, "a_b", 1000);
  finished("running", TransferStatus::Completed, "50% again", 500);
  // A paused transfer isn't finished, so "live" must be absent from each list below, the
  // unfiltered one included.
  ASSERT_TRUE(engine().set_transfer_status(*plant(transfer_record("live", "send", TransferStatus::Transferring)),
                                           TransferStatus::Paused, std::nullopt));
  EXPECT_EQ(history_ids("50%"), (std::vector<std::string>{"percent", "running"}));
  EXPECT_EQ(history_ids("a_b"), std::vector<std::string>{"under"});
  // Newest completion first: 3000, 2000, 1000, 500.
  EXPECT_EQ(history_ids(), (std::vector<std::string>{"percent", "digits", "under", "running"}));
  // The "failed" filter takes in cancelled entries as well: "under" was planted as Cancelled.
  EXPECT_EQ(history_ids("", "all", "failed"), std::vector<std::string>{"under"});
  EXPECT_EQ(history_ids("", "", ""), std::vector<std::string>{});  // missing filters match nothing
}

TEST_F(HistoryTest, ClearingHidesFinishedEntriesKeepsWhatReceivedFilesNeed) {
  model::TransferFile f;
  f.path = "a.txt";
  f.size = 3;
  finished("sent", TransferStatus::Completed, "sent", 3000);
  auto received = finished("recv", TransferStatus::Completed, "recv", 2000, "receive", {f});
  // The done mark with a stored path puts the file in the received list, and that is what makes
  // clearing keep this transfer's row.
  ASSERT_TRUE(engine().with_db([](db::Db& db) { return db.mark_file_done("recv", 0, "done", "/r/a.txt"); }));
  auto live = plant(transfer_record("live", "send", TransferStatus::Transferring));
  // Read after planting and marking, so the +2 checked below covers just the two clearing calls.
  const auto rev = engine().history_rev();
  auto changes = engine().subscribe_changes();

  ASSERT_TRUE(engine().clear_history("live"));  // running: neither hidden nor dropped
  EXPECT_TRUE(engine().find_transfer("live"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE id='live' AND hidden=0"), 1);

  ASSERT_TRUE(engine().clear_history(std::nullopt));
  EXPECT_EQ(history_ids(), std::vector<std::string>{});
  EXPECT_FALSE(engine().find_transfer("sent"));
  EXPECT_FALSE(engine().find_transfer("recv"));
  EXPECT_TRUE(engine().find_transfer("live"));
  // "sent" has no received file that needs its row, so the row is deleted outright. "recv" leaves
  // the history and the handles too, but its row stays behind as hidden.
  EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE id='sent'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE id='recv' AND hidden=1"), 1);  // its file is listed
  EXPECT_EQ(engine().history_rev(), rev + 2);
  EXPECT_TRUE(changes.has_changed());

  // Once its file leaves the list, the next clearing purges it.
  ASSERT_TRUE(engine().with_db([](db::Db& db) { return db.rename_or_hide_file("recv:0", std::nullopt); }));
  // The key "recv:0" is the transfer id, a colon and the file index. With that file hidden,
  // nothing needs the row any more, so this clearing can drop it.
  ASSERT_TRUE(engine().clear_history(std::nullopt));
  EXPECT_EQ(count("SELECT COUNT(*) FROM transfers WHERE id='recv'"), 0);
}

TEST_F(HistoryTest, DeletingOneEntryLeavesTheOthers) {
  finished("a", TransferStatus::Completed, "a", 2000);
  finished("b", TransferStatus::Failed, "b", 1000);
  ASSERT_TRUE(engine().clear_history("a"));
  EXPECT_EQ(history_ids(), std::vector<std::string>{"b"});
  EXPECT_FALSE(engine().find_transfer("a"));
  EXPECT_TRUE(engine().find_transfer("b"));
}

TEST_F(HistoryTest, RefusedClearingChangesNothing) {
  finished("a", TransferStatus::Completed, "a", 2000);
  const auto rev = engine().history_rev();
  // Clearing everything is asked for with nullopt. An empty string is treated as an id that
  // matches no transfer, so a caller that lost its id can't wipe the history.
  auto cleared = engine().clear_history("");  // an empty id is never "everything"
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text(), "not-found");
  EXPECT_EQ(engine().history_rev(), rev);
  EXPECT_TRUE(engine().find_transfer("a"));
  EXPECT_EQ(history_ids(), std::vector<std::string>{"a"});
}

TEST_F(HistoryTest, ExportHoldsTheUnfilteredHistoryNewestFirst) {
  finished("old", TransferStatus::Completed, "=cmd", 1000);
  finished("new", TransferStatus::Failed, "say \"hi\"", 2000);
  auto csv = engine().export_history_csv();
  ASSERT_TRUE(csv);
  // The text opens with the UTF-8 byte order mark, by which spreadsheet programs recognise the
  // encoding. Header names are quoted like the values.
  ASSERT_TRUE(csv->starts_with("\xEF\xBB\xBF\"id\",\"direction\",\"name\""));
  // The line break in front of the quoted id ties the match to the start of a row, so the same
  // word in another field can't match.
  const auto first = csv->find("\r\n\"new\"");
  const auto second = csv->find("\r\n\"old\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // A quote inside a field is doubled, as CSV requires.
  EXPECT_NE(csv->find("\"say \"\"hi\"\"\""), std::string::npos);
  // A leading "=" gets an apostrophe in front, so a spreadsheet shows the name as text and doesn't
  // evaluate it as a formula.
  EXPECT_NE(csv->find("\"'=cmd\""), std::string::npos);
  // CRLF separates rows and doesn't end them, so the last row has none.
  EXPECT_FALSE(csv->ends_with("\r\n"));
}

}  // namespace
}  // namespace kovalin::engine
