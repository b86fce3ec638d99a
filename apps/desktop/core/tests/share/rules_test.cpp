// The share's pure rules: sizes, escaping, ranges, tags, names, types,
// routes, upload headers and the ZIP record arithmetic.
#include <gtest/gtest.h>

#include "share/download.hpp"
#include "share/media_types.hpp"
#include "share/page.hpp"
#include "share/router.hpp"
#include "share/upload.hpp"
#include "share/zip.hpp"

namespace kovalin::share {
namespace {

// Below 1024 the number is whole bytes, then it has one decimal, and from 100 units on none. The
// unit is picked before rounding: 102,349 / 1024 is 99.9502, still below 100, so it prints as
// "100.0 KB", while 102,400 gives "100 KB". TB is the last unit, so 2^51 bytes are 2048 TB.
TEST(ShareRules, SizeText) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {102'297, "99.9 KB"},
      // 99.95 KB rounds to one decimal as the rule says, not down.
      {102'349, "100.0 KB"},
      {102'400, "100 KB"},
      {5ull << 30, "5.0 GB"},
      {2ull << 50, "2048 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
}

TEST(ShareRules, HtmlEscapeAndHash) {
  // The apostrophe stays as it is, so escaped text fits in double-quoted attributes but not in
  // single-quoted ones.
  EXPECT_EQ(html_escape(R"(a&b<c>"d'e)"), "a&amp;b&lt;c&gt;&quot;d'e");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  // SHA-256 of "" in padded Base64.
  EXPECT_EQ(csp_source_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// Three outcomes are kept apart. A missing header, another unit, several ranges or a byte outside
// printable text means the header is ignored and the whole file is sent. A single "bytes=" range
// that cannot be read or met is unsatisfiable. Otherwise both ends are inclusive and cut to the
// file: a suffix of 10 from 100 bytes is 90 to 99.
TEST(ShareRules, RangeHeader) {
  struct Case {
    const char* name;
    std::optional<std::string_view> value;
    std::uint64_t length;
    RangeOutcome want;
  };
  const Case cases[] = {
      {"absent", std::nullopt, 100, WholeFile{}},
      {"open from 0", "bytes=0-", 1000, ByteRange{0, 999}},
      {"first byte", "bytes=0-0", 1000, ByteRange{0, 0}},
      {"suffix longer than file", "bytes=-100", 50, ByteRange{0, 49}},
      {"suffix", "bytes=-10", 100, ByteRange{90, 99}},
      {"plus signs", "bytes=+2-+3", 100, ByteRange{2, 3}},
      {"end cut to length", "bytes=10-999999", 100, ByteRange{10, 99}},
      {"suffix of zero", "bytes=-0", 100, Unsatisfiable{}},
      {"lone hyphen", "bytes=-", 100, Unsatisfiable{}},
      {"letters", "bytes=a-b", 100, Unsatisfiable{}},
      {"space after equals", "bytes= 1-2", 100, Unsatisfiable{}},
      {"start above end", "bytes=5-2", 100, Unsatisfiable{}},
      {"start past the end", "bytes=1000-", 500, Unsatisfiable{}},
      {"three numbers", "bytes=1-2-3", 100, Unsatisfiable{}},
      {"no hyphen", "bytes=5", 100, Unsatisfiable{}},
      {"overflow", "bytes=18446744073709551616-", 100, Unsatisfiable{}},
      {"empty file", "bytes=0-", 0, Unsatisfiable{}},
      {"two ranges", "bytes=0-1,3-4", 100, WholeFile{}},
      {"capital unit", "Bytes=0-1", 100, WholeFile{}},
      {"other unit", "items=0-1", 100, WholeFile{}},
      {"byte above 0x7e", "bytes=0-1\x80", 100, WholeFile{}},
      {"tab is printable", "bytes=0-1\t", 100, Unsatisfiable{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range_header(c.value, c.length), c.want) << c.name;
}

TEST(ShareRules, TagsNamesAndTypes) {
  // Size and modification time in milliseconds, both in hex: 255 is ff and 4096 is 1000.
  EXPECT_EQ(share_etag(255, 4096), "\"ff-1000\"");
  EXPECT_EQ(share_etag(0, 0), "\"0-0\"");
  // The plain name gets one underscore for a whole non-ASCII character, not for each of its bytes,
  // and one for the semicolon; the starred form keeps the exact UTF-8 bytes. The literal is split
  // because the "c" of "code" would otherwise be read as part of the hex escape.
  EXPECT_EQ(content_disposition("\xC3\x9Cn\xC3\xAF" "code a;b.txt"),
            "attachment; filename=\"_n_code a_b.txt\"; filename*=UTF-8''%C3%9Cn%C3%AFcode%20a%3Bb.txt");
  EXPECT_EQ(download_name("a/b/c.pdf"), "c.pdf");
  EXPECT_EQ(download_name("c.pdf"), "c.pdf");

  struct Case {
    const char* name;
    const char* type;
  };
  // The type follows the last extension, ignoring case, so x.TAR.GZ is gzip. A leading dot as in
  // .profile starts no extension, and an unknown or empty one falls back to
  // application/octet-stream.
  const Case cases[] = {
      {"a/b/c.pdf", "application/pdf"}, {"x.TAR.GZ", "application/gzip"}, {".profile", "application/octet-stream"},
      {"README", "application/octet-stream"}, {"a.", "application/octet-stream"}, {"..", "application/octet-stream"},
      {"p.html", "text/html"}, {"p.htm", "text/html"}, {"n.txt", "text/plain"}, {"s.js", "text/javascript"},
      {"r.md", "text/markdown"}, {"i.JPG", "image/jpeg"}, {"i.jpeg", "image/jpeg"}, {"i.png", "image/png"},
      {"i.heic", "image/heic"}, {"i.svg", "image/svg+xml"}, {"z.zip", "application/zip"},
      {"a.apk", "application/vnd.android.package-archive"}, {"v.mp4", "video/mp4"}, {"v.mov", "video/quicktime"},
      {"s.mp3", "audio/mpeg"}, {"setup.exe", "application/octet-stream"}, {"x.unknownext", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(share_content_type(c.name), c.type) << c.name;
  EXPECT_GT(media_table_size(), 1000u);
}

// Matching works on the raw segments: "..", a missing final slash or an extra segment simply
// matches no route. A matched route can still be a bad request, when its index is no number or its
// name has a broken escape.
TEST(ShareRules, Routes) {
  struct Case {
    const char* target;
    RouteKind kind;
    const char* token;
    bool bad;
  };
  const Case cases[] = {
      {"/tok/", RouteKind::page, "tok", false},
      {"/tok/?x=1", RouteKind::page, "tok", false},
      {"/tok", RouteKind::none, "", false},
      {"/", RouteKind::none, "", false},
      {"//", RouteKind::none, "", false},
      {"/tok/all.zip", RouteKind::zip, "tok", false},
      {"/tok/f/3", RouteKind::file, "tok", false},
      {"/tok/f/", RouteKind::none, "", false},
      {"/tok/f/x", RouteKind::file, "tok", true},
      {"/tok/f/-1", RouteKind::file, "tok", true},
      {"/tok/f/../all.zip", RouteKind::none, "", false},
      {"/tok/up/a.jpg", RouteKind::upload, "tok", false},
      {"/tok/up/a%2Fb", RouteKind::upload, "tok", false},
      {"/tok/up/a%zz", RouteKind::upload, "", true},
      {"/tok/up/a%2", RouteKind::upload, "", true},
      {"/tok/up/a/b", RouteKind::none, "", false},
      {"/t%6Fk/", RouteKind::page, "tok", false},
      {"/tok/other", RouteKind::none, "", false},
      {"http://host/tok/", RouteKind::none, "", false},
  };
  for (const auto& c : cases) {
    auto r = match_route(c.target);
    EXPECT_EQ(r.kind, c.kind) << c.target;
    EXPECT_EQ(r.bad_request.has_value(), c.bad) << c.target;
    // For a bad request the token is not compared, since the rows differ: a bad index still has
    // its token, a bad escape has none.
    if (!c.bad) {
      EXPECT_EQ(r.token, c.token) << c.target;
    }
  }
  EXPECT_EQ(match_route("/tok/f/+12").index, 12u);
  // Decoding comes after the split, so an encoded "/" stays in the name.
  EXPECT_EQ(match_route("/tok/up/a%2Fb").name, "a/b");
}

TEST(ShareRules, UploadHeaders) {
  EXPECT_EQ(parse_content_length("0"), 0u);
  EXPECT_EQ(parse_content_length("+12"), 12u);
  // The largest 64-bit value is accepted; one more, in the list below, overflows and is refused
  // rather than wrapped.
  EXPECT_EQ(parse_content_length("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+", "-", "-1", "1 2", "0x10", "18446744073709551616", "1\x80"})
    EXPECT_FALSE(parse_content_length(bad)) << bad;

  const std::int64_t now = 1'700'000'000'000;
  struct Case {
    std::optional<std::string_view> value;
    std::int64_t want;
  };
  // The client's time is used from 0 up to one day (86,400,000 ms) past `now`. Anything negative,
  // later, unreadable or overflowing falls back to `now`, so a bad header does not make the upload
  // fail.
  const Case cases[] = {
      {std::nullopt, now},
      {"1668464000000", 1'668'464'000'000},  // last year
      {"0", 0},
      {"-5", now},
      {"abc", now},
      {"", now},
      {"1700086400000", 1'700'086'400'000},  // exactly a day ahead
      {"1700172800000", now},                // two days ahead
      {"99999999999999999999", now},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_modified_time(c.value, now), c.want) << c.value.value_or("<none>");

  EXPECT_TRUE(too_little_space(100ull << 20, 50ull << 20));  // 50 + 64 > 100
  EXPECT_FALSE(too_little_space(200ull << 20, 50ull << 20));
  // With wraparound the sum would become 64 MiB - 1 and the upload would seem to fit.
  EXPECT_TRUE(too_little_space(UINT64_MAX - 1, UINT64_MAX));  // the sum saturates

  for (const char* good : {"a.jpg", "Ünï.txt", ".hidden", "a b"}) EXPECT_TRUE(valid_upload_name(good)) << good;
  // These are std::string because the name with the NUL needs an explicit length; as a C string it
  // would end after the "a" and be valid. The last one is an overlong UTF-8 form of "/".
  const std::vector<std::string> bad_names{"..", ".", "", "a/b", "a\\b", std::string("a\0b", 3), "\xC0\xAF"};
  for (const auto& bad : bad_names)
    EXPECT_FALSE(valid_upload_name(bad)) << bad;
}

TEST(ShareRules, ZipArithmetic) {
  ZipEntry file{"a.txt", "/x/a.txt", 10, 0};
  // The end records take 98 bytes, and an entry takes 124 plus its name twice (local and central
  // header) plus its data: 98 + 124 + 10 + 10 = 242.
  EXPECT_EQ(zip_archive_length(std::span(&file, 1)), 242u);
  std::vector<ZipEntry> nested{{"d/", std::nullopt, 0, 0}, {"d/a.txt", "/x/a.txt", 10, 0}};
  EXPECT_EQ(zip_archive_length(nested), 98u + 124 + 4 + 124 + 14 + 10);

  struct Case {
    std::uint64_t ms;
    std::uint16_t time, date;
  };
  // Time packs hour << 11, minute << 5 and seconds / 2; date packs year - 1980 << 9, month << 5
  // and day. 22:13:20 gives 45056 + 416 + 10 = 0xB1AA. Years outside 1980 to 2107 are clamped, as
  // seven bits hold no more.
  const Case cases[] = {
      {0, 0, 0x0021},                          // before 1980
      {1'700'000'000'000, 0xB1AA, 0x576E},     // 2023-11-14 22:13:20 UTC
      {315'532'801'999, 0, 0x0021},            // seconds halve down
      {4'354'819'199'000, 0xBF7D, 0xFF9F},     // 2107-12-31 23:59:59
      {4'386'441'600'000, 0, 0xFE21},          // 2109-01-01 written as 2107
  };
  for (const auto& c : cases) {
    auto t = dos_time(c.ms);
    EXPECT_EQ(t.time, c.time) << c.ms;
    EXPECT_EQ(t.date, c.date) << c.ms;
  }

  auto local = zip_entry_headers(file, 0x12345678, false, 0);
  auto central = zip_entry_headers(file, 0x12345678, true, 77);
  // Fixed part, the five bytes of the name, then the ZIP64 extra field: 20 bytes in the local
  // header and 28 in the central one, which also stores the offset.
  EXPECT_EQ(local.size(), 30u + 5 + 20);
  EXPECT_EQ(central.size(), 46u + 5 + 28);
  EXPECT_EQ(zip_end_records(3, 200, 1000).size(), kZipEndRecordsSize);
}

}  // namespace
}  // namespace kovalin::share
