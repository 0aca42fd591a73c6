// Page encipherment and decipherment throughput of a protected container: the string-keyed
// cipher with its kept key schedules (ours) against keying a fresh cipher for
// every page (peer), which costs a digest and two key schedules per page.
// Usage: bench_cipher [pages, default 20000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "protection/cipher.h"

namespace {

constexpr std::size_t kPageData = 4064;

template <typename F>
double MegabytesPerSecond(std::size_t pages, F cipherPage) {
  std::vector<std::uint8_t> page(kPageData, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pages; ++i) {
    page[0] = static_cast<std::uint8_t>(i);
    cipherPage(page);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(pages * kPageData) / 1e6 / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t pages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const std::string key = std::string(32, '\x7E') + '\0';
  const double ours =
      MegabytesPerSecond(pages, [&](std::vector<std::uint8_t>& p) { bp::Encipher(key, p); });
  const double peer = MegabytesPerSecond(
      pages, [&](std::vector<std::uint8_t>& p) { bp::TStringCipher(key).Encipher(p); });
  bench::PrintMeasure("encipher", ours, peer, "MB/s", bench::Better::kMore, 1);
  const double oursRead =
      MegabytesPerSecond(pages, [&](std::vector<std::uint8_t>& p) { bp::Decipher(key, p); });
  const double peerRead = MegabytesPerSecond(
      pages, [&](std::vector<std::uint8_t>& p) { bp::TStringCipher(key).Decipher(p); });
  bench::PrintMeasure("decipher", oursRead, peerRead, "MB/s", bench::Better::kMore, 1);
  return 0;
}
