/*
 * Checks the text and address rules of the validation library by comparing results with fixed
 * expected values, with the longer sets laid out as tables walked by one loop. The text cases
 * count length in Unicode scalar values, not bytes, and expect malformed UTF-8 to come out as
 * U+FFFD. The address cases first ask for a yes or no answer, then for the parsed form with its
 * defaults filled in. No state passes between tests, and each table loop puts the row's name or
 * address into the trace so a failure shows which row broke.
 */
#include <gtest/gtest.h>

#include <string>

#include "validation/text.hpp"

namespace kovalin::validation {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The texts are std::string, not const char*, so that a row can hold a NUL byte or a run built by
// repeat.
struct CleanCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(CleanDisplayText, Table) {
  const std::string fallback = "KOVALIN";
  // The order of the steps shows in the rows: trimming comes before the cut to 64. 63 letters, two
  // spaces and "bbb" make 68 characters, and the cut keeps the letters plus one space, which must
  // stay. Literals such as "a\x01" "b" are split because a hex escape would otherwise take the
  // following b as another digit. The NUL row passes a length, since a plain literal would end at
  // the NUL.
  const CleanCase cases[] = {
      {"plain", "Laptop Ana", "Laptop Ana"},
      {"trimmed both ends", "  \t Laptop \n ", "Laptop"},
      {"only spaces and zero-width", " \u200B \u200C\u200D \u3000", fallback},
      {"empty", "", fallback},
      {"seventy chars keep sixty-four", repeat("a", 70), repeat("a", 64)},
      {"rtl override in the middle", "evil\u202Egnp.exe", "evilgnp.exe"},
      {"isolates and marks", "a\u2066b\u2069c\u200Ed\u200Fe", "abcde"},
      {"controls dropped", "a\x01" "b\x7f" "c\x1b[31m", "abc[31m"},
      {"nul inside", std::string("ab\0cd", 5), "abcd"},
      {"white space inside kept", "a  b", "a  b"},
      {"no second trim after cut", repeat("a", 63) + "  bbb", repeat("a", 63) + " "},
      {"sixty-four non-ASCII chars stay whole", repeat("\u00E9", 70), repeat("\u00E9", 64)},
      {"astral chars counted once", repeat("\U0001F600", 65), repeat("\U0001F600", 64)},
      {"trim unicode spaces", "\u00A0\u2003Name\u2028\u205F", "Name"},
      {"invalid utf-8 replaced", "a\xff" "b", "a\uFFFD" "b"},
      {"truncated sequence replaced", "ab\xE2\x82", "ab\uFFFD"},
      {"surrogate encoding replaced per byte", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_display_text(c.input, fallback), c.expected);
  }
}

// The input cleans to nothing, so the fallback comes back with its outer spaces and its U+202E
// intact. Callers get no cleaning of the fallback they pass.
TEST(CleanDisplayText, FallbackIsReturnedUnchanged) {
  EXPECT_EQ(clean_display_text("\u200B", "  raw\u202E "), "  raw\u202E ");
}

TEST(TakeChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(take_chars("h\u00E9llo", 2), "h\u00E9");
  EXPECT_EQ(take_chars("ab", 5), "ab");
  EXPECT_EQ(take_chars("\u4E2D\u6587\u5B57", 2), "\u4E2D\u6587");
  EXPECT_EQ(take_chars("abc", 0), "");
}

// The number of U+FFFD follows how much of a sequence could have been valid. F0 9F 98 is a good
// start of a four-byte character, so it becomes one replacement and the A after it survives. F4
// cannot be followed by 90, so each of those four bytes is replaced on its own.
TEST(Utf8, ValidTextIsUnchangedAndInvalidIsReplaced) {
  const std::string valid = "ok \u00E9\u4E2D\U0001F600";
  EXPECT_TRUE(is_valid_utf8(valid));
  EXPECT_EQ(to_valid_utf8(valid), valid);
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"lone continuation", "\x80", "\uFFFD"},
      {"overlong slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut four-byte then ascii", "\xF0\x9F\x98" "A", "\uFFFD" "A"},
      {"bad byte", "\xFE", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_valid_utf8(c.in));
    EXPECT_EQ(to_valid_utf8(c.in), c.out);
    // Repaired text must pass the validator, which keeps the two functions in agreement about what
    // is valid.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
  }
}

TEST(RemoveSpacesAndDashes, Codes) {
  EXPECT_EQ(remove_spaces_and_dashes("123 - 456"), "123456");
  EXPECT_EQ(remove_spaces_and_dashes(" 12-3\t45\u00A06 "), "123456");
  EXPECT_EQ(remove_spaces_and_dashes("ab\u2013cD"), "ab\u2013cD");  // en dash stays, case kept
}

// Encoding works on the UTF-8 bytes, so one accented letter gives two escapes. The slash is
// escaped too, which makes the result fit for a single path segment but not for a whole path.
TEST(PercentEncode, BytesOutsideUnreservedBecomeUpperHex) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("my file.txt"), "my%20file.txt");
  EXPECT_EQ(percent_encode("\u00E9"), "%C3%A9");
  EXPECT_EQ(percent_encode("A-z_0.9~"), "A-z_0.9~");
  EXPECT_EQ(percent_encode("a/b?c=%"), "a%2Fb%3Fc%3D%25");
}

// The last row is nine bytes but four characters, and gives four underscores. Quotes, semicolon,
// percent and backslash are replaced as well, while the space stays.
TEST(AsciiFilenameFallback, OneCharacterPerCharacter) {
  EXPECT_EQ(ascii_filename_fallback("caf\u00E9.txt"), "caf_.txt");
  EXPECT_EQ(ascii_filename_fallback("a \"b\";c%d\\e"), "a _b__c_d_e");
  EXPECT_EQ(ascii_filename_fallback("\u4E2D\U0001F600\t\x7F"), "____");
}

struct UrlCase {
  const char* address;
  bool secure;
};

TEST(IsSecureWsUrl, AddressTable) {
  // With wss any well-formed host passes; plain ws passes just for localhost and for IPv4
  // addresses in 127, 10, 172.16 to 172.31 and 192.168. The rows on both sides of a limit, such as
  // 172.15 and 172.32, hold the range in place. Scheme and localhost must be lower case, and a
  // port must lie between 1 and 65535.
  const UrlCase cases[] = {
      {"wss://signal.example.net/ws", true},
      {"wss://signal.example.net", true},
      {"WSS://signal.example.net", false},
      {"ws://localhost:8080/ws", true},
      {"ws://127.0.0.1", true},
      {"ws://10.1.2.3:9000", true},
      {"ws://172.31.255.255", true},
      {"ws://172.16.0.1", true},
      {"ws://172.15.0.1", false},
      {"ws://172.32.0.1", false},
      {"ws://192.168.1.20:3000/path", true},
      {"ws://192.169.0.1", false},
      {"ws://010.0.0.1", false},
      {"ws://10.0.0.256", false},
      {"ws://10.0.0", false},
      {"ws://10.0.0.1.5", false},
      {"ws://signal.example.net", false},
      {"ws://LOCALHOST", false},
      {"ws://localhost.", false},
      {"http://localhost", false},
      {"https://signal.example.net", false},
      {"", false},
      // user-info must not disguise the real host
      {"ws://localhost:1@attacker.example/ws", false},
      {"ws://127.0.0.1@attacker.example", false},
      {"wss://user:pw@signal.example.net", false},
      {"ws://attacker.example#@localhost", false},
      {"ws://attacker.example?@localhost", false},
      {"ws://attacker.example\\@localhost", false},
      // malformed authorities
      {"wss://", false},
      {"wss:///path", false},
      {"ws://localhost:", false},
      {"ws://localhost:0", false},
      {"ws://localhost:65536", false},
      {"ws://localhost:80x", false},
      {"ws://localhost:8080:9", false},
      {"wss://host name", false},
      {"wss://host\r\nX: y", false},
      {"ws://[::1]", false},
      {"wss://[::1]:8443/ws", true},
      {"wss://[::1", false},
      {"ws://localhost?x=1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_secure_ws_url(c.address), c.secure);
  }
}

// Missing parts are filled in: port 443 for wss, 80 for ws, and "/" as the path, also in front of
// a bare query. The host loses its IPv6 brackets, while authority() puts them back and leaves out
// a default port, so "[fe80::1]:443" becomes "[fe80::1]".
TEST(ParseSecureWsUrl, YieldsTheFormToConnectTo) {
  struct Case {
    const char* address;
    WsUrl expected;
    std::string authority;
  } cases[] = {
      {"wss://signal.example.net", {"wss", "signal.example.net", 443, "/", false}, "signal.example.net"},
      {"wss://signal.example.net:8443/v1/ws?x=1", {"wss", "signal.example.net", 8443, "/v1/ws?x=1", false},
       "signal.example.net:8443"},
      {"ws://localhost:8080/ws", {"ws", "localhost", 8080, "/ws", false}, "localhost:8080"},
      {"ws://192.168.1.20", {"ws", "192.168.1.20", 80, "/", false}, "192.168.1.20"},
      {"ws://10.0.0.1?room=a", {"ws", "10.0.0.1", 80, "/?room=a", false}, "10.0.0.1"},
      {"wss://[fe80::1]:443/", {"wss", "fe80::1", 443, "/", true}, "[fe80::1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto u = parse_secure_ws_url(c.address);
    // ASSERT, not EXPECT, because the lines below dereference the result and must not run on an
    // error.
    ASSERT_TRUE(u) << u.error().text();
    EXPECT_EQ(*u, c.expected);
    EXPECT_EQ(u->authority(), c.authority);
  }
  auto bad = parse_secure_ws_url("ws://localhost:1@attacker.example/ws");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "insecure-url");
}

}  // namespace
}  // namespace kovalin::validation
