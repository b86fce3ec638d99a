/*
 * Serves a share over HTTP: the server task accepts sockets, and each connection's coroutine reads
 * a request head, routes it and answers with the page, a file or part of one, a zip or a stored
 * upload. Disk work runs as jobs on the host's blocking pool; download bytes come back through a
 * piece channel, while upload bytes go out one piece per job. Handlers return an After that tells
 * the connection loop whether another head may follow. Connections share the ShareState (token,
 * files, counters) and the ServerLimits (options, live count), and both outlive the server task
 * while a connection still holds them.
 */
#include "share/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <optional>
#include <span>
#include <system_error>

#include "common/log.hpp"
#include "common/random.hpp"
#include "share/activity.hpp"
#include "share/download.hpp"
#include "share/file_io.hpp"
#include "share/media_types.hpp"
#include "share/page.hpp"
#include "share/pieces.hpp"
#include "share/router.hpp"
#include "share/upload.hpp"
#include "share/zip.hpp"
#include "transfer/source_collection.hpp"

namespace kovalin::share {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
// Makes a co_await return the error code as the first tuple element instead of throwing, so a
// dropped peer is an ordinary branch.
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

// Also the most pieces stream_pieces joins into one write, so a file write carries at most 8 *
// 262,144 = 2,097,152 bytes.
constexpr std::size_t kPieceChannelSize = 8;
constexpr std::size_t kReadPiece = 262'144;
constexpr std::size_t kUploadPiece = 524'288;

std::shared_ptr<spdlog::logger> logger() { return log::get("kovalin_core::share"); }

// Runs `f` on the host's blocking pool and resumes on the caller's
// executor; none when the pool has ended. Callers pass a named job: g++ 12
// copies a lambda temporary inside a co_await expression bit for bit, so
// the temporary and the moved job would free the same captures.
template <class F>
auto run_blocking(ShareHost& host, F f) {
  using R = std::invoke_result_t<F>;
  // async_initiate suspends the caller and hands over its continuation as `handler`; calling it
  // once resumes the caller. R can't be void because it travels in an optional, so a job with
  // nothing to report still returns a value.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<R>)>(
      [&host](auto handler, F f) {
        using Handler = decltype(handler);
        // The caller's executor (often a strand) stays on the runtime: the
        // pool thread only posts to the runtime's plain executor.
        struct Op {
          Handler handler;
          asio::associated_executor_t<Handler> ex;
          // Stays empty unless the job ran, which is how a refused job reaches the caller.
          std::optional<R> result;
        };
        // Read before the handler is moved into the Op on the next line.
        auto ex = asio::get_associated_executor(handler);
        auto op = std::make_shared<Op>(Op{std::move(handler), std::move(ex), std::nullopt});
        auto finish = [](std::shared_ptr<Op> op) {
          // Copied out first: the same post call moves `op` into its lambda, and the order in
          // which arguments are evaluated is not fixed.
          auto target = op->ex;
          asio::post(target, [op = std::move(op)]() mutable { std::move(op->handler)(std::move(op->result)); });
        };
        // The job holds a copy of `op`, not the only one, so the refusal branch below can still
        // complete the handler.
        auto job = [f = std::move(f), op, io = host.executor(), finish]() mutable {
          op->result.emplace(f());
          asio::post(io, [op = std::move(op), finish]() mutable { finish(std::move(op)); });
        };
        if (!host.post_blocking(std::move(job))) finish(std::move(op));
      },
      use_awaitable, std::move(f));
}

// Held by shared_ptr by the accept loop and by each connection, so a connection that outlasts the
// listener keeps its timeouts and its place in the count.
struct ServerLimits {
  ShareOptions options;
  std::atomic<std::size_t> live{0};
};

// `keep` lets run() read the next head; the other two both end the connection. `abort` is returned
// when a write failed or a body fell short, so the answer can't be finished.
enum class After { keep, close, abort };

// One accepted socket whose requests are answered one after another. version_, keep_alive_ and
// body_pending_ describe the request at hand and are set by handle() before a handler reads them.
// The object lives as long as the coroutine that accept_loop spawns for it.
class Connection {
 public:
  Connection(tcp::socket socket, std::shared_ptr<ShareState> share, std::shared_ptr<ServerLimits> limits)
      : stream_(std::move(socket)), share_(std::move(share)), limits_(std::move(limits)) {}

  asio::awaitable<void> run();

 private:
  using HeadParser = http::request_parser<http::empty_body>;

  asio::awaitable<After> handle(HeadParser& parser);
  asio::awaitable<After> serve_page(const http::request<http::empty_body>& req, const Route& route);
  asio::awaitable<After> serve_file(const http::request<http::empty_body>& req, const Route& route);
  asio::awaitable<After> serve_zip(const http::request<http::empty_body>& req, const Route& route);
  asio::awaitable<After> serve_upload(HeadParser& parser, const Route& route);

  template <class Body>
  asio::awaitable<bool> write(http::response<Body>& res) {
    stream_.expires_after(limits_->options.body_timeout);
    auto [ec, n] = co_await http::async_write(stream_, res, tuple_awaitable);
    co_return !ec;
  }
  // Sends the head alone: for HEAD, for an interim 100, and ahead of a body streamed by hand. The
  // serializer adds no fields, so the caller must have set content-length already.
  asio::awaitable<bool> write_header(http::response<http::empty_body>& res) {
    stream_.expires_after(limits_->options.body_timeout);
    http::response_serializer<http::empty_body> sr(res);
    auto [ec, n] = co_await http::async_write_header(stream_, sr, tuple_awaitable);
    co_return !ec;
  }
  asio::awaitable<bool> write_bytes(std::span<const std::uint8_t> bytes) {
    stream_.expires_after(limits_->options.body_timeout);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(bytes.data(), bytes.size()), tuple_awaitable);
    co_return !ec;
  }
  // Streams the channel's pieces after the header; `on_piece` sees each
  // piece before it is written. False when the body could not complete.
  template <class OnPiece>
  asio::awaitable<bool> stream_pieces(PieceReceiver& rx, std::uint64_t announced, OnPiece on_piece);

  asio::awaitable<After> plain(http::status status, std::string_view body, bool keep_alive_allowed = true);
  asio::awaitable<After> not_found() { return plain(http::status::not_found, "404"); }

  // Beast's form of the version, 11 for HTTP/1.1; answers repeat the request's version.
  unsigned version_ = 11;
  bool keep_alive_ = true;
  // True while the request's body has not been read off the connection. Keep-alive is then ruled
  // out, because the leftover bytes would be parsed as the next head.
  bool body_pending_ = false;
  beast::tcp_stream stream_;
  // Reading a head may take in more than the head, such as the start of an upload or the next
  // request, so this lives with the connection and not with one request.
  beast::flat_buffer buffer_;
  std::shared_ptr<ShareState> share_;
  std::shared_ptr<ServerLimits> limits_;
};

// The token is part of the share's URL, so no-referrer keeps it from being passed on to other
// sites, and no-store keeps answers out of caches. nosniff holds the browser to the content type
// that was sent.
void add_security_headers(http::response_header<>& h) {
  h.set("x-content-type-options", "nosniff");
  h.set("referrer-policy", "no-referrer");
  h.set("cache-control", "no-store");
  h.set("x-frame-options", "DENY");
}

// Answers with a short text. The connection stays open only if the client wants it, the caller
// allows it and no body is waiting: a 507 sent before the upload was read closes the connection,
// while a 404 to a plain GET does not.
asio::awaitable<After> Connection::plain(http::status status, std::string_view body, bool keep_alive_allowed) {
  http::response<http::string_body> res(status, version_);
  if (!body.empty()) res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(body);
  // Derives content-length from the body, so it has to follow the assignment above; a client on a
  // kept connection needs it to find the end of the answer.
  res.prepare_payload();
  bool keep = keep_alive_ && keep_alive_allowed && !body_pending_;
  res.keep_alive(keep);
  if (!co_await write(res)) co_return After::abort;
  co_return keep ? After::keep : After::close;
}

asio::awaitable<void> Connection::run() {
  const auto& opts = limits_->options;
  for (;;) {
    // A parser takes in one message only, so each request gets a new one.
    HeadParser parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // Beast checks content-length against its default body limit while reading the head, which
    // would turn large uploads away here. serve_upload compares the length with the free space
    // instead.
    parser.body_limit(boost::none);
    stream_.expires_after(opts.head_timeout);
    auto [ec, n] = co_await http::async_read_header(stream_, buffer_, parser, tuple_awaitable);
    if (ec) {
      // No request was parsed, so the values left by the previous one must not shape this answer.
      version_ = 11;
      keep_alive_ = false;
      // An oversized head gets 431 and a malformed one 400. A peer that left or fell silent gets
      // no answer.
      if (ec == http::error::header_limit) {
        co_await plain(http::status::request_header_fields_too_large, "");
      } else if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
                 ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
        co_await plain(http::status::bad_request, "");
      }
      break;
    }
    After after = co_await handle(parser);
    if (after != After::keep) break;
  }
  // Errors are dropped here because the peer may already be gone.
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

asio::awaitable<After> Connection::handle(HeadParser& parser) {
  auto& req = parser.get();
  version_ = req.version();
  keep_alive_ = req.keep_alive();
  // After the head alone, the parser is done only if no body follows; a content-length of 0 counts
  // as no body.
  body_pending_ = !parser.is_done();
  // The two fields can give different ends for the body, so there is no sure place where a next
  // request would start.
  if (req.count(http::field::content_length) && req.count(http::field::transfer_encoding)) {
    keep_alive_ = false;
    co_return co_await plain(http::status::bad_request, "");
  }
  Route route = match_route(std::string_view(req.target().data(), req.target().size()));
  // Order of the checks: an unknown path gives 404 whatever the method, a known path with the
  // wrong method gives 405, and only then is a malformed part of the path reported as 400.
  if (route.kind == RouteKind::none) co_return co_await plain(http::status::not_found, "");
  const bool get_route = route.kind != RouteKind::upload;
  const auto method = req.method();
  const bool allowed = get_route ? (method == http::verb::get || method == http::verb::head) : method == http::verb::put;
  if (!allowed) {
    http::response<http::empty_body> res(http::status::method_not_allowed, version_);
    res.set(http::field::allow, allowed_methods(route.kind));
    res.content_length(0);
    bool keep = keep_alive_ && !body_pending_;
    res.keep_alive(keep);
    if (!co_await write(res)) co_return After::abort;
    co_return keep ? After::keep : After::close;
  }
  if (route.bad_request) co_return co_await plain(http::status::bad_request, *route.bad_request);
  switch (route.kind) {
    case RouteKind::page: co_return co_await serve_page(req, route);
    case RouteKind::file: co_return co_await serve_file(req, route);
    case RouteKind::zip: co_return co_await serve_zip(req, route);
    case RouteKind::upload: co_return co_await serve_upload(parser, route);
    case RouteKind::none: break;
  }
  co_return After::close;
}

asio::awaitable<After> Connection::serve_page(const http::request<http::empty_body>& req, const Route& route) {
  // The share holds its host weakly; this lock keeps the host alive until the answer is out.
  auto host = share_->host.lock();
  if (!host || !share_token_matches(*share_, route.token)) co_return co_await not_found();
  // Comes after the token check, so a request with a wrong or outdated token does not extend the
  // share's life.
  share_->touch();
  auto page = render_share_page(*share_, host->settings());
  http::response<http::string_body> res(http::status::ok, version_);
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set("content-security-policy", page.csp);
  add_security_headers(res);
  res.body() = std::move(page.html);
  res.prepare_payload();
  bool keep = keep_alive_ && !body_pending_;
  res.keep_alive(keep);
  if (req.method() == http::verb::head) {
    // Copies the finished fields, content-length included, so HEAD announces what GET would send.
    // prepare_payload() must have run by now.
    http::response<http::empty_body> head{http::response_header<>(res.base())};
    if (!co_await write_header(head)) co_return After::abort;
  } else if (!co_await write(res)) {
    co_return After::abort;
  }
  co_return keep ? After::keep : After::close;
}

// Waits for one piece, then adds those already queued, up to eight, and sends them in one gathered
// write. The head has already promised `announced` bytes, so after a false the caller can only end
// the connection.
template <class OnPiece>
asio::awaitable<bool> Connection::stream_pieces(PieceReceiver& rx, std::uint64_t announced, OnPiece on_piece) {
  std::uint64_t sent = 0;
  std::vector<Piece> batch;
  std::vector<asio::const_buffer> buffers;
  for (;;) {
    PieceItem item = co_await rx->receive();
    if (auto* piece = std::get_if<Piece>(&item)) {
      // Whatever else waits goes out in the same write.
      batch.push_back(std::move(*piece));
      while (batch.size() < kPieceChannelSize)
        if (auto more = rx->try_take_piece()) {
          batch.push_back(std::move(*more));
        } else {
          break;
        }
      buffers.clear();
      std::uint64_t bytes = 0;
      for (auto& p : batch) {
        // sent + bytes never exceeds announced, so the subtraction can't wrap. With 100 announced,
        // 60 sent and 30 in this batch, 10 are left, and an 11-byte piece stops the stream before
        // any of the batch is written.
        if (p.size() > announced - sent - bytes) co_return false;
        on_piece(p);
        bytes += p.size();
        buffers.emplace_back(p.data(), p.size());
      }
      // One deadline covers the whole batch, not each piece of it.
      stream_.expires_after(limits_->options.body_timeout);
      auto [ec, n] = co_await asio::async_write(stream_, buffers, tuple_awaitable);
      if (ec) co_return false;
      sent += bytes;
      // `buffers` points into the pieces, so their memory may be handed back for reuse only once
      // the write has finished.
      for (auto& p : batch) rx->recycle(std::move(p));
      batch.clear();
      continue;
    }
    if (std::holds_alternative<PieceError>(item)) co_return false;
    // The sender is finished. If it stopped early, as when a file shrank while being read, the sum
    // falls short and this is false.
    co_return sent == announced;
  }
}

// Opens the file on the pool, settles the range, sends the head, then writes pieces while a pool
// job reads them.
asio::awaitable<After> Connection::serve_file(const http::request<http::empty_body>& req, const Route& route) {
  auto host = share_->host.lock();
  if (!host || !share_token_matches(*share_, route.token)) co_return co_await not_found();
  share_->touch();
  // The index comes from the request and is checked at full width before it is narrowed to size_t.
  if (route.index >= share_->files.size()) co_return co_await not_found();
  const SharedFile& entry = share_->files[static_cast<std::size_t>(route.index)];

  // `file` stays empty whether opening or reading the metadata failed, so both end in the same
  // 404.
  struct Opened {
    std::optional<ReadFile> file;
    ReadFile::Meta meta;
  };
  // Size and time are taken from the open file, not looked up by path again, so the announced
  // length belongs to the file that is then read.
  auto open_job = [path = entry.path]() -> Opened {
    Opened o;
    auto f = ReadFile::open(path);
    if (!f) return o;
    auto m = f->meta();
    if (!m) return o;
    o.meta = *m;
    o.file.emplace(std::move(*f));
    return o;
  };
  auto opened = co_await run_blocking(*host, std::move(open_job));
  if (!opened || !opened->file) co_return co_await not_found();
  const std::uint64_t length = opened->meta.size;
  const std::string etag = share_etag(length, opened->meta.mtime_ms);

  // Stays empty if the client sent no Range, or sent an If-Range that differs from the current
  // tag. In the second case it gets the whole file with 200, not a part that may not fit what it
  // already holds.
  std::optional<std::string_view> range;
  auto if_range = req.find(http::field::if_range);
  auto range_it = req.find(http::field::range);
  if (range_it != req.end() &&
      (if_range == req.end() || std::string_view(if_range->value().data(), if_range->value().size()) == etag))
    range = std::string_view(range_it->value().data(), range_it->value().size());
  RangeOutcome outcome = parse_range_header(range, length);
  if (std::holds_alternative<Unsatisfiable>(outcome)) {
    http::response<http::empty_body> res(http::status::range_not_satisfiable, version_);
    // The form with an asterisk tells the client the real size, so it can ask again within it.
    res.set(http::field::content_range, "bytes */" + std::to_string(length));
    res.content_length(0);
    bool keep = keep_alive_ && !body_pending_;
    res.keep_alive(keep);
    if (!co_await write(res)) co_return After::abort;
    co_return keep ? After::keep : After::close;
  }
  const auto* part = std::get_if<ByteRange>(&outcome);
  const std::uint64_t start = part ? part->start : 0;
  // `end` is inclusive. Bytes 100 to 199 of a 1000-byte file give a count of 199 - 100 + 1 = 100.
  const std::uint64_t count = part ? part->end - part->start + 1 : length;
  // Decides whether this answer may count as a download: 100 + 100 is not 1000, but bytes 900 to
  // 999 reach the end. A client that fetches a file in consecutive parts is thus counted once.
  const bool ends_at_eof = start + count == length;

  // Keeps the share's active count raised until this coroutine returns, so expiry_watch can't end
  // the share during a long transfer.
  ShareActivity activity(share_);
  const std::string_view name = download_name(entry.name);
  http::response<http::empty_body> res(part ? http::status::partial_content : http::status::ok, version_);
  res.set(http::field::content_length, std::to_string(count));
  res.set(http::field::accept_ranges, "bytes");
  res.set(http::field::etag, etag);
  res.set(http::field::content_type, share_content_type(name));
  res.set(http::field::content_disposition, content_disposition(name));
  if (part)
    res.set(http::field::content_range,
            "bytes " + std::to_string(part->start) + "-" + std::to_string(part->end) + "/" + std::to_string(length));
  add_security_headers(res);
  bool keep = keep_alive_ && !body_pending_;
  res.keep_alive(keep);

  // The head is the complete answer here, so no reader job is started. A count of 0 means an empty
  // file.
  if (req.method() == http::verb::head || count == 0) {
    if (!co_await write_header(res)) co_return After::abort;
    co_return keep ? After::keep : After::close;
  }

  auto channel = std::make_shared<PieceChannel>(kPieceChannelSize, host->executor());
  PieceReceiver rx(channel);
  // The job owns the file and the sender and uses nothing of the connection, which may end before
  // the job does.
  bool posted = host->post_blocking([file = std::move(*opened->file), tx = PieceSender(channel), start,
                                     count]() mutable {
    if (start != 0) {
      if (auto s = file.seek(start); !s) {
        tx->send(PieceError{s.error().text()});
        return;
      }
    }
    std::uint64_t remaining = count;
    while (remaining > 0) {
      // A 600,000-byte file asks for 262,144, again 262,144, then 75,712 bytes when each read
      // fills its piece.
      Piece buf = tx->buffer(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadPiece)));
      auto n = file.read_some(buf);
      if (!n) {
        tx->send(PieceError{n.error().text()});
        return;
      }
      if (*n == 0) return;  // shorter than announced: the body ends early
      // A read may return less than was asked for, so the piece is cut to what arrived and only
      // that is subtracted.
      buf.resize(*n);
      remaining -= *n;
      // A refused send ends the job, so the rest of the file isn't read for nothing.
      if (!tx->send(std::move(buf))) return;
    }
  });
  // The job is posted before the head goes out because a 404 can still be sent only at this point.
  if (!posted) co_return co_await not_found();
  if (!co_await write_header(res)) co_return After::abort;

  std::uint64_t remaining = count;
  auto& share = *share_;
  bool complete = co_await stream_pieces(rx, count, [&](const Piece& piece) {
    share.touch();
    // True at the last piece. For 300,000 bytes, a first piece of 262,144 leaves 37,856, and the
    // next piece of that size meets the test.
    if (remaining <= piece.size() && ends_at_eof) share.downloads.fetch_add(1);
    remaining = remaining > piece.size() ? remaining - piece.size() : 0;
  });
  if (!complete) co_return After::abort;
  co_return keep ? After::keep : After::close;
}

// Sends all files as one archive, with no support for ranges. The length is worked out from the
// entries before any content is read, so stream_all_zip must produce exactly that many bytes or
// the connection is ended.
asio::awaitable<After> Connection::serve_zip(const http::request<http::empty_body>& req, const Route& route) {
  auto host = share_->host.lock();
  if (!host || !share_token_matches(*share_, route.token)) co_return co_await not_found();
  share_->touch();
  if (share_->files.empty()) co_return co_await not_found();
  auto entries = zip_entries(*share_, static_cast<std::uint64_t>(host->clock().wall_millis()));
  const std::uint64_t length = zip_archive_length(entries);
  // Shared so that the pool job can take it over: the share then counts as active until the job is
  // done, even if the connection ends first.
  auto activity = std::make_shared<ShareActivity>(share_);

  http::response<http::empty_body> res(http::status::ok, version_);
  res.set(http::field::content_type, "application/zip");
  res.set(http::field::content_length, std::to_string(length));
  res.set(http::field::content_disposition, content_disposition(share_->name + ".zip"));
  add_security_headers(res);
  bool keep = keep_alive_ && !body_pending_;
  res.keep_alive(keep);
  if (req.method() == http::verb::head) {
    if (!co_await write_header(res)) co_return After::abort;
    co_return keep ? After::keep : After::close;
  }

  auto channel = std::make_shared<PieceChannel>(kPieceChannelSize, host->executor());
  PieceReceiver rx(channel);
  bool posted = host->post_blocking(
      [entries = std::move(entries), tx = PieceSender(channel), activity = std::move(activity), share = share_]() mutable {
        auto status = stream_all_zip(entries, *tx, *share);
        if (!status) {
          tx->send(PieceError{status.error().text()});
        } else {
          // Counted once the whole archive has been handed to the channel, which can be before the
          // last bytes reach the client.
          share->downloads.fetch_add(1);
        }
        { PieceSender gone = std::move(tx); }
        // The sender is released first, so the end of the stream doesn't wait for the work done
        // when the activity ends.
        activity.reset();
      });
  if (!posted) co_return co_await not_found();
  if (!co_await write_header(res)) co_return After::abort;
  bool complete = co_await stream_pieces(rx, length, [](const Piece&) {});
  if (!complete) co_return After::abort;
  co_return keep ? After::keep : After::close;
}

// Checks token, name, length and free space before reading any of the body, then writes it to a
// partial upload, and finally places and records the file. A refusal during those checks closes
// the connection if a body is pending.
asio::awaitable<After> Connection::serve_upload(HeadParser& parser, const Route& route) {
  auto host = share_->host.lock();
  if (!host || !share_->upload || !share_token_matches(*share_, route.token)) co_return co_await not_found();
  share_->touch();
  if (!valid_upload_name(route.name)) co_return co_await plain(http::status::bad_request, "name");
  auto& req = parser.get();
  auto cl = req.find(http::field::content_length);
  std::optional<std::uint64_t> length;
  if (cl != req.end()) length = parse_content_length(std::string_view(cl->value().data(), cl->value().size()));
  // Empty both when the header is absent and when it could not be parsed.
  if (!length) co_return co_await plain(http::status::length_required, "length");

  const auto settings = host->settings();
  const std::filesystem::path receive_dir = settings.receiveDir;
  auto space_job = [host, receive_dir] { return host->available_space(receive_dir); };
  auto free = co_await run_blocking(*host, std::move(space_job));
  // Only a known shortage refuses the upload; if the pool refused the job or no figure came back,
  // the upload goes on.
  if (free && *free && too_little_space(**free, *length))
    co_return co_await plain(http::status::insufficient_storage, "no-space");
  const std::int64_t now = host->clock().wall_millis();
  std::optional<std::string_view> modified_header;
  if (auto m = req.find("x-modified"); m != req.end())
    modified_header = std::string_view(m->value().data(), m->value().size());
  const std::int64_t modified = upload_modified_time(modified_header, now);

  ShareActivity activity(share_);
  auto expect = req.find(http::field::expect);
  // The client is holding back the body until it is told to go on, so this waits until the checks
  // have passed. It is an interim answer; the final one follows for the same request.
  if (expect != req.end() && beast::iequals(expect->value(), "100-continue") && !parser.is_done()) {
    http::response<http::empty_body> cont(http::status::continue_, version_);
    if (!co_await write_header(cont)) co_return After::abort;
  }

  const std::string id = random_hex_id();
  auto create_job = [receive_dir, id] { return PartialUpload::create(receive_dir, id); };
  auto partial = co_await run_blocking(*host, std::move(create_job));
  // The reason goes to the log and the client sees only "disk". The coroutine uses its captures
  // and `why` by reference, so each call has to be awaited on the spot. The connection isn't kept
  // after such a failure.
  auto fail_upload = [&](std::string_view why) -> asio::awaitable<After> {
    logger()->warn("share upload: {}", why);
    co_return co_await plain(http::status::internal_server_error, "disk", false);
  };
  // An empty outer value means the job never ran; an error in the inner one means it ran and
  // failed. The checks on later jobs follow the same pattern.
  if (!partial) co_return co_await fail_upload("blocking pool stopped");
  if (!*partial) co_return co_await fail_upload(partial->error().text());
  auto upload = std::make_shared<PartialUpload>(std::move(**partial));
  const std::int64_t started = host->clock().wall_millis();

  // The body is framed by its length alone (a chunked one was refused), so
  // it is read straight into the piece: first what came with the head, then
  // from the socket, never past the announced length.
  std::uint64_t received = 0;
  std::vector<std::uint8_t> piece(kUploadPiece);
  std::optional<std::string> error;
  while (received < *length) {
    std::size_t filled = 0;
    // A length of 1,200,000 is taken as 524,288, 524,288 and 151,424 bytes.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(*length - received, piece.size()));
    while (filled < want) {
      // The copy is capped at what the body still needs, so bytes of a following request stay in
      // buffer_ for the next head.
      if (buffer_.size() > 0) {
        auto n = asio::buffer_copy(asio::buffer(piece.data() + filled, want - filled), buffer_.data());
        buffer_.consume(n);
        filled += n;
        continue;
      }
      stream_.expires_after(limits_->options.body_timeout);
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(piece.data() + filled, want - filled),
                                                       tuple_awaitable);
      // Added before the error check, because a read can report bytes together with an error.
      filled += n;
      if (ec) {
        error = "cut short";
        break;
      }
    }
    if (filled > 0) {
      // Capturing `piece` by reference works because the coroutine waits for the job before it
      // touches the piece again.
      auto write_job = [upload, &piece, filled] {
        return upload->write(std::span<const std::uint8_t>(piece.data(), filled));
      };
      auto wrote = co_await run_blocking(*host, std::move(write_job));
      // An earlier error is kept, so a cut connection isn't hidden by a write failure that follows
      // it.
      if (!error && (!wrote || !*wrote)) error = wrote ? wrote->error().text() : std::string("blocking pool stopped");
    }
    received += filled;
    if (error) break;
  }
  // Once the body is fully read, the connection may be kept; plain() reads this flag.
  body_pending_ = received != *length;
  if (!error && received != *length) error = "cut short";
  if (error) {
    // Hands the upload to the pool to be destroyed there, keeping that work off the runtime's
    // threads. It returns true only because run_blocking needs a value.
    auto drop_job = [u = std::move(upload)]() mutable {
      u.reset();
      return true;
    };
    co_await run_blocking(*host, std::move(drop_job));
    co_return co_await fail_upload(*error);
  }

  BrowserUpload record;
  record.id = id;
  record.folder = receive_dir;
  record.bytes = received;
  record.started_ms = started;
  record.modified_ms = modified;
  // Places the file, then records it. The path and name in the record come from what place()
  // returned, not from the name in the request.
  auto place_job = [host, upload = std::move(upload), name = route.name, modified, record]() mutable -> Status {
    auto final_path = upload->place(name, modified);
    upload.reset();
    if (!final_path) return fail(final_path.error());
    record.path = *final_path;
    record.file_name = final_path->filename().string();
    record.completed_ms = host->clock().wall_millis();
    auto recorded = host->record_upload(record);
    if (!recorded) {
      // A file that could not be recorded is removed, so none stays behind without a record. The
      // recording error is what gets reported, whether or not the removal worked.
      std::error_code ec;
      std::filesystem::remove(*final_path, ec);
      return recorded;
    }
    return {};
  };
  auto placed = co_await run_blocking(*host, std::move(place_job));
  if (!placed) co_return co_await fail_upload("blocking pool stopped");
  if (!*placed) co_return co_await fail_upload(placed->error().text());
  // Counted only once the file is both placed and recorded.
  share_->uploads.fetch_add(1);
  co_return co_await plain(http::status::created, "ok");
}

// An empty result means a quiet end; any other text is a listener error that the server task logs.
asio::awaitable<std::string> accept_loop(tcp::acceptor& acceptor, std::shared_ptr<ShareState> share,
                                         std::shared_ptr<ServerLimits> limits) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer wait(ex);
  for (;;) {
    // At the limit nothing is accepted and the count is polled every 20 ms. Only this loop raises
    // the count, so it can't overshoot.
    while (limits->live.load() >= limits->options.max_connections) {
      wait.expires_after(std::chrono::milliseconds(20));
      auto [ec] = co_await wait.async_wait(tuple_awaitable);
      if (ec) co_return std::string();
    }
    auto host = share->host.lock();
    if (!host) co_return std::string();
    auto [ec, socket] = co_await acceptor.async_accept(host->executor(), tuple_awaitable);
    if (ec == asio::error::operation_aborted) co_return std::string();
    if (ec) {
      // Out of descriptors or a connection reset before it was taken: the
      // listener itself is fine.
      if (ec == asio::error::no_descriptors || ec == asio::error::connection_aborted ||
          ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        // The pause gives other connections time to free resources; retrying at once would spin on
        // the same error.
        wait.expires_after(std::chrono::milliseconds(50));
        co_await wait.async_wait(tuple_awaitable);
        continue;
      }
      co_return ec.message();
    }
    // Raised before the spawn, so the matching decrement can't come first. The completion handler
    // runs however the coroutine ends, an exception included, so the place is given back.
    limits->live.fetch_add(1);
    auto strand = asio::make_strand(host->executor());
    auto conn = std::make_shared<Connection>(std::move(socket), share, limits);
    asio::co_spawn(strand, [conn]() { return conn->run(); },
                   [limits](std::exception_ptr) { limits->live.fetch_sub(1); });
  }
}

// Returns when the host is gone, the sleep reports a stop or the share has been idle too long; any
// of these ends the server task. As the test runs once per poll, a share can last up to about one
// interval past the limit.
asio::awaitable<void> expiry_watch(std::shared_ptr<ShareState> share, std::chrono::milliseconds poll) {
  for (;;) {
    auto host = share->host.lock();
    if (!host) co_return;
    if (!co_await host->clock().sleep_for(poll)) co_return;
    auto now = static_cast<std::uint64_t>(host->clock().wall_millis());
    if (share->active.load() == 0 && now > share->last_activity.load() + static_cast<std::uint64_t>(kIdleLimitMs))
      co_return;
  }
}

asio::awaitable<void> run_share_server_task(std::shared_ptr<ShareState> share, std::shared_ptr<tcp::acceptor> acceptor,
                                            std::shared_ptr<ServerLimits> limits) {
  using namespace asio::experimental::awaitable_operators;
  // The first branch to finish cancels the other two, and the await returns once all have ended,
  // so nothing uses the acceptor when it is closed below.
  auto outcome = co_await (accept_loop(*acceptor, share, limits) || share->stop.wait() ||
                           expiry_watch(share, limits->options.expiry_poll));
  // Index 0 is the accept loop, the only branch with a message.
  if (outcome.index() == 0) {
    const auto& error = std::get<0>(outcome);
    if (!error.empty()) logger()->warn("share: {}", error);
  }
  beast::error_code ignored;
  acceptor->close(ignored);
  if (auto host = share->host.lock()) {
    // Clears the slot only if it still holds this share, because a newer one may have taken its
    // place.
    host->share_slot().clear_if(share.get());
    host->mark_changed();
  }
}

}  // namespace

asio::awaitable<Status> start_web_share(std::shared_ptr<ShareHost> host, std::vector<std::filesystem::path> paths,
                                        bool upload, ShareOptions options) {
  stop_share(*host);
  bool single_folder = false;
  if (paths.size() == 1) {
    std::error_code ec;
    // Does not follow links, so a link to a folder is not taken for a single folder.
    auto st = std::filesystem::symlink_status(paths[0], ec);
    single_folder = !ec && st.type() == std::filesystem::file_type::directory;
  }
  // No paths is fine when uploads are on: the share then only receives.
  if (paths.empty() && !upload) co_return fail(Errc::nothing_staged);

  auto share = std::make_shared<ShareState>(host, host->executor());
  if (!paths.empty()) {
    auto collect_job = [paths] { return transfer::collect_source_files(paths); };
    auto collected = co_await run_blocking(*host, std::move(collect_job));
    if (!collected) co_return fail(Error("blocking pool stopped"));
    if (!*collected) co_return fail((*collected).error());
    auto& c = **collected;
    // items and local_paths run in parallel, so one index serves both.
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const auto& item = c.items[i];
      if (item.is_folder()) {
        share->folders.push_back(item.p);
      } else {
        // Negative values become 0 before the cast to unsigned, which would turn -1 into
        // 18,446,744,073,709,551,615.
        share->files.push_back({item.p, c.local_paths[i], item.s, static_cast<std::uint64_t>(std::max<std::int64_t>(item.m, 0))});
      }
    }
    share->total = c.total_size;
  }

  auto acceptor = std::make_shared<tcp::acceptor>(host->executor());
  bool bound = false;
  // Works on an acceptor of its own and moves it over only once it listens, so a failed attempt
  // leaves nothing half open for the next.
  auto try_bind = [&](std::uint16_t port) {
    beast::error_code ec;
    tcp::acceptor a(host->executor());
    a.open(tcp::v4(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(tcp::endpoint(options.bind_address, port), ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    *acceptor = std::move(a);
    return true;
  };
  // With the default options this tries 48620 to 48629 and stops at the first that binds. Port 0
  // then lets the system choose, which is why the port is read back from the acceptor further
  // down.
  for (std::uint16_t i = 0; i < options.port_count && !bound; ++i) bound = try_bind(static_cast<std::uint16_t>(options.first_port + i));
  if (!bound) bound = try_bind(0);
  if (!bound) co_return fail(Errc::share_port);

  if (host->lan_addresses().empty()) co_return fail(Errc::share_no_network);

  if (single_folder || share->files.size() == 1) {
    if (!share->files.empty()) {
      const auto& first = share->files.front().name;
      // Takes the text before the first slash: "photos/a/b.jpg" gives "photos". Without a slash,
      // find() returns npos and the whole name is used.
      share->name = first.substr(0, first.find('/'));
    }
  } else {
    share->name = "KOVALIN";
  }
  share->token = make_share_token();
  beast::error_code ec;
  auto local = acceptor->local_endpoint(ec);
  if (ec) co_return fail(Error(ec.message()));
  share->port = local.port();
  share->upload = upload;
  share->last_activity.store(static_cast<std::uint64_t>(host->clock().wall_millis()));

  // The share is complete before this makes it visible. Another start may have filled the slot
  // while this one was waiting for its files, so whatever comes out is stopped.
  if (auto old = host->share_slot().replace(share)) old->stop.fire();
  host->mark_changed();

  auto limits = std::make_shared<ServerLimits>();
  limits->options = options;
  // Runs on the stop signal's own strand, which StopSignal needs so that its flag check and its
  // cancel can't interleave.
  asio::co_spawn(share->stop.strand(), run_share_server_task(share, acceptor, limits), asio::detached);
  co_return Status{};
}

}  // namespace kovalin::share
