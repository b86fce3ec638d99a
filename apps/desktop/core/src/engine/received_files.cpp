#include "engine/received_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "engine/engine.hpp"
#include "validation/path.hpp"
#include "validation/text.hpp"

namespace kovalin::engine {

namespace fs = std::filesystem;

namespace {

Error os_error(const fs::path& path, int err) { return Error::message(path.string(), std::strerror(err)); }

Error leaves_receive_folder() { return Error(Errc::leaves_receive_folder); }

}  // namespace

Result<std::optional<fs::path>> entry_inside(const fs::path& root, const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail(leaves_receive_folder());
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail(Error::message(root.string(), ec.message()));
  const fs::path folder = fs::canonical(path.parent_path(), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<fs::path>();
  if (ec) return fail(Error::message(path.parent_path().string(), ec.message()));
  if (!validation::path_within(real_root, folder)) return fail(leaves_receive_folder());
  return std::optional<fs::path>(folder / name);
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link also never replaces.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return {};
      err = errno;
      ::unlink(to.c_str());
      return fail(os_error(from, err));
    }
    err = errno;
  }
  if (err == EEXIST || err == ENOTEMPTY) return fail(Errc::name_exists);
  return fail(os_error(from, err));
}

// ------------------------------------------------------------ engine operations

Result<fs::path> Engine::received_file_path(std::string_view key) {
  auto found = db_.with([&](db::Db& db) { return db.final_path(key); });
  if (!found) return fail(found.error());
  if (!*found) return fail(Errc::not_found);
  return fs::path(**found);
}

boost::asio::awaitable<Status> Engine::delete_received_file(std::string key) {
  auto current = received_file_path(key);
  if (!current) co_return fail(current.error());
  const fs::path root = receive_dir();
  // The job is a named local: GCC 12 mishandles lambda temporaries with
  // captures inside a co_await expression.
  auto job = [root, path = *current]() -> Status {
    auto place = entry_inside(root, path);
    if (!place) return fail(place.error());
    if (!*place) return {};  // its folder is gone, so is the file
    if (::unlink((*place)->c_str()) != 0 && errno != ENOENT) return fail(os_error(path, errno));
    return {};
  };
  Status removed = co_await blocking_->run(std::move(job));
  if (!removed) co_return removed;
  auto hidden = db_.with([&](db::Db& db) { return db.rename_or_hide_file(key, std::nullopt); });
  if (!hidden) co_return fail(hidden.error());
  bump_history_rev();
  co_return Status{};
}

boost::asio::awaitable<Status> Engine::rename_received_file(std::string key, std::string new_name) {
  auto current = received_file_path(key);
  if (!current) co_return fail(current.error());
  const std::string name(validation::trim_white_space(new_name));
  auto segments = validation::split_relative_path(name);
  if (!segments) co_return fail(segments.error());
  if (segments->size() != 1) co_return fail(Errc::bad_name);
  if (validation::safe_file_name(name) != name) co_return fail(Errc::bad_name);
  const fs::path target = current->parent_path() / name;
  if (target == *current) co_return Status{};

  const fs::path root = receive_dir();
  auto job = [root, from = *current, name]() -> Status {
    auto place = entry_inside(root, from);
    if (!place) return fail(place.error());
    if (!*place) return fail(os_error(from, ENOENT));
    const fs::path to = (*place)->parent_path() / name;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return fail(Errc::name_exists);
    return rename_no_replace(**place, to);
  };
  Status renamed = co_await blocking_->run(std::move(job));
  if (!renamed) co_return renamed;
  const std::string stored = target.string();
  auto saved = db_.with([&](db::Db& db) { return db.rename_or_hide_file(key, stored); });
  if (!saved) co_return fail(saved.error());
  bump_history_rev();
  co_return Status{};
}

boost::asio::awaitable<Result<std::vector<model::ReceivedFile>>> Engine::received_files() {
  auto rows = db_.with([](db::Db& db) { return db.received_files(); });
  if (!rows) co_return fail(rows.error());
  auto job = [list = std::move(*rows)]() mutable -> Result<std::vector<model::ReceivedFile>> {
    for (auto& f : list) {
      struct stat st {};
      f.exists = ::stat(f.path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    }
    return std::move(list);
  };
  co_return co_await blocking_->run(std::move(job));
}

}  // namespace kovalin::engine
