/*
 * Checks three ways of computing the same hash against each other. The one-shot siphash13 and the
 * incremental SipHasher13 are both compared with expected hex digests from a vector file. The
 * fixed 16-byte form is compared with the one-shot form instead, so its test is only as good as
 * the first one.
 */
#include "support/siphash.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/text.hpp"

namespace vmp = vorlen_manifests_parser;

namespace {

std::vector<uint8_t> from_hex(const std::string& h) {
  std::vector<uint8_t> out;
  // Takes whole pairs only: "0aff" gives 0A FF, and an odd last digit is ignored.
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

TEST(SipHash13, MatchesReferenceVectors) {
  std::ifstream in(VMP_VECTORS_DIR "/siphash-1-3.tsv");
  ASSERT_TRUE(in) << "vector file missing";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string msg = line.substr(0, tab), want = line.substr(tab + 1);
    std::vector<uint8_t> bytes;
    if (msg.rfind("hex:", 0) == 0) {
      bytes = from_hex(msg.substr(4));
    } else {
      ASSERT_EQ(msg.rfind("text+ff:", 0), 0u) << line;
      const std::string text = msg.substr(8);
      bytes.assign(text.begin(), text.end());
      // This form hashes the text followed by one FF byte: "text+ff:ab" gives 61 62 FF.
      bytes.push_back(0xFF);
    }
    EXPECT_EQ(vmp::support::hex16(vmp::support::siphash13(0, 0, bytes)), want) << line;
    // Fed in pieces, the hasher must agree with the one-shot form.
    vmp::support::SipHasher13 h(0, 0);
    // Single-byte updates make the hasher carry partial words from call to call.
    for (uint8_t b : bytes) h.update(std::span<const uint8_t>(&b, 1));
    EXPECT_EQ(vmp::support::hex16(h.finish()), want) << line;
    ++checked;
  }
  // A file holding only comments would otherwise pass unnoticed.
  EXPECT_GT(checked, 0);
}

TEST(SipHash13, SixteenByteFormAgreesWithTheGeneralOne) {
  // Keys with bits in both halves, so a swapped key word or message word shows.
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  uint8_t guid[16];
  for (int round = 0; round < 64; ++round) {
    // The cast wraps modulo 256: round 7 starts at 259, stored as 3.
    for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(round * 37 + i * 11);
    EXPECT_EQ(vmp::support::siphash13_16(k0, k1, guid),
              vmp::support::siphash13(k0, k1, std::span<const uint8_t>(guid, 16)))
        << round;
    EXPECT_EQ(vmp::support::siphash13_16(0, 0, guid),
              vmp::support::siphash13(0, 0, std::span<const uint8_t>(guid, 16)))
        << round;
  }
}

}  // namespace
