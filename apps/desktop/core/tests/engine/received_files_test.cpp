/*
 * Renames, deletes and lists files that transfers have received, using real files and links under
 * the fixture's root. A test plants a completed incoming transfer with a stored final path, calls
 * the engine with a key such as "r:0", and then compares the disk, the stored path and the history
 * revision. A refused call must leave them as they were. Paths that lead out of the receive
 * folder, through a link or through "..", must be refused, and a file holding "keep" outside it
 * shows whether anything got through.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/received_files.hpp"
#include "transfer_fixture.hpp"
#include "validation/path.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
using model::TransferStatus;
namespace fs = std::filesystem;

// A missing file reads as an empty string, so comparing with known content also proves that the
// file is there.
std::string read(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ReceivedFilesTest : public TransfersTest {
 protected:
  ReceivedFilesTest() {
    recv_ = config_.default_receive_dir;
    fs::create_directories(recv_);
    outside_ = root_ / "outside";
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret.txt") << "keep";
  }

  // A received transfer "r" whose file 0 is done at `final_path`.
  void receive(const fs::path& final_path, std::string content = "data") {
    // Empty content leaves the disk alone. Tests pass it when the path already leads to a file or
    // link, since writing here would go through the link and overwrite the target.
    if (!content.empty()) {
      fs::create_directories(final_path.parent_path());
      std::ofstream(final_path) << content;
    }
    model::TransferFile f;
    f.path = final_path.filename().string();
    f.size = 4;
    plant(transfer_record("r", "receive", TransferStatus::Completed), {f});
    // A failed ASSERT ends only this helper, not the test that called it; the test goes on with
    // whatever was planted.
    ASSERT_TRUE(engine().with_db([&](db::Db& db) { return db.mark_file_done("r", 0, "done", final_path.string()); }));
  }

  Status rename(std::string key, std::string name) {
    return await(engine().rename_received_file(std::move(key), std::move(name)));
  }
  Status remove(std::string key) { return await(engine().delete_received_file(std::move(key))); }
  std::optional<std::string> stored_path() {
    // A database error and a row without a path both come back as nullopt, so compare with an
    // expected path to tell success.
    auto p = engine().with_db([](db::Db& db) { return db.final_path("r:0"); });
    return p ? *p : std::nullopt;
  }
  std::vector<model::ReceivedFile> listed() {
    auto list = await(engine().received_files());
    if (!list) throw std::runtime_error(list.error().text());
    return *list;
  }

  fs::path recv_;
  fs::path outside_;
};

TEST_F(ReceivedFilesTest, RenameRefusesBadNamesInOrder) {
  receive(recv_ / "photo.jpg");
  struct Case {
    const char* key;
    const char* name;
    const char* error;
  };
  // Some names break several rules, and the expected error shows which check wins: "../x" contains
  // a separator like "a/b" but reports traversal, and "/etc/passwd" reports absolute-path rather
  // than bad-name. "con.txt" and "dot." are refused although Linux would accept them, because
  // Windows reserves CON and strips trailing dots.
  const std::vector<Case> cases{
      {"nope:0", "x.txt", "not-found"},
      {"r", "x.txt", "not-found"},  // no ":" in the key
      {"r:1", "x.txt", "not-found"},
      {"r:0", "", "empty-path"},
      {"r:0", "   ", "empty-path"},
      {"r:0", "../x", "traversal"},
      {"r:0", "..", "traversal"},
      {"r:0", "/etc/passwd", "absolute-path"},
      {"r:0", "a\\b", "bad-separator"},
      {"r:0", "a/b", "bad-name"},
      {"r:0", "con.txt", "bad-name"},
      {"r:0", "what?.jpg", "bad-name"},
      {"r:0", "dot.", "bad-name"},
  };
  // Taken once before the loop, so a single refused case that bumps the revision fails the check
  // at the end.
  const auto rev = engine().history_rev();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " '" + c.name + "'");
    auto r = rename(c.key, c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_EQ(read(recv_ / "photo.jpg"), "data");
  EXPECT_EQ(engine().history_rev(), rev);
}

TEST_F(ReceivedFilesTest, RenameTrimsKeepsNoExtensionAndStoresTheNewPath) {
  receive(recv_ / "sub" / "photo.jpg");
  const auto rev = engine().history_rev();
  // Trimming covers tabs and the ideographic space U+3000 as well as plain blanks. The old ".jpg"
  // isn't added back, and the file stays in "sub" because only the last path component changes.
  ASSERT_TRUE(rename("r:0", " \t holiday\u3000"));
  EXPECT_FALSE(fs::exists(recv_ / "sub" / "photo.jpg"));
  EXPECT_EQ(read(recv_ / "sub" / "holiday"), "data");
  EXPECT_EQ(stored_path(), (recv_ / "sub" / "holiday").string());
  EXPECT_EQ(engine().history_rev(), rev + 1);
}

TEST_F(ReceivedFilesTest, RenameToTheCurrentNameTouchesNothing) {
  receive(recv_ / "photo.jpg");
  const auto rev = engine().history_rev();
  // The target exists here, being the file itself, so this case must be settled before the
  // "name-exists" refusal. It succeeds without raising the revision.
  ASSERT_TRUE(rename("r:0", "photo.jpg"));
  EXPECT_EQ(engine().history_rev(), rev);
}

TEST_F(ReceivedFilesTest, RenameNeverReplacesAnything) {
  receive(recv_ / "photo.jpg");
  std::ofstream(recv_ / "taken.jpg") << "other";
  // The link's target doesn't exist, so a check that follows links would call the name free, and a
  // plain POSIX rename would then replace the link.
  fs::create_symlink(recv_ / "gone", recv_ / "dangling");
  for (const char* name : {"taken.jpg", "dangling"}) {
    SCOPED_TRACE(name);
    auto r = rename("r:0", name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "name-exists");
  }
  EXPECT_EQ(read(recv_ / "taken.jpg"), "other");
  EXPECT_EQ(read(recv_ / "photo.jpg"), "data");
}

TEST_F(ReceivedFilesTest, NonReplacingRenameRefusesATargetThatAppearedAfterTheCheck) {
  std::ofstream(recv_ / "a") << "a";
  std::ofstream(recv_ / "b") << "b";  // as if created between check and rename
  // Called directly because the engine's own check would refuse an existing name earlier. The
  // refusal has to come from the rename itself, which closes the gap between looking and renaming.
  auto r = rename_no_replace(recv_ / "a", recv_ / "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "name-exists");
  EXPECT_EQ(read(recv_ / "b"), "b");
  ASSERT_TRUE(rename_no_replace(recv_ / "a", recv_ / "c"));
  EXPECT_EQ(read(recv_ / "c"), "a");
}

TEST_F(ReceivedFilesTest, NothingOutsideTheReceiveFolderIsRenamedOrDeleted) {
  // The stored path reaches outside through a link to a folder out there.
  fs::create_symlink(outside_, recv_ / "link");
  // As text this path lies below the receive folder; only resolving "link" shows that it ends up
  // in the outside folder.
  receive(recv_ / "link" / "secret.txt", "");
  const auto rev = engine().history_rev();
  // Both calls run while this list is built, before either result is looked at. The checks after
  // the loop therefore cover the effect of the two together.
  for (auto r : {rename("r:0", "renamed.txt"), remove("r:0")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), validation::kLeavesReceiveFolder);
  }
  EXPECT_EQ(read(outside_ / "secret.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside_ / "renamed.txt"));
  EXPECT_EQ(stored_path(), (recv_ / "link" / "secret.txt").string());
  EXPECT_EQ(listed().size(), 1u);  // still listed: not hidden
  EXPECT_EQ(engine().history_rev(), rev);
}

TEST_F(ReceivedFilesTest, DotDotInTheStoredPathDoesNotLeaveTheFolder) {
  // The path begins with the receive folder as text, so a prefix comparison would accept it. The
  // ".." steps have to be resolved first.
  receive(recv_ / ".." / ".." / "outside" / "secret.txt", "");
  auto r = remove("r:0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), validation::kLeavesReceiveFolder);
  EXPECT_EQ(read(outside_ / "secret.txt"), "keep");
}

TEST_F(ReceivedFilesTest, DeletingALinkDeletesOnlyTheLink) {
  // Here the last component is the link, and the link itself lies inside the receive folder.
  // Deleting is therefore allowed, but it must act on the link and not on what it points to.
  fs::create_symlink(outside_ / "secret.txt", recv_ / "shortcut");
  receive(recv_ / "shortcut", "");
  ASSERT_TRUE(remove("r:0"));
  // symlink_status looks at the link itself. A plain exists() follows it, and would also be false
  // if the target had been deleted and the link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(recv_ / "shortcut")));
  EXPECT_EQ(read(outside_ / "secret.txt"), "keep");
}

TEST_F(ReceivedFilesTest, DeleteRemovesOrForgetsTheFileAndHidesIt) {
  for (bool already_gone : {false, true}) {
    SCOPED_TRACE(already_gone ? "removed by hand" : "on disk");
    receive(recv_ / "photo.jpg");
    // A file that is already gone isn't an error: the delete still succeeds, hides the entry and
    // raises the revision by 1.
    if (already_gone) fs::remove(recv_ / "photo.jpg");
    const auto rev = engine().history_rev();
    ASSERT_TRUE(remove("r:0"));
    EXPECT_FALSE(fs::exists(recv_ / "photo.jpg"));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(engine().history_rev(), rev + 1);
    auto again = remove("r:0");  // hidden rows still have their path
    EXPECT_TRUE(again);
    // Makes room for the second round, which plants the same id "r". The file is hidden by now, so
    // it no longer keeps the transfer's row from being cleared.
    ASSERT_TRUE(engine().with_db([](db::Db& db) { return db.hide_finished_transfers("r"); }));
    engine().clear_history("r");
  }
}

TEST_F(ReceivedFilesTest, ListShowsWhetherEachFileIsStillThere) {
  receive(recv_ / "photo.jpg");
  model::TransferFile a, b;
  a.idx = 0;
  a.path = "moved.txt";
  b.idx = 1;
  b.path = "dir-now";
  plant(transfer_record("r2", "receive", TransferStatus::Completed), {a, b});
  // A folder now stands where the file was stored. It doesn't count as the received file, so
  // "r2:1" is expected as false, just like "r2:0", for which nothing is on disk.
  fs::create_directories(recv_ / "dir-now");
  // The return type is spelled out so that both returns give a Status; if the first mark fails,
  // the second isn't tried.
  ASSERT_TRUE(engine().with_db([&](db::Db& db) -> Status {
    if (auto s = db.mark_file_done("r2", 0, "done", (recv_ / "moved.txt").string()); !s) return s;
    return db.mark_file_done("r2", 1, "done", (recv_ / "dir-now").string());
  }));
  // Keyed by file id, so the comparison doesn't depend on the order of the list.
  std::map<std::string, bool> exists;
  for (const auto& f : listed()) exists[f.id] = f.exists;
  EXPECT_EQ(exists, (std::map<std::string, bool>{{"r:0", true}, {"r2:0", false}, {"r2:1", false}}));
}

}  // namespace
}  // namespace kovalin::engine
