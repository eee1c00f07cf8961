// Writes a Bayer DNG of the given size for the memory benchmark:
//   make_dng WIDTH HEIGHT FILE
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "testing/support/dng_fixture.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_dng WIDTH HEIGHT FILE\n");
    return 64;
  }
  tavrin::testing::DngLayout layout;
  layout.width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  layout.height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto bytes = tavrin::testing::makeBayerDng(layout);
  std::ofstream out(argv[3], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : 1;
}
