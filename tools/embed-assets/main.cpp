// embed-assets: turns a built web UI folder into a C++ source file holding
// every file as one Brotli stream (quality 11), its decoded size, and the
// CSP hashes of its scripts, as an `EmbeddedAssetSet` behind one function.
//
//   embed-assets --root DIR --output FILE.cpp --function NAME [--namespace NS]
//
// Keys are "/" + the file's path below DIR, sorted bytewise. Script hashes
// ("'sha256-" + Base64 of SHA-256 over the LF-normalised bytes + "'") come in
// asset order: scripts that pages load by <script src>, in page order, then
// the other scripts by key. Each page also gets the hashes of its inline
// scripts. Exit status 0 on success, 1 with a message on standard error.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/digest.hpp"

namespace fs = std::filesystem;

namespace {

// The command line once parsed. An empty name_space is allowed and makes generate() put the
// function in the global namespace; the other three fields are non-empty once parse_options()
// returns.
struct Options {
  fs::path root, output;
  std::string function, name_space;
};

// One file of the folder. main() fills key and bytes while walking and stored only after sorting;
// bytes must stay until the end, since page scanning, hashing and the decoded size all read it.
struct Asset {
  std::string key;
  std::string bytes;
  std::string stored;
};

// What scan_page() finds in one page. The sources are raw attribute values, so they need resolve()
// before they can be compared with asset keys.
struct Page {
  std::vector<std::string> script_sources;  // src of each <script src>, in order
  std::vector<std::string> inline_scripts;  // text of each inline script
};

// Ends the process at once, so callers need no error path: code after a failed check may rely on
// the check having held.
[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed-assets: " << message << "\n";
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the argument after the current option and moves i onto it, so the loop's own ++i then
    // steps past the value. The next argument is taken whatever it looks like, even if it starts
    // with "--".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--root") o.root = value();
    else if (arg == "--output") o.output = value();
    else if (arg == "--function") o.function = value();
    else if (arg == "--namespace") o.name_space = value();
    else die("unknown argument " + std::string(arg));
  }
  if (o.root.empty() || o.output.empty() || o.function.empty()) {
    die("usage: embed-assets --root DIR --output FILE.cpp --function NAME [--namespace NS]");
  }
  return o;
}

// Binary mode keeps the bytes exactly as they are on disk, which the decoded sizes rely on. An
// empty file gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) die("cannot read " + path.string());
  return s.str();
}

bool ends_with_any(std::string_view key, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](std::string_view s) { return key.ends_with(s); });
}

bool is_script(std::string_view key) { return ends_with_any(key, {".js", ".mjs"}); }
bool is_page(std::string_view key) { return key.ends_with(".html"); }

std::string compress(std::string_view key, const std::string& bytes) {
  // The mode is only a hint to the encoder and is picked by a case-sensitive suffix; a key such as
  // "/logo.png" keeps the generic mode.
  BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
  if (key.ends_with(".woff2") || key.ends_with(".woff")) mode = BROTLI_MODE_FONT;
  else if (ends_with_any(key, {".js", ".mjs", ".css", ".html", ".json", ".svg", ".txt"})) mode = BROTLI_MODE_TEXT;
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // Brotli reports 0 when its bound does not fit in size_t, so a buffer a little larger than the
  // input is tried instead.
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  // size goes in as the capacity of out and comes back as the number of bytes written, which is
  // why out is cut to it afterwards.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("brotli could not compress " + std::string(key));
  }
  out.resize(size);
  return out;
}

// CRLF and lone CR become LF, as an HTML parser reads them.
std::string lf_normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CRLF pair so that the pair yields one newline: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Builds one CSP source expression, with its single quotes, for either a script file or an inline
// script's text.
std::string csp_hash(std::string_view text) {
  const auto digest = kovalin::sha256(lf_normalised(text));
  // The 32 digest bytes become 44 Base64 characters plus a terminating NUL, 45 in all, so 64 is
  // enough. The returned n leaves out the NUL.
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// Folds byte by byte, so the result has the same length as the input and an offset found in one is
// valid in the other; scan_page() depends on this. The lambda takes unsigned char because tolower
// is undefined for negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Attributes of one start tag's inner text ("script type=module src=x").
std::map<std::string, std::string> tag_attributes(std::string_view tag) {
  std::map<std::string, std::string> attrs;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
  };
  while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;  // tag name
  while (true) {
    skip_space();
    if (i >= tag.size()) break;
    const std::size_t start = i;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' && tag[i] != '/') ++i;
    std::string name = lower(tag.substr(start, i - start));
    // The scan stopped at once on a '/' or a stray '='. Stepping over it guarantees progress;
    // without the increment the loop would never end.
    if (name.empty()) {
      ++i;
      continue;
    }
    skip_space();
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      skip_space();
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        // A missing closing quote makes the value run to the end of the tag; the min on the next
        // index keeps it within the text.
        const std::size_t end = std::min(tag.find(quote, i), tag.size());
        value = std::string(tag.substr(i, end - i));
        i = std::min(end + 1, tag.size());
      } else {
        const std::size_t vstart = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        value = std::string(tag.substr(vstart, i - vstart));
      }
    }
    // emplace leaves an existing entry alone, so the first of two equal attribute names wins, as
    // in HTML. An attribute without '=' is stored with an empty value.
    attrs.emplace(std::move(name), std::move(value));
  }
  return attrs;
}

// The end of a start tag beginning at `open` ('<'), quotes respected.
std::size_t tag_end(std::string_view html, std::size_t open) {
  // Holds the quote character that is open, or 0 outside quotes. In <script data-x="a>b"> the
  // first '>' is skipped, and a quote of the other kind inside a value is plain text.
  char quote = 0;
  for (std::size_t i = open + 1; i < html.size(); ++i) {
    if (quote) {
      if (html[i] == quote) quote = 0;
    } else if (html[i] == '"' || html[i] == '\'') {
      quote = html[i];
    } else if (html[i] == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Walks the page from one script element to the next, without building a tree. Tags are searched
// in the lower-cased copy, while attributes and script text are cut from the original, because
// hashes need the exact case.
Page scan_page(std::string_view key, std::string_view html) {
  Page page;
  const std::string folded = lower(html);
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t comment = folded.find("<!--", pos);
    const std::size_t open = folded.find("<script", pos);
    if (open == std::string::npos) break;
    // A comment that starts before the next script is jumped over whole, so scripts inside it are
    // not counted. With no comment left, the position is npos, the largest value, and this test is
    // false.
    if (comment < open) {
      const std::size_t end = folded.find("-->", comment + 4);
      if (end == std::string::npos) break;
      pos = end + 3;
      continue;
    }
    // 7 is the length of "<script"; the next character decides whether the tag name really ends
    // there.
    const std::size_t after = open + 7;
    if (after < html.size() && !std::isspace(static_cast<unsigned char>(html[after])) && html[after] != '>' &&
        html[after] != '/') {
      pos = after;  // <scripts> or the like, not a script element
      continue;
    }
    const std::size_t gt = tag_end(html, open);
    if (gt == std::string_view::npos) die(std::string(key) + ": unterminated <script> tag");
    const auto attrs = tag_attributes(html.substr(open + 1, gt - open - 1));
    // The first "</script" ends the element, even inside a string of the script, as in an HTML
    // parser's usual case.
    const std::size_t close = folded.find("</script", gt + 1);
    if (close == std::string::npos) die(std::string(key) + ": <script> without </script>");
    // An element with src counts as external and any text inside it is ignored. Otherwise the text
    // is kept whatever the type attribute says, and an empty element adds nothing.
    if (auto src = attrs.find("src"); src != attrs.end()) {
      page.script_sources.push_back(src->second);
    } else if (close > gt + 1) {
      // The text lies strictly between the tags: in "<script>x</script>" gt is 7 and close is 9,
      // so one character is taken from offset 8.
      page.inline_scripts.emplace_back(html.substr(gt + 1, close - gt - 1));
    }
    pos = close + 8;
  }
  return page;
}

// The key a page's script source names, when it names one of ours.
std::optional<std::string> resolve(std::string_view page_key, std::string src) {
  // Query and fragment are not part of an asset key: "/app.js?v=2" becomes "/app.js".
  if (auto cut = src.find_first_of("?#"); cut != std::string::npos) src.resize(cut);
  if (src.find("://") != std::string::npos || src.starts_with("//")) return std::nullopt;
  std::string path;
  if (src.starts_with('/')) {
    path = src;
  } else {
    // A relative source is taken from the page's folder: "../app.js" in "/docs/index.html" gives
    // "/docs/../app.js", normalised below to "/app.js". This works on text alone, so the caller
    // must still check that such an asset exists.
    path = std::string(page_key.substr(0, page_key.rfind('/') + 1)) + src;
  }
  const std::string normal = fs::path(path).lexically_normal().generic_string();
  return normal;
}

// A C++ string literal; octal escapes keep following digits from joining.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // Always three digits, the most an octal escape can take: a newline followed by "1" is
      // written \0121 and read back as \012 and then '1'.
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The high four bits pick the first digit and the low four the second, so byte 60 is written
    // as 0x3c.
    out << "0x" << digits[b >> 4] << digits[b & 15] << ',';
    if (i % 20 == 19) out << '\n';
  }
}

// Writes the whole source as text. Arrays are tied to their entries by position: kStored3 belongs
// to assets[3] and kPage3 to page_hashes[3], so the loops over each vector must keep the same
// order.
std::string generate(const Options& o, const std::vector<Asset>& assets,
                     const std::vector<std::string>& script_hashes,
                     const std::vector<std::pair<std::string, std::vector<std::string>>>& page_hashes) {
  std::ostringstream out;
  out << "// Generated by embed-assets from the built UI; not to be edited.\n"
      << "#include \"assets/asset_set.hpp\"\n\n"
      << "namespace {\n\n"
      << "using kovalin::assets::AssetEntry;\n"
      << "using kovalin::assets::PageScriptHashes;\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << ": " << assets[i].stored.size() << " bytes stored, "
        << assets[i].bytes.size() << " decoded\n";
    out << "alignas(16) constexpr std::uint8_t kStored" << i << "[] = {\n";
    write_bytes(out, assets[i].stored);
    out << "\n};\n\n";
  }
  out << "constexpr AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << literal(assets[i].key) << ", kStored" << i << ", " << assets[i].bytes.size() << "},\n";
  }
  out << "};\n\n";
  auto hash_array = [&](const std::string& name, const std::vector<std::string>& hashes) {
    // C++ has no zero-length arrays, so an empty list gets no array, and the places that would
    // name it write {} instead.
    if (hashes.empty()) return;
    out << "constexpr std::string_view " << name << "[] = {\n";
    for (const auto& h : hashes) out << "    " << literal(h) << ",\n";
    out << "};\n";
  };
  hash_array("kScriptHashes", script_hashes);
  for (std::size_t i = 0; i < page_hashes.size(); ++i) hash_array("kPage" + std::to_string(i), page_hashes[i].second);
  out << "constexpr PageScriptHashes kPages[] = {\n";
  for (std::size_t i = 0; i < page_hashes.size(); ++i) {
    out << "    {" << literal(page_hashes[i].first) << ", "
        << (page_hashes[i].second.empty() ? std::string("{}") : "kPage" + std::to_string(i)) << "},\n";
  }
  out << "};\n\n}  // namespace\n\n";
  if (!o.name_space.empty()) out << "namespace " << o.name_space << " {\n\n";
  // The set is a constexpr static built over the arrays above, which have static storage, so the
  // returned reference stays valid for the whole run.
  out << "const kovalin::assets::EmbeddedAssetSet& " << o.function << "() {\n"
      << "  static constexpr kovalin::assets::EmbeddedAssetSet set(kovalin::assets::AssetTable{\n"
      << "      kEntries, " << (script_hashes.empty() ? "{}" : "kScriptHashes") << ", "
      << (page_hashes.empty() ? "{}" : "kPages") << "});\n"
      << "  return set;\n}\n";
  if (!o.name_space.empty()) out << "\n}  // namespace " << o.name_space << "\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  std::error_code ec;
  if (!fs::is_directory(o.root, ec)) die(o.root.string() + " is not a folder");

  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(o.root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    Asset a;
    // The path below the root with forward slashes: for root "ui", the file "ui/js/a.js" gets the
    // key "/js/a.js".
    a.key = "/" + it->path().lexically_relative(o.root).generic_string();
    a.bytes = read_file(it->path());
    assets.push_back(std::move(a));
  }
  // A failed step also ends the loop, so the error is checked here, before a partial list could be
  // used.
  if (ec) die("cannot list " + o.root.string() + ": " + ec.message());
  if (assets.empty()) die(o.root.string() + " holds no files");
  // Directory iteration has no fixed order. Sorting makes the output repeatable and also sets the
  // order in which pages are visited below.
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
  for (auto& a : assets) a.stored = compress(a.key, a.bytes);

  // Scripts the pages load come first, in the order the pages name them.
  std::vector<std::string> ordered_scripts;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
  auto has_key = [&](const std::string& key) {
    return std::any_of(assets.begin(), assets.end(), [&](const Asset& a) { return a.key == key; });
  };
  for (const auto& a : assets) {
    if (!is_page(a.key)) continue;
    const Page page = scan_page(a.key, a.bytes);
    for (const auto& src : page.script_sources) {
      auto key = resolve(a.key, src);
      // Sources that are foreign, not scripts or not in the folder are passed over. A script named
      // by several pages keeps the place of its first mention.
      if (key && is_script(*key) && has_key(*key) &&
          std::find(ordered_scripts.begin(), ordered_scripts.end(), *key) == ordered_scripts.end()) {
        ordered_scripts.push_back(*key);
      }
    }
    std::vector<std::string> inline_hashes;
    for (const auto& text : page.inline_scripts) inline_hashes.push_back(csp_hash(text));
    // A page without inline scripts is still recorded, with an empty list.
    page_hashes.emplace_back(a.key, std::move(inline_hashes));
  }
  for (const auto& a : assets) {
    if (is_script(a.key) && std::find(ordered_scripts.begin(), ordered_scripts.end(), a.key) == ordered_scripts.end()) {
      ordered_scripts.push_back(a.key);
    }
  }
  std::vector<std::string> script_hashes;
  for (const auto& key : ordered_scripts) {
    // The search cannot fail, because each ordered key was taken from assets or checked with
    // has_key().
    auto it = std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.key == key; });
    script_hashes.push_back(csp_hash(it->bytes));
  }

  const std::string source = generate(o, assets, script_hashes, page_hashes);
  // The text goes to a neighbouring file first and is renamed into place, so a failed write leaves
  // the earlier output untouched.
  const fs::path tmp = o.output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << source;
    // Closing flushes the buffer, so the check after it also catches errors that show up only
    // then, such as a full disk.
    out.close();
    if (!out) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, o.output, ec);
  if (ec) die("cannot write " + o.output.string() + ": " + ec.message());
  return 0;
}
