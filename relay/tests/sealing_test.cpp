// Frames between cluster instances: only an instance of the same cluster can read or forge them.
#include "sealing.hpp"

#include <gtest/gtest.h>

using zestrel::relay::Sealer;

namespace {
const std::string kKey(32, 'k');
const std::string kFrame = R"({"t":"join","code":"123456","token":"AAAAAAAAAAAAAAAAAAAAAA"})";
}  // namespace

TEST(Sealer, AnotherInstanceOfTheClusterOpensWhatWasSealedForIt) {
  Sealer a(kKey), b(kKey);
  const std::string sealed = a.seal(kFrame, "b");
  EXPECT_EQ(sealed.find("AAAAAAAAAAAAAAAAAAAAAA"), std::string::npos);
  EXPECT_EQ(b.open(sealed, "b").value_or(""), kFrame);
  // The same frame sealed again looks different (a fresh nonce), and opens just as well.
  const std::string again = a.seal(kFrame, "b");
  EXPECT_NE(again, sealed);
  EXPECT_EQ(b.open(again, "b").value_or(""), kFrame);
}

TEST(Sealer, RefusesAlteredRedirectedOrForeignPayloads) {
  Sealer a(kKey), b(kKey), outsider(std::string(32, 'x'));
  const std::string sealed = a.seal(kFrame, "b");
  for (std::size_t at : {std::size_t{0}, std::size_t{20}, sealed.size() / 2, sealed.size() - 1}) {
    std::string bent = sealed;
    bent[at] = static_cast<char>(bent[at] ^ 1);
    EXPECT_FALSE(b.open(bent, "b")) << "byte " << at;
  }
  EXPECT_FALSE(b.open(sealed, "c"));                      // sealed for another instance
  EXPECT_FALSE(b.open(outsider.seal(kFrame, "b"), "b"));  // another cluster's key
  EXPECT_FALSE(b.open(sealed.substr(0, 20), "b"));        // too short to hold a tag
  EXPECT_EQ(b.open(sealed, "b").value_or(""), kFrame);    // and the real one still opens
  EXPECT_FALSE(b.open(sealed, "b"));                      // but only once: a replay is refused
}
