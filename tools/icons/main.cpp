// kovalin-icons DIR SIZE...: writes the brand icon as DIR/SIZE.png for each
// size, for the installed hicolor theme.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/brand_icon.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kovalin-icons DIR SIZE...\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size < 16 || size > 1024) {
      std::fprintf(stderr, "kovalin-icons: bad size %s\n", argv[i]);
      return 2;
    }
    if (auto written = kovalin::platform::write_brand_icon_png(dir / (std::to_string(size) + ".png"), size); !written) {
      std::fprintf(stderr, "kovalin-icons: %s\n", written.error().text().c_str());
      return 1;
    }
  }
  return 0;
}
