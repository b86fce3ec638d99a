// The share over real HTTP on loopback: page, downloads, the ZIP stream,
// uploads and the share's lifecycle, driven by curl, Python's ZIP reader,
// unzip and a raw socket.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <boost/asio/ip/tcp.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "common/digest.hpp"
#include "share/download.hpp"
#include "share/page.hpp"
#include "share/upload.hpp"
#include "share/zip.hpp"
#include "share_fixture.hpp"

namespace kovalin::share::test {
namespace {

// Both scripts are run by their path, without naming an interpreter, so they have to stay
// executable.
const std::string kCheckZip = std::string(KOVALIN_SOURCE_DIR) + "/apps/desktop/core/tests/share/check_zip.py";
const std::string kCheckZipStream =
    std::string(KOVALIN_SOURCE_DIR) + "/apps/desktop/core/tests/share/check_zip_stream.py";

// Returns the text between the first `open` and the next `close` after it, or an empty string when
// either is missing. Callers therefore check for empty before using the result.
std::string between(const std::string& s, const std::string& open, const std::string& close) {
  auto a = s.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  auto b = s.find(close, a);
  return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

std::size_t count_of(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------- the page

using SharePage = ShareFixture;

// Starts a new share for each case and looks for markup that must or must not be on its page. The
// file tree is built once, and the cases pick parts of it.
TEST_F(SharePage, SectionsFollowTheShare) {
  write_file(src("one.txt"), "hello");
  write_file(src("two.txt"), "world!");
  write_file(src("dir/in.txt"), "x");
  fs::create_directories(src("dir/empty"));
  write_file(src("odd <&\"'>.txt"), "1");
  fs::create_directories(src("many"));
  // The two folders stand on either side of the limit of 500 listed files. With 501 the last row
  // is "+1 more files" and f/500 gets no link; with 500 the last link is f/499 and there is no
  // such row.
  for (int i = 0; i < 501; ++i) write_file(src("many/f" + std::to_string(i)), "");
  fs::create_directories(src("five"));
  for (int i = 0; i < 500; ++i) write_file(src("five/f" + std::to_string(i)), "");

  struct Case {
    const char* name;
    std::vector<fs::path> paths;
    bool upload;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The ZIP button needs more than one thing to pack: a single file has none, while a file beside
  // an empty folder has one. The sizes add up the files: 5 + 6 bytes give "11 B".
  const std::vector<Case> cases{
      {"one file",
       {src("one.txt")},
       false,
       {"<h2>Files for you</h2><ul><li><span>one.txt<small>5 B</small></span><a class=\"b q\" href=\"f/0\">Download</a></li></ul>",
        "<script type=\"application/json\" id=\"t\">{\"bad\":\"Failed. Try again.\",\"ok\":\"Sent\",\"space\":\"The computer is full\"}</script><script>"},
       {"all.zip", "<input", "Send to"}},
      {"two files",
       {src("one.txt"), src("two.txt")},
       false,
       {"<a class=\"b w\" href=\"all.zip\">Download all as ZIP (11 B)</a>", "href=\"f/1\""},
       {"<input"}},
      {"one file and an empty folder",
       {src("dir")},
       false,
       {"href=\"all.zip\"", "<span>dir/in.txt<small>1 B</small>"},
       {}},
      {"escaped name",
       {src("odd <&\"'>.txt")},
       false,
       {"<span>odd &lt;&amp;&quot;'&gt;.txt<small>"},
       {"odd <"}},
      {"501 files", {src("many")}, false, {"<li><span>+1 more files, included in the ZIP</span></li>"}, {"href=\"f/500\""}},
      {"500 files", {src("five")}, false, {"href=\"f/499\""}, {"more files", "href=\"f/500\""}},
      {"upload only",
       {},
       true,
       {"<main><section><h2>Send to Desk &amp; Co</h2><input type=\"file\" id=\"f\" multiple>"
        "<label class=\"b w\" for=\"f\">Choose photos or files</label><ul id=\"u\" aria-live=\"polite\"></ul></section></main>"},
       {"Files for you"}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(start(c.paths, c.upload)) << c.name;
    auto r = get("");
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_TRUE(r.body.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                                   "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                                   "<title>KOVALIN</title><style>"))
        << c.name;
    EXPECT_NE(r.body.find("<header><h1>Desk &amp; Co</h1><p>Sharing with KOVALIN on this network</p></header>"),
              std::string::npos)
        << c.name;
    EXPECT_TRUE(r.body.ends_with("</script></body></html>")) << c.name;
    for (const auto& p : c.present) EXPECT_NE(r.body.find(p), std::string::npos) << c.name << ": " << p;
    // The absent texts matter as much as the present ones: "odd <" would show that a file name
    // reached the page unescaped.
    for (const auto& a : c.absent) EXPECT_EQ(r.body.find(a), std::string::npos) << c.name << ": " << a;
  }
}

// The browser runs an inline style or script only if its hash is in the policy, and the hash
// covers the exact bytes between the tags. Hashing the text of the served page shows that page and
// header agree.
TEST_F(SharePage, HeadersAndPolicyMatchTheInlineTexts) {
  write_file(src("a.txt"), "a");
  ASSERT_TRUE(start({src("a.txt")}, true));
  auto r = get("");
  ASSERT_EQ(r.status, 200);
  // Compares the complete list in order, so a header that is added, dropped or moved fails here as
  // well.
  EXPECT_EQ(r.names(), (std::vector<std::string>{"content-type", "content-security-policy", "x-content-type-options",
                                                 "referrer-policy", "cache-control", "x-frame-options",
                                                 "content-length"}));
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("x-frame-options"), "DENY");
  const std::string style = between(r.body, "<style>", "</style>");
  // The page holds two script elements back to back: a JSON block with the texts, then the code.
  // This opening mark skips the JSON block, which is data, is not executed and so needs no hash.
  const std::string script = between(r.body, "</script><script>", "</script></body>");
  ASSERT_FALSE(style.empty());
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(r.header("content-security-policy"),
            "default-src 'none'; style-src " + csp_source_hash(style) + "; script-src " + csp_source_hash(script) +
                "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(count_of(r.body, "<script"), 2u);
  // A style attribute is not covered by the hash of the style element, so the browser would ignore
  // it under this policy.
  EXPECT_EQ(count_of(r.body, "style="), 0u);
}

TEST_F(SharePage, IndonesianTexts) {
  // The language is set before the share starts and before the page is fetched. It affects the
  // visible texts, the lang attribute and the messages in the JSON block.
  auto s = host_->settings();
  s.language = "id";
  host_->set_settings(s);
  write_file(src("a.txt"), "a");
  write_file(src("b.txt"), "b");
  ASSERT_TRUE(start({src("a.txt"), src("b.txt")}, true));
  auto r = get("");
  for (const char* text :
       {"<html lang=\"id\">", "Berbagi lewat KOVALIN di jaringan ini", "File untuk Anda", "Unduh semua sebagai ZIP (2 B)",
        ">Unduh</a>", "<h2>Kirim ke Desk &amp; Co</h2>", "Pilih foto atau file",
        "{\"bad\":\"Gagal. Coba lagi.\",\"ok\":\"Terkirim\",\"space\":\"Penyimpanan komputer penuh\"}"})
    EXPECT_NE(r.body.find(text), std::string::npos) << text;
}

// ---------------------------------------------------------------- tokens and routes

using ShareRoutes = ShareFixture;

// Two kinds of 404 are told apart: an empty body means that no route matched, and the body "404"
// means that the route exists but the token or index was refused.
TEST_F(ShareRoutes, TokenAndRouteRefusals) {
  write_file(src("a.txt"), "abc");
  ASSERT_TRUE(start({src("a.txt")}, true));
  const auto s = share();
  const std::string port = std::to_string(s->port);
  std::string wrong = s->token;
  // Changes the last character and keeps the length, so that the comparison of the tokens is
  // tested and not just their size.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string method, path;
    int status;
    std::string body;
  };
  // The order of checks shows in these rows. A bad index is answered with 400 even with a wrong
  // token, because the path is parsed before the token is looked at.
  const std::vector<Case> cases{
      {"no trailing slash", "GET", "/" + s->token, 404, ""},
      {"unknown route", "GET", "/" + s->token + "/nope", 404, ""},
      {"dot segments", "GET", "/" + s->token + "/f/../all.zip", 404, ""},
      {"wrong token", "GET", "/" + wrong + "/", 404, "404"},
      {"short token", "GET", "/" + s->token.substr(1) + "/", 404, "404"},
      {"wrong token file", "GET", "/" + wrong + "/f/0", 404, "404"},
      {"wrong token zip", "GET", "/" + wrong + "/all.zip", 404, "404"},
      {"bad index", "GET", "/" + s->token + "/f/x", 400, "Invalid URL: Cannot parse `i` as an unsigned 64-bit number"},
      {"bad index before token", "GET", "/" + wrong + "/f/x", 400,
       "Invalid URL: Cannot parse `i` as an unsigned 64-bit number"},
      {"index past the list", "GET", "/" + s->token + "/f/1", 404, "404"},
      {"post to the page", "POST", "/" + s->token + "/", 405, ""},
      {"get an upload", "GET", "/" + s->token + "/up/a", 405, ""},
      {"bad escape", "PUT", "/" + s->token + "/up/a%zz", 400, "Invalid URL"},
  };
  // One connection serves the whole table, so these refusals must leave it usable, with the reader
  // at the start of the next reply.
  RawClient c(s->port);
  ASSERT_TRUE(c.connected());
  for (const auto& k : cases) {
    ASSERT_TRUE(c.send(k.method + " " + k.path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")) << k.name;
    auto r = c.read_reply();
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    EXPECT_EQ(r->body, k.body) << k.name;
    if (k.status == 405) {
      // 405 names the methods that the matched route does take: GET and HEAD for the page, PUT for
      // an upload.
      EXPECT_EQ(r->header("allow"), k.method == "POST" ? "GET, HEAD" : "PUT") << k.name;
    }
    if (k.body == "404") {
      EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8") << k.name;
    }
  }
  EXPECT_EQ(s->downloads.load(), 0u);
}

TEST_F(ShareRoutes, HostileHeads) {
  ASSERT_TRUE(start({}, true));
  const auto s = share();
  {
    RawClient c(s->port);
    // One header of 20,000 bytes is over the limit for a request head. The server answers 431 and
    // closes.
    ASSERT_TRUE(c.send("GET /" + s->token + "/ HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(c.closed());
  }
  {
    RawClient c(s->port);
    // Two ways of giving the body's length in one request contradict each other about where it
    // ends, so the request is refused before a file is created.
    ASSERT_TRUE(c.send("PUT /" + s->token + "/up/a HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
  }
  EXPECT_TRUE(fs::is_empty(recv()));
}

// ---------------------------------------------------------------- single files

using ShareDownloads = ShareFixture;

TEST_F(ShareDownloads, WholeFileHeadersAndCount) {
  // The size and the time set below give the expected tag: 1,000,000 is f4240 in hex, and 4 s plus
  // 96,000,000 ns is 4096 ms, which is 1000 in hex.
  const std::string data = random_text(1'000'000);
  write_file(src("a/b/c.pdf"), data);
  ::utimensat(AT_FDCWD, src("a/b/c.pdf").c_str(), std::array<timespec, 2>{{{0, UTIME_OMIT}, {4, 96'000'000}}}.data(), 0);
  ASSERT_TRUE(start({src("a")}, false));
  const auto s = share();
  RawClient c(s->port);
  ASSERT_TRUE(c.send("GET /" + s->token + "/f/0 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto r = c.read_reply();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->names(), (std::vector<std::string>{"content-length", "accept-ranges", "etag", "content-type",
                                                 "content-disposition", "x-content-type-options", "referrer-policy",
                                                 "cache-control", "x-frame-options"}));
  EXPECT_EQ(r->header("etag"), "\"f4240-1000\"");  // 1,000,000 bytes, 4,096 ms
  EXPECT_EQ(r->header("content-type"), "application/pdf");
  // The shared name is a/b/c.pdf, but the browser is offered just the last part.
  EXPECT_EQ(r->header("content-disposition"), "attachment; filename=\"c.pdf\"; filename*=UTF-8''c.pdf");
  EXPECT_EQ(r->body, data);
  // The client can have the last byte before the server has finished its bookkeeping, so the test
  // waits for `active` to drop before it reads the counter.
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  EXPECT_EQ(s->downloads.load(), 1u);

  // HEAD: the same head, no body, nothing counted.
  ASSERT_TRUE(c.send("HEAD /" + s->token + "/f/0 HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The flag tells the reader to stop after the head. Otherwise it would wait for the announced
  // 1,000,000 bytes, which a HEAD reply does not carry.
  auto h = c.read_reply(true);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->header("content-length"), "1000000");
  // The next answer on the connection is the next request's, not a body.
  ASSERT_TRUE(c.send("GET /" + s->token + "/f/9 HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto after = c.read_reply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 404);
  EXPECT_EQ(s->downloads.load(), 1u);
}

// Covers status, body and download count for partial requests. A reply counts as a download when
// it delivers the last byte of the file: 0-999 and 900-999 of 1000 count, 0-0 and 10-19 do not,
// yet 0-0 of a one-byte file does. An empty file sends no byte and is not counted.
TEST_F(ShareDownloads, RangesAndIfRange) {
  const std::string data = random_text(1000);
  write_file(src("f.bin"), data);
  write_file(src("one.bin"), "Z");
  write_file(src("empty.bin"), "");
  ASSERT_TRUE(start({src("f.bin"), src("one.bin"), src("empty.bin")}, false));
  const auto s = share();
  struct stat st {};
  ::stat(src("f.bin").c_str(), &st);
  // Rebuilds the tag from the file's real modification time: whole seconds times 1000, plus
  // nanoseconds cut down to milliseconds.
  const std::string etag = share_etag(1000, static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                                static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000);
  struct Case {
    const char* name;
    int file;
    std::string headers;
    int status;
    std::string content_range;
    std::string body;
    std::uint32_t counted;
  };
  // If-Range lets the range through only for the exact strong tag. With a date or a weak tag the
  // server cannot be sure that the client's part belongs to this version, so it sends the whole
  // file with 200.
  const std::vector<Case> cases{
      {"open range", 0, "Range: bytes=0-\r\n", 206, "bytes 0-999/1000", data, 1},
      {"first byte", 0, "Range: bytes=0-0\r\n", 206, "bytes 0-0/1000", data.substr(0, 1), 0},
      {"first byte of a one-byte file", 1, "Range: bytes=0-0\r\n", 206, "bytes 0-0/1", "Z", 1},
      {"suffix", 0, "Range: bytes=-100\r\n", 206, "bytes 900-999/1000", data.substr(900), 1},
      {"middle", 0, "Range: bytes=+2-+3\r\n", 206, "bytes 2-3/1000", data.substr(2, 2), 0},
      {"unsatisfiable", 0, "Range: bytes=5-2\r\n", 416, "bytes */1000", "", 0},
      {"two ranges", 0, "Range: bytes=0-1,5-6\r\n", 200, "", data, 1},
      {"if-range matches", 0, "If-Range: " + etag + "\r\nRange: bytes=10-19\r\n", 206, "bytes 10-19/1000",
       data.substr(10, 10), 0},
      {"if-range is a date", 0, "If-Range: Tue, 15 Nov 1994 08:12:31 GMT\r\nRange: bytes=10-19\r\n", 200, "", data, 1},
      {"weak tag", 0, "If-Range: W/" + etag + "\r\nRange: bytes=10-19\r\n", 200, "", data, 1},
      {"empty file, range", 2, "Range: bytes=0-\r\n", 416, "bytes */0", "", 0},
      {"empty file", 2, "", 200, "", "", 0},
  };
  RawClient c(s->port);
  for (const auto& k : cases) {
    // The counter runs on through the table, so each row compares the difference.
    const auto before = s->downloads.load();
    ASSERT_TRUE(c.send("GET /" + s->token + "/f/" + std::to_string(k.file) + " HTTP/1.1\r\nHost: x\r\n" + k.headers +
                       "\r\n"))
        << k.name;
    auto r = c.read_reply();
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    EXPECT_EQ(r->header("content-range"), k.content_range) << k.name;
    EXPECT_EQ(r->body, k.body) << k.name;
    if (k.status == 416) {
      // 416 carries nothing beyond the range and the length, unlike the successful replies with
      // their tag and type.
      EXPECT_EQ(r->names(), (std::vector<std::string>{"content-range", "content-length"})) << k.name;
    }
    EXPECT_TRUE(eventually([&] { return s->active.load() == 0; })) << k.name;
    EXPECT_EQ(s->downloads.load() - before, k.counted) << k.name;
  }
}

// A single file is opened and measured at the time of the request, so its length may differ from
// that at the start. The ZIP is stricter, because its total length is promised in advance.
TEST_F(ShareDownloads, FileChangedOrGoneAfterTheStart) {
  write_file(src("grow.bin"), "12345");
  write_file(src("gone.bin"), "abc");
  ASSERT_TRUE(start({src("grow.bin"), src("gone.bin")}, false));
  write_file(src("grow.bin"), "1234567890");
  fs::remove(src("gone.bin"));
  EXPECT_EQ(get("f/0").body, "1234567890");  // served as it is now
  auto gone = get("f/1");
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "404");
}

TEST_F(ShareDownloads, ClientLeavingMidwayIsNotCounted) {
  // 32 MiB do not fit into the socket buffers, so the server is still sending when the client
  // leaves. A small file could be handed over completely and counted.
  write_file(src("big.bin"), std::string(32 << 20, 'q'));
  ASSERT_TRUE(start({src("big.bin")}, false));
  const auto s = share();
  {
    RawClient c(s->port);
    ASSERT_TRUE(c.send("GET /" + s->token + "/f/0 HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Reads the head and leaves the body alone, so the transfer stays open and `active` can be
    // seen at 1.
    ASSERT_TRUE(c.read_reply(true));
    EXPECT_TRUE(eventually([&] { return s->active.load() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  EXPECT_EQ(s->downloads.load(), 0u);
}

// ---------------------------------------------------------------- the ZIP stream

using ShareZip = ShareFixture;

struct ZipCheck {
  // -1 stands for a check that has not run; 0 is success.
  int rc = -1;
  nlohmann::json result;
};

// Runs the Python reader on a finished archive. Output that is not JSON does not throw here but
// gives a discarded value, so `rc` is best checked before the fields of `result` are read.
ZipCheck check_zip(const fs::path& file) {
  ZipCheck c;
  std::string out;
  c.rc = run_command(kCheckZip + " '" + file.string() + "' 2>&1", &out);
  c.result = nlohmann::json::parse(out, nullptr, false);
  return c;
}

// Two independent readers, Python's and unzip, must accept the same archive. The tree mixes
// nested, empty and non-ASCII names with an empty folder.
TEST_F(ShareZip, ReadersAcceptTheArchive) {
  write_file(src("top/a.txt"), "hello");
  write_file(src("top/sub/b.bin"), random_text(700'000));
  // The literal is split because "b" and "e" are hex digits and would be swallowed by the escape
  // before them.
  write_file(src("top/\xC3\x9C" "ber.txt"), "umlaut");
  write_file(src("top/empty.txt"), "");
  fs::create_directories(src("top/hollow"));
  ::utimensat(AT_FDCWD, src("top/a.txt").c_str(), std::array<timespec, 2>{{{0, UTIME_OMIT}, {100, 0}}}.data(), 0);
  ASSERT_TRUE(start({src("top")}, false));
  const auto s = share();
  ASSERT_EQ(s->name, "top");
  const fs::path out = root_ / "all.zip";
  // The head goes to standard output and the body to the file, so that they can be examined
  // separately.
  std::string head = curl("-D - -o '" + out.string() + "' '" + base() + "all.zip'");
  auto r = parse_reply(head);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"content-type", "content-length", "content-disposition",
                                                "x-content-type-options", "referrer-policy", "cache-control",
                                                "x-frame-options"}));
  EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"top.zip\"; filename*=UTF-8''top.zip");
  // The length was sent before the archive was produced, so it has to match the bytes that really
  // arrived.
  EXPECT_EQ(r.header("content-length"), std::to_string(fs::file_size(out)));

  auto check = check_zip(out);
  ASSERT_EQ(check.rc, 0) << check.result.dump();
  EXPECT_TRUE(check.result["bad"].is_null());
  const auto& entries = check.result["entries"];
  // Four files and the empty folder. "top" and "top/sub" have no entry of their own, because the
  // names of their files imply them.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0]["name"], "top/hollow/");
  // The upper half is the Unix mode: 0x41ED is octal 040755, a directory, and 0x81A4 further down
  // is 0100644, a plain file. The low 0x10 is the DOS directory flag.
  EXPECT_EQ(entries[0]["attr"], 0x41ED0010u);
  EXPECT_EQ(entries[0]["crc"], 0);
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& e : entries) by_name[e["name"]] = e;
  // The file's time is 100 seconds into 1970. DOS dates start in 1980, so the earliest one is
  // written.
  EXPECT_EQ(by_name["top/a.txt"]["date"], nlohmann::json::parse("[1980,1,1,0,0,0]"));
  EXPECT_EQ(by_name["top/a.txt"]["attr"], 0x81A40000u);
  // Bit 11 of the flags marks the name as UTF-8; without it a reader may decode the name in an
  // older code page.
  EXPECT_EQ(by_name["top/\xC3\x9C" "ber.txt"]["flags"].get<int>() & 0x0800, 0x0800);
  EXPECT_EQ(by_name["top/empty.txt"]["size"], 0);
  EXPECT_EQ(by_name["top/sub/b.bin"]["size"], 700'000);

  std::string unzip_out;
  EXPECT_EQ(run_command("unzip -t '" + out.string() + "' 2>&1", &unzip_out), 0) << unzip_out;
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  EXPECT_EQ(s->downloads.load(), 1u);
}

// Pins the layout byte by byte. The local header takes 30 + 5 + 20 = 55 bytes and the data 10, so
// the central header starts at 65; its 46 + 5 + 28 = 79 bytes end at 144. The three end records of
// 56, 20 and 22 bytes then start at 144, 200 and 220 and end at 242.
TEST_F(ShareZip, ExactBytesOfOneFile) {
  write_file(src("a.txt"), "0123456789");
  ::utimensat(AT_FDCWD, src("a.txt").c_str(),
              std::array<timespec, 2>{{{0, UTIME_OMIT}, {1'700'000'000, 0}}}.data(), 0);
  ASSERT_TRUE(start({src("a.txt")}, false));
  auto r = get("all.zip");
  ASSERT_EQ(r.body.size(), 242u);
  // ZIP numbers are little-endian. The casts through unsigned char keep bytes from 0x80 up from
  // being sign-extended.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(r.body[at])) |
                                          static_cast<unsigned>(static_cast<unsigned char>(r.body[at + 1])) << 8; };
  EXPECT_EQ(r.body.substr(0, 4), std::string("PK\x03\x04", 4));
  // Offsets 10 and 12 of the local header hold the DOS time and date, here for 2023-11-14
  // 22:13:20.
  EXPECT_EQ(u16(10), 0xB1AAu);
  EXPECT_EQ(u16(12), 0x576Eu);
  EXPECT_EQ(r.body.substr(55, 10), "0123456789");
  EXPECT_EQ(r.body.substr(65, 4), std::string("PK\x01\x02", 4));
  EXPECT_EQ(r.body.substr(144, 4), std::string("PK\x06\x06", 4));
  EXPECT_EQ(r.body.substr(200, 4), std::string("PK\x06\x07", 4));
  EXPECT_EQ(r.body.substr(220, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(r.header("content-disposition"), "attachment; filename=\"a.txt.zip\"; filename*=UTF-8''a.txt.zip");
}

TEST_F(ShareZip, RefusalsAndHead) {
  fs::create_directories(src("hollow"));
  write_file(src("a.txt"), "x");
  write_file(src("b.txt"), "y");
  ASSERT_TRUE(start({src("hollow")}, false));
  EXPECT_EQ(get("all.zip").status, 404);  // folders alone make no archive

  ASSERT_TRUE(start({src("a.txt"), src("b.txt")}, false));
  const auto s = share();
  // Two sources have no common name, so the share falls back to "KOVALIN"; with one source it
  // takes that source's name.
  EXPECT_EQ(s->name, "KOVALIN");
  auto h = get("all.zip", "-I");
  EXPECT_EQ(h.status, 200);
  // 98 for the end records, 124 + 2 * 5 for each of the two entries, and one byte of data in each:
  // 368.
  EXPECT_EQ(h.header("content-length"), std::to_string(98 + 2 * (124 + 10) + 2));
  EXPECT_EQ(h.header("content-disposition"), "attachment; filename=\"KOVALIN.zip\"; filename*=UTF-8''KOVALIN.zip");
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  EXPECT_EQ(s->downloads.load(), 0u);
}

// The ZIP's Content-Length follows from the sizes seen at the start, so a file of another length
// cannot be packed without breaking it. The stream is cut off, which the client notices as a short
// body.
TEST_F(ShareZip, ChangedFilesAbortTheStream) {
  write_file(src("a.txt"), "first");
  struct Case {
    const char* name;
    std::string new_b;
  };
  // Changed in length after the start: refused before that entry's bytes.
  for (const auto& k : std::vector<Case>{{"grown", "second and more"}, {"shrunk", "sec"}}) {
    write_file(src("b.txt"), "second");
    ASSERT_TRUE(start({src("a.txt"), src("b.txt")}, false)) << k.name;
    const auto s = share();
    // Changed after start() and before the request: "second" has 6 bytes, the new text 15 or 3.
    write_file(src("b.txt"), k.new_b);
    int rc = 0;
    const fs::path out = root_ / "cut.zip";
    std::string head = curl("-D - -o '" + out.string() + "' '" + base() + "all.zip'", &rc);
    EXPECT_NE(rc, 0) << k.name;  // curl reports the cut-short body
    const std::uint64_t got = fs::exists(out) ? fs::file_size(out) : 0;  // curl writes no file for no bytes
    EXPECT_LT(got, std::stoull(parse_reply(head).header("content-length"))) << k.name;
    EXPECT_TRUE(eventually([&] { return s->active.load() == 0; })) << k.name;
    EXPECT_EQ(s->downloads.load(), 0u) << k.name;
  }
}

// An edit that keeps the length gets past the size check. It is caught by the checksum: the file
// is read once for the CRC in the local header and again for the data, and a mismatch must keep
// the archive from being completed.
TEST_F(ShareZip, RewrittenBetweenThePassesIsNotCompleted) {
  const std::size_t size = 32 << 20;
  write_file(src("a.txt"), "first");
  write_file(src("b.bin"), std::string(size, 'z'));
  ASSERT_TRUE(start({src("a.txt"), src("b.bin")}, false));
  const auto s = share();
  RawClient c(s->port);
  ASSERT_TRUE(c.send("GET /" + s->token + "/all.zip HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = c.read_reply(true);
  ASSERT_TRUE(head);
  const auto length = std::stoull(head->header("content-length"));
  // Once b.bin's data flows, its CRC is already in the local header.
  ASSERT_TRUE(c.fill_to(1u << 20));
  {
    // Opened for reading and writing, since opening for output alone would truncate the file and
    // change its length. The edit is in the last four bytes, far ahead of what the server can have
    // sent while the client is not reading.
    std::fstream f(src("b.bin"), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size - 4));
    f.write("EDIT", 4);
  }
  EXPECT_LT(c.drain(), length);
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  EXPECT_EQ(s->downloads.load(), 0u);
}

// ZIP64 for real: more entries than 16 bits count, and a file past 4 GiB,
// read front to back from a pipe by a reader of its own.
TEST_F(ShareZip, Zip64CountsAndSizes) {
  // 70,000 entries are more than the 65,535 that the classic end record can count, so the true
  // number has to come from the ZIP64 record.
  fs::create_directories(src("many"));
  for (int i = 0; i < 70'000; ++i) {
    auto name = src("many/" + std::to_string(i));
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "k", 1), 1);
    ::close(fd);
  }
  ASSERT_TRUE(start({src("many")}, false));
  std::string out;
  // The pipe gives the reader no way to seek to the central directory, so the local headers must
  // be right by themselves. The exit code is that of the checker, the last command in the pipe.
  ASSERT_EQ(run_command("curl -s --http1.1 '" + base() + "all.zip' | " + kCheckZipStream, &out), 0);
  auto j = nlohmann::json::parse(out);
  EXPECT_TRUE(j["ok"].get<bool>()) << out;
  EXPECT_EQ(j["entries"], 70'000);

  // The same arithmetic that announces the length must agree with the bytes that the checker
  // counted.
  EXPECT_EQ(j["bytes"], zip_archive_length(zip_entries(*share(), 0)));
  EXPECT_TRUE(eventually([&] { return share()->downloads.load() == 1; }));
}

TEST_F(ShareZip, Zip64PastFourGiB) {
  std::string out;
  const fs::path big = src("big/sparse.bin");
  fs::create_directories(big.parent_path());
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The file is sparse: it is 4 GiB + 1 long but takes hardly any disk space. The three bytes
    // written at 4 GiB - 2 end exactly at its last byte, so a length cut to 32 bits would lose
    // them.
    ASSERT_EQ(::ftruncate(fd, (4ll << 30) + 1), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, (4ll << 30) - 2), 3);
    ::close(fd);
  }
  ASSERT_TRUE(start({big.parent_path()}, false));
  ASSERT_EQ(run_command("curl -s --http1.1 -D " + (root_ / "head.txt").string() + " '" + base() + "all.zip' | " +
                            kCheckZipStream,
                        &out),
            0);
  auto j = nlohmann::json::parse(out);
  EXPECT_TRUE(j["ok"].get<bool>()) << out;
  EXPECT_EQ(j["entries"], 1);
  // The name has 14 bytes and is stored twice: 98 + 124 + 28 + 4,294,967,296 + 1 = 4,294,967,547.
  const std::uint64_t expected = 98 + 124 + 2 * std::string("big/sparse.bin").size() + (4ull << 30) + 1;
  EXPECT_EQ(j["bytes"], expected);
  EXPECT_NE(read_file(root_ / "head.txt").find("Content-Length: " + std::to_string(expected)), std::string::npos);
}

// The client leaves right after the head, while most of the 32 MiB is still to come. `active` must
// return to 0, which shows that work on the archive ends with the connection.
TEST_F(ShareZip, ProducerStopsWhenTheReceiverGoes) {
  write_file(src("big.bin"), std::string(32 << 20, 'z'));
  write_file(src("b.bin"), "b");
  ASSERT_TRUE(start({src("big.bin"), src("b.bin")}, false));
  const auto s = share();
  {
    RawClient c(s->port);
    ASSERT_TRUE(c.send("GET /" + s->token + "/all.zip HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(c.read_reply(true));
  }
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  EXPECT_EQ(s->downloads.load(), 0u);
}

TEST_F(ShareZip, TwoArchivesAtOnce) {
  // Different seeds give the two files different contents, so bytes mixed up between entries or
  // streams would break a checksum.
  write_file(src("a.bin"), random_text(3 << 20, 1));
  write_file(src("b.bin"), random_text(3 << 20, 2));
  ASSERT_TRUE(start({src("a.bin"), src("b.bin")}, false));
  const auto s = share();
  std::thread t1([&] { curl("-o '" + (root_ / "1.zip").string() + "' '" + base() + "all.zip'"); });
  std::thread t2([&] { curl("-o '" + (root_ / "2.zip").string() + "' '" + base() + "all.zip'"); });
  t1.join();
  t2.join();
  EXPECT_TRUE(eventually([&] { return s->downloads.load() == 2 && s->active.load() == 0; }));
  EXPECT_TRUE(check_zip(root_ / "1.zip").result["bad"].is_null());
  EXPECT_TRUE(check_zip(root_ / "2.zip").result["bad"].is_null());
}

// ---------------------------------------------------------------- uploads

using ShareUploads = ShareFixture;

// Follows an upload from the request to the placed file, the history record and the counter, and
// then repeats it under the same name.
TEST_F(ShareUploads, ReceivedPlacedAndRecorded) {
  ASSERT_TRUE(start({}, true));
  const auto s = share();
  EXPECT_EQ(s->name, "KOVALIN");
  write_file(root_ / "photo.jpg", "JPEGDATA");
  const std::string url = base() + "up/photo.jpg";
  const std::int64_t last_year = 1'668'464'000'000;
  int rc = 0;
  auto r = parse_reply(curl("-i -T '" + (root_ / "photo.jpg").string() + "' -H 'x-modified: " +
                            std::to_string(last_year) + "' '" + url + "'", &rc));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  // Upload replies go to the page's script and lack the framing header that the page and the
  // downloads carry.
  EXPECT_EQ(r.header("x-frame-options"), "");
  // The same name again keeps both.
  auto again = parse_reply(curl("-i -T '" + (root_ / "photo.jpg").string() + "' '" + url + "'"));
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(read_file(recv() / "photo.jpg"), "JPEGDATA");
  EXPECT_EQ(read_file(recv() / "photo (1).jpg"), "JPEGDATA");
  struct stat st {};
  ::stat((recv() / "photo.jpg").c_str(), &st);
  // x-modified is in milliseconds and becomes the file's modification time; the second upload sent
  // no such header.
  EXPECT_EQ(st.st_mtim.tv_sec, last_year / 1000);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The folder for unfinished uploads is gone once the last of them is placed.
  EXPECT_FALSE(fs::exists(recv() / ".kovalin-partial"));

  auto records = host_->uploads();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].file_name, "photo.jpg");
  EXPECT_EQ(records[1].file_name, "photo (1).jpg");
  EXPECT_EQ(records[0].bytes, 8u);
  EXPECT_EQ(records[0].path, recv() / "photo.jpg");
  // The id has 32 characters and differs between the two records, although the uploads had the
  // same name.
  EXPECT_EQ(records[0].id.size(), 32u);
  EXPECT_NE(records[0].id, records[1].id);
  EXPECT_EQ(s->uploads.load(), 2u);
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
}

TEST_F(ShareUploads, Refusals) {
  ASSERT_TRUE(start({}, true));
  const auto s = share();
  struct Case {
    const char* name;
    std::string name_segment;
    std::string headers;
    std::string body;
    int status;
    std::string answer;
  };
  // The name is checked after decoding: %2e%2e passes the route as one segment and is refused here
  // as "..". A length is required in advance, so a chunked body and a missing header both give
  // 411.
  const std::vector<Case> cases{
      {"slash", "a%2Fb", "Content-Length: 1\r\n", "x", 400, "name"},
      {"backslash", "a%5Cb", "Content-Length: 1\r\n", "x", 400, "name"},
      {"dot dot", "%2e%2e", "Content-Length: 1\r\n", "x", 400, "name"},
      {"dot", ".", "Content-Length: 1\r\n", "x", 400, "name"},
      {"nul", "a%00", "Content-Length: 1\r\n", "x", 400, "name"},
      {"overlong utf-8", "%C0%AF", "Content-Length: 1\r\n", "x", 400, "name"},
      {"chunked", "c.txt", "Transfer-Encoding: chunked\r\n", "1\r\nx\r\n0\r\n\r\n", 411, "length"},
      {"no length", "c.txt", "", "", 411, "length"},
  };
  for (const auto& k : cases) {
    // A new connection for each row, because a refusal may leave body bytes unread that would be
    // taken for the next request.
    RawClient c(s->port);
    ASSERT_TRUE(c.send("PUT /" + s->token + "/up/" + k.name_segment + " HTTP/1.1\r\nHost: x\r\n" + k.headers + "\r\n" +
                       k.body))
        << k.name;
    auto r = c.read_reply();
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name;
    EXPECT_EQ(r->body, k.answer) << k.name;
  }
  // Too little room: 50 MiB announced, 100 MiB free.
  host_->set_free_space(100ull << 20);
  {
    RawClient c(s->port);
    // 52,428,800 bytes are 50 MiB; with the 64 MiB that must remain, 114 are needed and 100 are
    // free. Only the head is sent, so the answer has to come before the body.
    ASSERT_TRUE(c.send("PUT /" + s->token + "/up/big.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 52428800\r\n\r\n"));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 507);
    EXPECT_EQ(r->body, "no-space");
    EXPECT_TRUE(c.closed());  // the body was never read
  }
  host_->set_free_space(std::nullopt);  // unknown free space: go ahead
  {
    RawClient c(s->port);
    ASSERT_TRUE(c.send("PUT /" + s->token + "/up/ok.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi"));
    EXPECT_EQ(c.read_reply()->status, 201);
  }
  // Without upload permission the route is not found, with a good token.
  write_file(src("a.txt"), "a");
  ASSERT_TRUE(start({src("a.txt")}, false));
  {
    const auto t = share();
    RawClient c(t->port);
    ASSERT_TRUE(c.send("PUT /" + t->token + "/up/x.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx"));
    auto r = c.read_reply();
    // The answer equals the one for a wrong token, so the client does not learn that uploads exist
    // but are switched off.
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(r->body, "404");
  }
  // Of all the attempts above, ok.bin alone got a record.
  EXPECT_EQ(host_->uploads().size(), 1u);
  EXPECT_EQ(fs::directory_iterator(recv()) == fs::directory_iterator(), false);
  EXPECT_FALSE(fs::exists(recv() / "c.txt"));
}

// A failed upload must leave neither a file, a record nor a count, whether the client breaks off
// or the server fails at the last step.
TEST_F(ShareUploads, FailuresLeaveNothing) {
  ASSERT_TRUE(start({}, true));
  const auto s = share();
  {
    // One byte short, then the client goes away.
    RawClient c(s->port);
    // Five bytes are announced and four sent; the end of the block closes the socket.
    ASSERT_TRUE(c.send("PUT /" + s->token + "/up/short.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nabcd"));
  }
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0; }));
  {
    // The history cannot be written: the placed file is taken back.
    host_->set_fail_records(true);
    RawClient c(s->port);
    ASSERT_TRUE(c.send("PUT /" + s->token + "/up/nohistory.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx"));
    auto r = c.read_reply();
    ASSERT_TRUE(r);
    // The record is written after the file has been placed, so this failure has to remove a
    // finished file and not just a partial one.
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, "disk");
    host_->set_fail_records(false);
  }
  // The cut-short upload ends when the server sees the connection go.
  EXPECT_TRUE(eventually([&] { return fs::is_empty(recv()) && s->active.load() == 0; }));
  EXPECT_EQ(s->uploads.load(), 0u);
  EXPECT_TRUE(host_->uploads().empty());
}

TEST_F(ShareUploads, ExpectContinueAndZeroBytes) {
  ASSERT_TRUE(start({}, true));
  const auto s = share();
  RawClient c(s->port);
  ASSERT_TRUE(c.send("PUT /" + s->token + "/up/e.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
  // The interim reply 100 has no body, so the reader stops after its head. The client holds back
  // "abc" until then.
  auto cont = c.read_reply(true);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  ASSERT_TRUE(c.send("abc"));
  EXPECT_EQ(c.read_reply()->status, 201);
  // Goes over the same connection, so the first upload must have been read to its exact end. Zero
  // is a valid length and creates an empty file, unlike a missing one.
  ASSERT_TRUE(c.send("PUT /" + s->token + "/up/zero HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(c.read_reply()->status, 201);
  EXPECT_EQ(read_file(recv() / "e.txt"), "abc");
  EXPECT_TRUE(fs::exists(recv() / "zero"));
  EXPECT_EQ(fs::file_size(recv() / "zero"), 0u);
}

// Choosing a free name and placing the file must act as one step: if two uploads picked the same
// name, one body would overwrite the other and fewer than 20 would remain.
TEST_F(ShareUploads, TwentyAtOnceUnderOneName) {
  ASSERT_TRUE(start({}, true));
  const auto s = share();
  std::vector<std::thread> threads;
  std::atomic<int> created{0};
  for (int i = 0; i < 20; ++i) {
    // `i` is captured by value because the loop changes it while the threads run; the shared
    // counter is atomic.
    threads.emplace_back([&, i] {
      RawClient c(s->port);
      std::string body = "body-" + std::to_string(i) + std::string(100'000, static_cast<char>('a' + i));
      c.send("PUT /" + s->token + "/up/a.jpg HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body);
      auto r = c.read_reply();
      if (r && r->status == 201) created.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 20);
  std::set<std::string> bodies;
  // Eight characters tell the bodies apart: "body-1bb" for 1 and "body-10k" for 10, since the fill
  // letter depends on the number too.
  for (const auto& e : fs::directory_iterator(recv())) bodies.insert(read_file(e.path()).substr(0, 8));
  EXPECT_EQ(bodies.size(), 20u);
  EXPECT_EQ(host_->uploads().size(), 20u);
  EXPECT_EQ(s->uploads.load(), 20u);
  EXPECT_FALSE(fs::exists(recv() / ".kovalin-partial"));
}

// ---------------------------------------------------------------- lifecycle

using ShareLifecycle = ShareFixture;

TEST_F(ShareLifecycle, StartStopAndRestart) {
  write_file(src("a.txt"), "a");
  // Neither files nor uploads: there is nothing to share. Neither of these failed starts may leave
  // a share behind.
  EXPECT_EQ(start({}, false), fail(Errc::nothing_staged));
  EXPECT_EQ(start({src("missing")}, false), fail(Errc::source_missing));
  EXPECT_FALSE(share());

  ASSERT_TRUE(start({src("a.txt")}, false));
  const auto first = share();
  EXPECT_EQ(first->name, "a.txt");
  EXPECT_EQ(first->token.size(), 22u);
  RawClient kept(first->port);
  ASSERT_TRUE(kept.send("GET /" + first->token + "/ HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(kept.read_reply()->status, 200);

  // A second start replaces the running share. The new token makes the old links useless, and the
  // old share's stop signal fires.
  ASSERT_TRUE(start({src("a.txt")}, false));
  const auto second = share();
  EXPECT_NE(second->token, first->token);
  EXPECT_TRUE(first->stop.fired());
  // The kept-alive connection of the old share now finds nothing.
  ASSERT_TRUE(kept.send("GET /" + first->token + "/ HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(kept.read_reply()->status, 404);

  auto info = share_info(*second, host_->lan_addresses());
  ASSERT_EQ(info.addresses.size(), 1u);
  EXPECT_EQ(info.addresses[0].url, base());
  // The page was just requested and the test clock has not moved, so the deadline is a full idle
  // limit from now.
  EXPECT_EQ(info.expiresAt, clock_->wall_millis() + kIdleLimitMs);

  stop_share(*host_);
  EXPECT_FALSE(share());
  // The listener closes: new connections are refused.
  EXPECT_TRUE(eventually([&] { return !RawClient(second->port).connected(); }));

  // No usable address: the start fails and nothing stays.
  ASSERT_TRUE(start({src("a.txt")}, false));
  host_->set_addresses({});
  EXPECT_EQ(start({src("a.txt")}, false), fail(Errc::share_no_network));
  EXPECT_FALSE(share());
}

// Looks for a block of ten free ports, occupies it and gives exactly this range to the share. With
// the whole range taken the share must still start, on a port outside it.
TEST_F(ShareLifecycle, TakenPortsFallBackToAnyPort) {
  // Ten consecutive loopback ports held by listeners of our own.
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::acceptor> held;
  std::uint16_t first = 0;
  for (std::uint16_t base = 40000; base < 60000 && held.size() < 10; base += 10) {
    // A block counts only if all ten ports could be bound. Clearing the list closes the acceptors
    // of a partly bound block before the next one is tried.
    held.clear();
    for (std::uint16_t p = base; p < base + 10; ++p) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::acceptor a(io);
      a.open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) a.bind({boost::asio::ip::address_v4::loopback(), p}, ec);
      if (!ec) a.listen(1, ec);
      if (ec) break;
      held.push_back(std::move(a));
    }
    first = base;
  }
  ASSERT_EQ(held.size(), 10u);
  auto o = options();
  o.first_port = first;
  o.port_count = 10;
  ASSERT_TRUE(start({}, true, o));
  const auto port = share()->port;
  EXPECT_TRUE(port < first || port >= first + 10) << port;
  held.pop_back();  // the tenth port is free again: it is the one taken
  ASSERT_TRUE(start({}, true, o));
  EXPECT_EQ(share()->port, first + 9);
}

TEST_F(ShareLifecycle, IdleShareExpiresOnTheClock) {
  auto o = options();
  o.expiry_poll = std::chrono::milliseconds(15'000);
  ASSERT_TRUE(start({}, true, o));
  const auto s = share();
  // The expiry task must already be asleep on the test clock; otherwise the time could advance
  // before it starts to wait.
  EXPECT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
  // A page view 50 minutes in moves the deadline.
  clock_->advance(50 * 60'000);
  EXPECT_EQ(get("").status, 200);
  // 65 minutes after the start but 15 after the view: the share must still be the same one.
  clock_->advance(15 * 60'000);
  EXPECT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
  EXPECT_EQ(share(), s);
  // An hour and a poll after the last view it is gone.
  clock_->advance(46 * 60'000);
  EXPECT_TRUE(eventually([&] { return !share(); }));
}

// Three clients stall in different places: one does not read its download, one does not finish its
// head, one does not send the rest of its body. Each must be dropped by a timeout without holding
// up the fresh client.
TEST_F(ShareLifecycle, SlowClientsAreDroppedWhileOthersAreServed) {
  auto o = options();
  o.head_timeout = std::chrono::milliseconds(300);
  o.body_timeout = std::chrono::milliseconds(300);
  write_file(src("big.bin"), std::string(32 << 20, 'r'));
  ASSERT_TRUE(start({src("big.bin")}, true, o));
  const auto s = share();
  RawClient stalled_reader(s->port);
  ASSERT_TRUE(stalled_reader.send("GET /" + s->token + "/f/0 HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawClient slow_head(s->port);
  // The blank line that ends the head is missing, so the head timeout applies.
  ASSERT_TRUE(slow_head.send("GET /" + s->token + "/ HTTP/1.1\r\n"));
  RawClient stalled_upload(s->port);
  ASSERT_TRUE(stalled_upload.send("PUT /" + s->token + "/up/s.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"));
  RawClient fresh(s->port);
  ASSERT_TRUE(fresh.send("GET /" + s->token + "/ HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(fresh.read_reply()->status, 200);
  // 800 ms are well over both timeouts of 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(slow_head.closed());
  // The reader that never reads is dropped once its socket is full.
  EXPECT_TRUE(eventually([&] { return s->active.load() == 0 && fs::is_empty(recv()); }));
  // What the stalled reader can still collect is less than the file, so its download was broken
  // off and is not counted.
  EXPECT_LT(stalled_reader.drain(), std::size_t(32) << 20);
  EXPECT_EQ(s->downloads.load(), 0u);
}

}  // namespace
}  // namespace kovalin::share::test
