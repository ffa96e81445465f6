// Shows that taking the page bundle copies nothing into the heap: the table and its streams stay
// in the executable's read-only data. A single load, for contrast, does grow the heap.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "tolvara_page_bundle.hpp"

namespace {

// Small blocks in the arenas plus large blocks mapped on their own.
std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace

int main() {
  const std::size_t before = heapInUse();
  const tolvara::AssetBundle& bundle = tolvara::pageBundle();
  std::size_t stored = 0;
  std::size_t found = 0;
  const tolvara::AssetEntry* largest = nullptr;
  for (const tolvara::AssetEntry& entry : bundle.slots) {
    stored += entry.data.size();
    found += bundle.find(entry.key) == &entry ? 1U : 0U;
    if (largest == nullptr || entry.data.size() > largest->data.size()) largest = &entry;
  }
  const std::size_t afterTaking = heapInUse();

  std::printf("page bundle: %zu entries (%zu found by lookup), %zu stored bytes (streams counted per key)\n",
              bundle.slots.size(), found, stored);
  std::printf("heap in use before taking the bundle:           %zu bytes\n", before);
  std::printf("heap in use after taking it and finding each key: %zu bytes (growth %zd bytes)\n", afterTaking,
              static_cast<std::ptrdiff_t>(afterTaking - before));
  if (largest != nullptr) {
    const auto loaded = bundle.load(largest->key);
    const std::size_t duringLoad = heapInUse();
    std::printf("heap while holding one load of %s (%zu bytes decoded): growth %zd bytes\n",
                std::string(largest->key).c_str(), loaded ? loaded->size() : 0,
                static_cast<std::ptrdiff_t>(duringLoad - before));
  }
  return found == bundle.slots.size() ? 0 : 1;
}
