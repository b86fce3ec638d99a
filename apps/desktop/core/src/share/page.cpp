/*
 * Builds the share page as one string, together with the policy that lets its inline style and
 * script run. The wording comes from one of two constant tables, while names from the settings and
 * the file list are escaped on the way in. Element ids and class names tie the markup, the style
 * and the script together, so a rename must reach all three. The three upload messages travel to
 * the script through a JSON block, and the script picks one by the answer's status: 201, 507 or
 * anything else.
 */
#include "share/page.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

#include "common/digest.hpp"

namespace kovalin::share {

namespace {

// The wording of one language. Both tables fill it by position, so a field added or moved here
// must be added or moved in both. The texts enter the page unescaped and must hold no markup
// characters.
struct PageTexts {
  std::string_view subtitle, files_title, zip_link, file_link, rest, upload_title, upload_button, ok, space, bad;
};

constexpr PageTexts kEnglish{
    "Sharing with KOVALIN on this network",
    "Files for you",
    "Download all as ZIP",
    "Download",
    "more files, included in the ZIP",
    "Send to",
    "Choose photos or files",
    "Sent",
    "The computer is full",
    "Failed. Try again.",
};

constexpr PageTexts kIndonesian{
    "Berbagi lewat KOVALIN di jaringan ini",
    "File untuk Anda",
    "Unduh semua sebagai ZIP",
    "Unduh",
    "file lain, ada di dalam ZIP",
    "Kirim ke",
    "Pilih foto atau file",
    "Terkirim",
    "Penyimpanan komputer penuh",
    "Gagal. Coba lagi.",
};

// Emitted byte for byte between the style tags and hashed for the policy. The file input is made
// transparent instead of hidden so that it can still take keyboard focus; the outline then appears
// on the label, which must directly follow the input for the `+` selector to match.
constexpr std::string_view kStyle =
    "body{margin:0;font:17px/1.5 system-ui,sans-serif;background:#eef2fc;color:#0a1440}"
    "header{background:linear-gradient(115deg,#081238,#1f4fff 70%,#6d2ff2);color:#fff;padding:1.75rem 1.25rem}"
    "h1{margin:0;font-size:1.5rem;overflow-wrap:break-word}"
    "header p{margin:.3rem 0 0;opacity:.9}"
    "main{max-width:42rem;margin:auto;padding:1.25rem}"
    "ul{list-style:none;margin:0;padding:0}"
    "section{background:#fff;border:1px solid #d3dcf3;border-radius:18px;padding:1.1rem;margin-bottom:1.1rem}"
    "h2{margin:0 0 .6rem;font-size:1.1rem}"
    "li{border-top:1px solid #d3dcf3;padding:.7rem 0;display:flex;gap:.8rem;align-items:center}"
    "li:first-child{border:0}"
    "li span{flex:1;min-width:0;overflow-wrap:anywhere}"
    "small{display:block;color:#4e5a86}"
    "a.b,label.b{display:inline-block;background:#1f4fff;color:#fff;border-radius:12px;padding:.6rem 1rem;"
    "font-weight:600;text-decoration:none;cursor:pointer}"
    "a.w,label.w{display:block;text-align:center;padding:.85rem}"
    "a.q{background:#e4eafa;color:#0a1440;white-space:nowrap}"
    "input{position:absolute;opacity:0;width:1px;height:1px}"
    "input:focus-visible+label,a:focus-visible{outline:3px solid #f3b93a;outline-offset:2px}"
    "progress{width:100%;height:.6rem}"
    "@media(prefers-color-scheme:dark){"
    "body{background:#050a22;color:#f2f5ff}"
    "section{background:#0e1740;border-color:#263369}"
    "li{border-color:#263369}"
    "small{color:#a5b1dc}"
    "a.q{background:#16214f;color:#f2f5ff}"
    "}";

// Sends the picked files one after the other; each row shows its progress,
// then the message the answer's status selects.
constexpr std::string_view kScript =
    "(()=>{"
    "const f=document.getElementById(\"f\"),u=document.getElementById(\"u\"),"
    "t=JSON.parse(document.getElementById(\"t\").textContent);"
    "if(!f)return;"
    "const stay=e=>{e.preventDefault();e.returnValue=\"\"};"
    "const send=file=>new Promise(done=>{"
    "const li=document.createElement(\"li\"),s=document.createElement(\"span\"),"
    "m=document.createElement(\"small\"),p=document.createElement(\"progress\");"
    "s.textContent=file.name;s.appendChild(m);p.max=1;p.value=0;li.append(s,p);u.prepend(li);"
    "const x=new XMLHttpRequest();"
    "x.open(\"PUT\",\"up/\"+encodeURIComponent(file.name.replace(/[\\/\\\\]/g,\"_\")));"
    "x.setRequestHeader(\"x-modified\",String(file.lastModified));"
    "x.upload.onprogress=e=>{if(e.lengthComputable&&e.total>0){p.value=e.loaded/e.total;"
    "m.textContent=Math.floor(e.loaded*100/e.total)+\"%\"}};"
    "const end=k=>{p.remove();m.textContent=t[k];done()};"
    "x.onload=()=>end(x.status===201?\"ok\":x.status===507?\"space\":\"bad\");"
    "x.onerror=x.onabort=x.ontimeout=()=>end(\"bad\");"
    "x.send(file)});"
    "f.addEventListener(\"change\",async()=>{"
    "const list=Array.from(f.files||[]);if(!list.length)return;"
    "f.disabled=true;addEventListener(\"beforeunload\",stay);"
    "for(const file of list)await send(file);"
    "f.disabled=false;f.value=\"\";removeEventListener(\"beforeunload\",stay)})"
    "})();";

// Every started group of 3 bytes becomes 4 characters, so a 32-byte digest gives 4 * 11 = 44.
// EVP_EncodeBlock also writes a closing NUL that its count leaves out; it lands on the string's
// own terminator.
std::string base64_padded(std::span<const std::uint8_t> data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string_view page_style() { return kStyle; }
std::string_view page_script() { return kScript; }

// One pass over the input, so the "&" of an entity just written is not escaped again. Single
// quotes pass through, which means the result belongs in element text or in a double-quoted
// attribute. UTF-8 names survive the bytewise loop, as multi-byte characters contain no ASCII
// bytes.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The single quotes are part of the policy's syntax. The browser hashes the element's exact
// content, so one added space or newline on either side would block it.
std::string csp_source_hash(std::string_view text) {
  auto digest = sha256(text);
  return "'sha256-" + base64_padded(digest) + "'";
}

std::string size_text(std::uint64_t bytes) {
  static constexpr std::array<std::string_view, 5> units{"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // Stopping at unit 4 keeps the index inside the table; larger values simply stay in TB.
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  // One decimal for small scaled values: 1536 gives "1.5 KB", while 204800 gives "200 KB" and
  // plain bytes stay whole.
  if (unit > 0 && value < 100.0) return fmt::format("{:.1f} {}", value, units[unit]);
  return fmt::format("{:.0f} {}", value, units[unit]);
}

RenderedPage render_share_page(const ShareState& share, const protocol::Settings& settings) {
  // A language other than "id" gets the English texts.
  const PageTexts& tx = settings.language == "id" ? kIndonesian : kEnglish;
  // Escaped once here and used twice below; escaping it again would show entities as text.
  const std::string device = html_escape(settings.deviceName);
  std::string h;
  // A size estimate that saves reallocations, not a limit: 10 files reserve 5696 bytes.
  h.reserve(4096 + share.files.size() * 160);
  h += "<!doctype html><html lang=\"";
  h += html_escape(settings.language);
  h += "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
       "<title>KOVALIN</title><style>";
  h += kStyle;
  h += "</style></head><body><header><h1>";
  h += device;
  h += "</h1><p>";
  h += tx.subtitle;
  h += "</p></header><main>";
  if (!share.files.empty()) {
    h += "<section><h2>";
    h += tx.files_title;
    h += "</h2>";
    // A lone file with no folder needs no ZIP link, since its own link already offers it.
    if (share.files.size() > 1 || !share.folders.empty()) {
      h += "<a class=\"b w\" href=\"all.zip\">";
      h += tx.zip_link;
      h += " (";
      h += size_text(share.total);
      h += ")</a>";
    }
    h += "<ul>";
    const std::size_t shown = std::min(share.files.size(), kPageFileLimit);
    for (std::size_t i = 0; i < shown; ++i) {
      const auto& f = share.files[i];
      h += "<li><span>";
      h += html_escape(f.name);
      h += "<small>";
      h += size_text(f.size);
      // The link holds the position in `share.files`, which the router reads back as the index. It
      // is relative, like `all.zip` and the script's `up/`, so it resolves under the token because
      // the page's own path ends in "/".
      h += "</small></span><a class=\"b q\" href=\"f/";
      h += std::to_string(i);
      h += "\">";
      h += tx.file_link;
      h += "</a></li>";
    }
    // With 620 files, 500 rows are listed and this last one reads "+120".
    if (share.files.size() > kPageFileLimit) {
      h += "<li><span>+";
      h += std::to_string(share.files.size() - kPageFileLimit);
      h += ' ';
      h += tx.rest;
      h += "</span></li>";
    }
    h += "</ul></section>";
  }
  if (share.upload) {
    h += "<section><h2>";
    h += tx.upload_title;
    h += ' ';
    h += device;
    h += "</h2><input type=\"file\" id=\"f\" multiple><label class=\"b w\" for=\"f\">";
    h += tx.upload_button;
    h += "</label><ul id=\"u\" aria-live=\"polite\"></ul></section>";
  }
  h += "</main><script type=\"application/json\" id=\"t\">";
  // Keys in sorted order; the texts hold no character that JSON escapes.
  h += fmt::format(R"({{"bad":"{}","ok":"{}","space":"{}"}})", tx.bad, tx.ok, tx.space);
  h += "</script><script>";
  // The script runs as soon as it is parsed, so the elements it looks up must stand before it. It
  // parses the JSON block before it checks for the file input, so that block is written even when
  // uploads are off.
  h += kScript;
  h += "</script></body></html>";

  RenderedPage page;
  page.html = std::move(h);
  // Starts from nothing allowed, then opens what the page uses: the two hashed inline texts and,
  // through `connect-src`, the script's uploads to the same origin. The JSON block is data that
  // the browser does not execute, so it needs no hash.
  page.csp = "default-src 'none'; style-src " + csp_source_hash(kStyle) + "; script-src " + csp_source_hash(kScript) +
             "; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return page;
}

}  // namespace kovalin::share
