// Frames between cluster instances: only an instance of the same cluster can read or forge them.
#include "cluster/sealing.hpp"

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

// On a sharded engine each lane ("b/0", "b/1") keeps its own order: payloads of one sender may
// arrive interleaved across lanes, yet each opens once, on its own lane only.
TEST(Sealer, KeepsOrderPerRecipientLane) {
  Sealer a(kKey), b(kKey);
  const std::string first = a.seal(kFrame, "b/0");
  const std::string second = a.seal(kFrame, "b/1");
  const std::string third = a.seal(kFrame, "b/0");
  EXPECT_FALSE(b.open(second, "b/0"));                 // moved to another lane
  EXPECT_EQ(b.open(second, "b/1").value_or(""), kFrame);
  EXPECT_EQ(b.open(first, "b/0").value_or(""), kFrame);  // older, but first on its lane
  EXPECT_EQ(b.open(third, "b/0").value_or(""), kFrame);
  EXPECT_FALSE(b.open(first, "b/0"));                  // a replay on its lane
  EXPECT_FALSE(b.open(second, "b/1"));
}
