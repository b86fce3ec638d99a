#pragma once
// An engine on a fake clock with helpers to plant transfers in its store
// and its transfer table, and to wait for its coroutine operations.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "db/db_fixture.hpp"
#include "engine/engine.hpp"
#include "engine_fixture.hpp"

namespace kovalin::engine::testing {

inline const std::string kPeer = std::string(32, 'a');
inline const std::string kOtherPeer = std::string(32, 'b');

// The store tests' record as one file of 1000 bytes in one chunk, from kPeer.
inline model::TransferRecord transfer_record(std::string id, std::string direction = "send",
                                          model::TransferStatus status = model::TransferStatus::Pending,
                                          std::int64_t created_at = 1000) {
  model::TransferRecord t = db::testing::transfer_record(std::move(id), std::move(direction), status, created_at);
  t.peer_id = kPeer;
  t.total_size = 1000;
  t.file_count = 1;
  t.chunk_count = 1;
  return t;
}

class TransfersTest : public EngineTest {
 protected:
  // Stores the transfer (with `files`) at its status and enters its handle.
  std::shared_ptr<TransferHandle> plant(model::TransferRecord record, std::vector<model::TransferFile> files = {},
                                        bool user_paused = false, std::string dest_dir = "") {
    model::TransferRow row;
    row.record = record;
    row.dest_dir = std::move(dest_dir);
    row.manifest_hash = "abc";
    auto status = engine().with_db([&](db::Db& db) -> Status {
      if (auto in = db.insert_transfer(row, files); !in) return in;
      return db.update_transfer(record, user_paused);
    });
    if (!status) throw std::runtime_error("plant: " + status.error().text());
    auto h = TransferHandle::create(std::move(record), user_paused, clock_->monotonic());
    engine().add_transfer(h);
    return h;
  }

  std::string stored_status(const std::string& id) {
    auto row = engine().with_db([&](db::Db& db) { return db.get_transfer(id); });
    if (!row || !*row) return "<none>";
    return std::string(model::name((*row)->record.status));
  }

  template <class T>
  T await(boost::asio::awaitable<T> op) {
    return boost::asio::co_spawn(runtime_->executor(), std::move(op), boost::asio::use_future).get();
  }
};

}  // namespace kovalin::engine::testing
