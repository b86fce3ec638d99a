// Any datagram on port 5353: the reader refuses or yields a message that the
// writer turns back into one the reader takes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "lan/dns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kovalin::lan::dns;
  auto m = parse({data, size});
  if (!m) return 0;
  const auto wire = encode(*m);
  auto again = parse(wire);
  if (!again || again->answers.size() != m->answers.size() || again->questions.size() != m->questions.size())
    std::abort();
  for (std::size_t i = 0; i < m->answers.size(); ++i) {
    if (!same_name(again->answers[i].name, m->answers[i].name)) std::abort();
    if (!same_data(again->answers[i].data, m->answers[i].data)) std::abort();
  }
  return 0;
}
