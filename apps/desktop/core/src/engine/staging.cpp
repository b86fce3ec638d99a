/*
 * Turns picked paths into staged items and edits the list that holds them. Each path is measured
 * on the blocking pool, one after the other, and the list's lock is taken only afterwards to add
 * the result. The UI is marked changed once at the end of a call, not per path.
 */
#include "engine/staging.hpp"

#include <exception>
#include <system_error>

#include "common/random.hpp"
#include "engine/engine.hpp"
#include "transfer/source_collection.hpp"
#include "validation/text.hpp"

namespace kovalin::engine {

namespace fs = std::filesystem;

namespace {

struct Measured {
  // Starts as a failure so that a `Measured` can exist before the job's result is assigned to it.
  Result<transfer::SourceCollection> collection = fail(Errc::source_missing);
  bool folder = false;
};

std::string item_name(const fs::path& p) {
  // `filename()` is empty after a trailing separator, so that goes first: "/home/a/photos/" is
  // shown as "photos". A path with no last component falls back to its whole text.
  const fs::path bare = transfer::without_trailing_separator(p);
  fs::path name = bare.filename();
  return validation::to_valid_utf8(name.empty() ? bare.string() : name.string());
}

}  // namespace

boost::asio::awaitable<Status> Engine::stage_paths(std::vector<fs::path> paths) {
  for (fs::path& path : paths) {
    // A named job: GCC 12 mishandles capturing lambda temporaries inside a
    // co_await expression.
    auto job = [path] {
      Measured m;
      m.collection = transfer::collect_source_files(std::span(&path, 1));
      std::error_code ec;
      m.folder = fs::is_directory(path, ec);
      return m;
    };
    Measured measured;
    try {
      measured = co_await blocking_->run(std::move(job));
    } catch (const std::exception& e) {
      // An exception from the job ends the whole call, and paths staged before it stay in the
      // list. A path that merely cannot be collected gets a toast below, and the loop goes on.
      co_return fail(Error::message("staging", e.what()));
    }
    if (!measured.collection) {
      toast("error", measured.collection.error().text());
      continue;
    }
    StagedItem item{random_hex_id(16), item_name(path), path.string(), measured.collection->total_size,
                    measured.collection->file_count, measured.folder};
    const fs::path key = transfer::without_trailing_separator(path);
    // The search and the insert share one lock, so two calls staging the same path cannot both add
    // it. The earlier item stays and the new one is dropped.
    staged_.with([&](std::vector<StagedItem>& list) {
      for (const auto& s : list) {
        if (transfer::without_trailing_separator(s.path) == key) return;
      }
      list.push_back(std::move(item));
    });
  }
  mark_changed();
  co_return Status{};
}

// No id clears the whole list; an id that matches nothing leaves it as it was.
void Engine::unstage(std::optional<std::string_view> id) {
  staged_.with([&](std::vector<StagedItem>& list) {
    if (!id) {
      list.clear();
    } else {
      std::erase_if(list, [&](const StagedItem& s) { return s.id == *id; });
    }
  });
  mark_changed();
}

std::vector<StagedItem> Engine::staged() const {
  return staged_.with([](const std::vector<StagedItem>& list) { return list; });
}

}  // namespace kovalin::engine
