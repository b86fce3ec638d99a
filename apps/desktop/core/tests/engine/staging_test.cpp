/*
 * Covers two steps before sending: staging, which keeps a list of picked paths with their figures,
 * and collection, which turns paths into named transfer items. They treat errors differently:
 * staging reports a bad path as an event and keeps the others, while collection fails as a whole.
 * The tests use a small real tree with known byte counts, so totals can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "transfer/source_collection.hpp"
#include "transfer_fixture.hpp"

namespace kovalin::engine {
namespace {

using namespace kovalin::engine::testing;
namespace fs = std::filesystem;

// Empties the receiver without waiting, stopping at the first empty result. Call it only once the
// action under test has finished.
std::vector<EngineEvent> drain(Broadcast<EngineEvent>::Receiver& rx) {
  std::vector<EngineEvent> out;
  for (auto e = rx.try_recv(); e; e = rx.try_recv()) out.push_back(*e);
  return out;
}

class StagingTest : public TransfersTest {
 protected:
  StagingTest() {
    src_ = root_ / "src";
    fs::create_directories(src_ / "album" / "empty");
    std::ofstream(src_ / "album" / "a.jpg") << "12345";
    std::ofstream(src_ / "album" / "b.txt") << "123";
    std::ofstream(src_ / "note.txt") << "1";
  }
  Status stage(std::vector<fs::path> paths) { return await(engine().stage_paths(std::move(paths))); }

  fs::path src_;
};

TEST_F(StagingTest, StagesEachPathOnceWithItsFigures) {
  auto changes = engine().subscribe_changes();
  ASSERT_TRUE(stage({src_ / "album", src_ / "note.txt"}));
  EXPECT_TRUE(changes.has_changed());
  (void)changes.take();
  // The pending change was taken just before, so the next check sees only what this second staging
  // signals.
  ASSERT_TRUE(stage({src_ / "album"}));
  EXPECT_TRUE(changes.has_changed());  // also when nothing was added

  auto list = engine().staged();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "album");
  // 5 bytes in a.jpg and 3 in b.txt. The empty subfolder adds nothing to the size or the file
  // count.
  EXPECT_EQ(list[0].size, 8u);
  EXPECT_EQ(list[0].files, 2u);
  EXPECT_TRUE(list[0].folder);
  EXPECT_EQ(list[1].name, "note.txt");
  EXPECT_EQ(list[1].files, 1u);
  EXPECT_FALSE(list[1].folder);
  EXPECT_EQ(list[0].id.size(), 32u);
  EXPECT_NE(list[0].id, list[1].id);
}

TEST_F(StagingTest, ATrailingSeparatorNamesTheSameFolder) {
  struct Row {
    const char* name;
    std::vector<fs::path> paths;
  };
  // In std::filesystem "album/" has an empty filename and doesn't compare equal to "album". Left
  // as it is, it would give a nameless entry and a duplicate.
  const std::vector<Row> rows = {
      {"with separator only", {src_ / "album/"}},
      {"plain, then with separator", {src_ / "album", src_ / "album/"}},
      {"with separator, then plain", {src_ / "album//", src_ / "album"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one engine, so the list is emptied before each.
    engine().unstage(std::nullopt);
    ASSERT_TRUE(stage(r.paths));
    auto list = engine().staged();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "album");
    EXPECT_EQ(list[0].files, 2u);
    EXPECT_TRUE(list[0].folder);
  }
}

TEST_F(StagingTest, AFailingPathCostsOnlyItself) {
  // Subscribed before staging, so that the events it sends are caught.
  auto rx = engine().subscribe();
  // The good path stands between two missing ones, which shows that staging goes on after a
  // failure. The call as a whole still succeeds, and each missing path gives its own toast.
  ASSERT_TRUE(stage({src_ / "missing", src_ / "note.txt", src_ / "also-missing"}));
  auto events = drain(rx);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e, EngineEvent::toast("error", "source-missing"));
  ASSERT_EQ(engine().staged().size(), 1u);
  EXPECT_EQ(engine().staged()[0].name, "note.txt");
}

TEST_F(StagingTest, UnstageByIdOrAll) {
  ASSERT_TRUE(stage({src_ / "album", src_ / "note.txt"}));
  const auto id = engine().staged()[0].id;
  // An unknown id is ignored and must not be taken as "all".
  engine().unstage("not-an-id");
  EXPECT_EQ(engine().staged().size(), 2u);
  engine().unstage(id);
  ASSERT_EQ(engine().staged().size(), 1u);
  EXPECT_EQ(engine().staged()[0].name, "note.txt");
  engine().unstage(std::nullopt);
  EXPECT_TRUE(engine().staged().empty());
  auto changes = engine().subscribe_changes();
  engine().unstage(std::nullopt);  // empty already: still a change
  EXPECT_TRUE(changes.has_changed());
}

// ------------------------------------------------------------ source collection

std::vector<std::string> item_paths(const transfer::SourceCollection& c) {
  std::vector<std::string> out;
  // The added slash tells an empty folder from a file of the same name.
  for (const auto& i : c.items) out.push_back(i.p + (i.is_folder() ? "/" : ""));
  // Sorted because the order in which a directory is walked isn't fixed.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(StagingTest, CollectionNamesItemsUnderUniqueTopLevelNames) {
  fs::create_directories(src_ / "other");
  std::ofstream(src_ / "other" / "note.txt") << "22";
  fs::create_directories(src_ / "bare");
  // The link points at the folder that contains it, so following it would go round without end. It
  // gives no item of its own either.
  fs::create_symlink(src_ / "album", src_ / "album" / "loop");  // never followed
  const std::vector<fs::path> picked{src_ / "album", src_ / "note.txt", src_ / "other" / "note.txt", src_ / "bare"};
  auto c = transfer::collect_source_files(picked);
  ASSERT_TRUE(c) << c.error().text();
  // Both picked files are called note.txt, so one gets a number. "note (1).txt" sorts first
  // because a space comes before a dot.
  EXPECT_EQ(item_paths(*c), (std::vector<std::string>{"album/a.jpg", "album/b.txt", "album/empty/", "bare/",
                                                       "note (1).txt", "note.txt"}));
  // 5 + 3 + 1 + 2 bytes in four files. The two folder items count in neither total, but they do
  // have an entry in local_paths, making six there.
  EXPECT_EQ(c->total_size, 11u);
  EXPECT_EQ(c->file_count, 4u);
  EXPECT_EQ(c->local_paths.size(), c->items.size());
  for (const auto& i : c->items) {
    if (i.p == "album/a.jpg") {
      // The file holds just "12345", so the type must come from the extension and not from the
      // content.
      EXPECT_EQ(i.t, "image/jpeg");
    }
    if (i.p == "album/empty") {
      EXPECT_EQ(i.s, 0u);
    }
  }
}

TEST_F(StagingTest, CollectionFailsWithoutPartialResult) {
  // The first path is fine, yet the caller gets only the error and none of the items.
  const std::vector<fs::path> picked{src_ / "note.txt", src_ / "gone"};
  auto c = transfer::collect_source_files(picked);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "source-missing");
}

}  // namespace
}  // namespace kovalin::engine
