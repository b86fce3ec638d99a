// kovalin-assets: looks into the UI compiled into the program.
//
//   kovalin-assets --list              one line per entry: key, stored and
//                                      decoded bytes; then the totals
//   kovalin-assets --get PATH          the body the kovalin://app scheme
//                                      answers for PATH, on standard output
//   kovalin-assets --get PATH --headers  the same, after an HTTP/1.1 status
//                                      line, the headers and an empty line
//
// Exit status 0, or 1 when the scheme would answer with an error status,
// 2 on a usage error.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "assets/serve.hpp"
#include "assets/ui_assets.hpp"

namespace {

int usage() {
  std::cerr << "usage: kovalin-assets --list | --get PATH [--headers]\n";
  return 2;
}

int list() {
  std::size_t stored = 0, decoded = 0;
  for (const auto& e : kovalin::assets::ui_assets().entries()) {
    std::cout << e.key << '\t' << e.stored.size() << '\t' << e.decoded_size << '\n';
    stored += e.stored.size();
    decoded += e.decoded_size;
  }
  std::cout << "total\t" << stored << '\t' << decoded << '\n';
  return 0;
}

int get(std::string_view path, bool headers) {
  const auto r = kovalin::assets::serve_asset(kovalin::assets::ui_assets(), path);
  if (headers) {
    std::cout << "HTTP/1.1 " << r.status << (r.status == 200 ? " OK" : " Internal Server Error") << "\r\n";
    std::cout << "Content-Type: " << r.content_type << "\r\n";
    for (const auto& [name, value] : r.headers) std::cout << name << ": " << value << "\r\n";
    std::cout << "\r\n";
  }
  std::cout.write(reinterpret_cast<const char*>(r.body.data()), static_cast<std::streamsize>(r.body.size()));
  std::cout.flush();
  return r.status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--list" && argc == 2) return list();
  if (first == "--get" && (argc == 3 || (argc == 4 && std::string_view(argv[3]) == "--headers"))) {
    return get(argv[2], argc == 4);
  }
  return usage();
}
