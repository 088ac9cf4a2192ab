// The hub driven through stand-in sockets: secrets kept as keyed hashes, the session listener,
// and sessions taken in from elsewhere.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "relay.hpp"

using namespace zestrel::relay;
using namespace std::chrono_literals;

namespace {

struct FakeLink final : Link {
  std::vector<std::string> frames;
  bool closed = false;
  std::string key = "10.0.0.1";
  void send(Frame text, FrameKind, int) override { frames.push_back(*text); }
  void close(Frame last, std::chrono::milliseconds) override {
    if (last) frames.push_back(*last);
    closed = true;
  }
  void set_deadline(std::chrono::milliseconds) override {}
  void clear_deadline() override {}
  const std::string& client_key() const override { return key; }
};

// The value of a string field in a frame such as {"t":"session","code":"123456",...}.
std::string field(const std::string& frame, const std::string& name) {
  std::smatch m;
  std::regex re("\"" + name + "\":\"([^\"]*)\"");
  return std::regex_search(frame, m, re) ? m[1].str() : std::string();
}

struct Recorder final : SessionListener {
  std::vector<const Session*> changes;
  std::vector<EndedRecord> ends;
  std::vector<std::string> stored;  // every hash the sessions held when they changed
  void changed(const Session& s) override {
    changes.push_back(&s);
    stored.push_back(s.token_hash);
    stored.push_back(s.resume_hash);
    for (const auto& p : s.slots) stored.push_back(p.presume_hash);
  }
  void ended(const Session&, const EndedRecord& r) override { ends.push_back(r); }
};

const std::string kKey(32, 'k');

struct HubFixture : ::testing::Test {
  boost::asio::io_context io;
  Config cfg;
  std::unique_ptr<Hub> hub;
  Recorder rec;
  void make_hub() {
    hub = std::make_unique<Hub>(io, cfg, std::make_unique<InMemorySessionRegistry>(), SecretHasher(kKey));
    hub->set_listener(&rec);
  }
  // Runs the timers until `done` holds (or a generous limit passes, on a loaded machine).
  template <class Pred>
  bool run_until(Pred done) {
    for (auto give_up = std::chrono::steady_clock::now() + 10s; !done();) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      io.restart();
      io.run_for(5ms);
    }
    return true;
  }
};

}  // namespace

TEST(SecretHasher, KeyedHashChecksThePresentedValue) {
  SecretHasher h(kKey), other(std::string(32, 'x'));
  const std::string secret = random_secret();
  const std::string stored = h.hash(secret);
  EXPECT_EQ(stored.size(), 32u);
  EXPECT_EQ(stored.find(secret), std::string::npos);
  EXPECT_TRUE(h.matches(stored, secret));
  EXPECT_FALSE(h.matches(stored, random_secret()));
  EXPECT_FALSE(h.matches(stored, stored));              // the stored hash is no key to itself
  EXPECT_NE(other.hash(secret), stored);                // another key, another hash
  EXPECT_NE(SecretHasher::with_random_key().hash(secret), SecretHasher::with_random_key().hash(secret));
  EXPECT_THROW(SecretHasher(std::string(8, 'k')), std::invalid_argument);
}

TEST_F(HubFixture, SecretsAreSentButNeverKept) {
  make_hub();
  FakeLink desk, phone;
  hub->desktop_open(desk, false, std::nullopt);
  ASSERT_EQ(desk.frames.size(), 1u);
  const std::string code = field(desk.frames[0], "code"), token = field(desk.frames[0], "token"),
                    resume = field(desk.frames[0], "resume");
  hub->phone_open(phone);
  hub->on_text(phone, R"({"t":"join","code":")" + code + R"(","token":")" + token + "\"}");
  ASSERT_EQ(phone.frames.size(), 1u);
  const std::string presume = field(phone.frames[0], "presume");
  ASSERT_FALSE(presume.empty());
  EXPECT_EQ(desk.frames.back(), R"({"t":"paired"})");
  hub->on_text(desk, R"({"t":"end"})");
  ASSERT_EQ(rec.ends.size(), 1u);
  EXPECT_FALSE(rec.ends[0].expired);

  std::vector<std::string> kept = rec.stored;
  kept.insert(kept.end(), rec.ends[0].secret_hashes.begin(), rec.ends[0].secret_hashes.end());
  for (const std::string& plain : {token, resume, presume})
    for (const std::string& k : kept) EXPECT_EQ(k.find(plain), std::string::npos);

  // The hashes still prove the ended session's secrets: a late resume hears "ended".
  FakeLink late;
  hub->desktop_open(late, false, ResumeRequest{code, resume});
  EXPECT_EQ(late.frames, std::vector<std::string>{R"({"t":"error","code":"ended"})"});
}

TEST_F(HubFixture, ListenerHearsEveryChange) {
  cfg.phone_grace = 20ms;
  make_hub();
  FakeLink desk, phone, phone2;
  hub->desktop_open(desk, true, std::nullopt);
  const std::string code = field(desk.frames[0], "code"), token = field(desk.frames[0], "token");
  hub->phone_open(phone);
  hub->on_text(phone, R"({"t":"join","code":")" + code + R"(","token":")" + token + "\"}");
  const std::string presume = field(phone.frames[0], "presume");
  hub->on_text(desk, R"({"t":"keep","on":true})");
  hub->on_text(desk, R"({"t":"ink","s":1,"n":3})");
  hub->on_closed(phone);
  hub->phone_open(phone2);
  hub->on_text(phone2, R"({"t":"rejoin","code":")" + code + R"(","presume":")" + presume + "\"}");
  hub->on_text(phone2, R"({"t":"bye"})");
  hub->on_closed(desk);
  // create, join, keep, ink, drop, rejoin, bye, desktop drop
  EXPECT_EQ(rec.changes.size(), 8u);
  EXPECT_TRUE(rec.ends.empty());
  const Session* s = rec.changes.back();
  EXPECT_EQ(s->desktop, nullptr);
  EXPECT_FALSE(s->slot(1).used);
  EXPECT_TRUE(s->keep);
}

TEST_F(HubFixture, AdoptedSessionResumesAndItsGraceTimesRun) {
  cfg.phone_grace = 30ms;
  cfg.desktop_grace = 120ms;
  make_hub();
  SecretHasher h(kKey);
  const std::string resume = random_secret(), presume = random_secret(), away_presume = random_secret();
  auto s = std::make_shared<Session>(io);
  s->code = "123456";
  s->room = true;
  s->resume_hash = h.hash(resume);
  s->token_hash = h.hash(random_secret());
  s->keep = true;
  s->slot(2).used = true;
  s->slot(2).presume_hash = h.hash(presume);
  s->slot(2).ink = 4;
  s->slot(4).used = true;
  s->slot(4).presume_hash = h.hash(away_presume);
  hub->adopt(s);
  EXPECT_EQ(hub->session_count(), 1u);
  EXPECT_EQ(hub->phone_count(), 2u);
  EXPECT_TRUE(rec.changes.empty());  // taking a session in tells nobody

  FakeLink phone;
  hub->phone_open(phone);
  hub->on_text(phone, R"({"t":"rejoin","code":"123456","presume":")" + presume + "\"}");
  ASSERT_EQ(phone.frames.size(), 2u);
  EXPECT_NE(phone.frames[0].find(R"("slot":2)"), std::string::npos);
  EXPECT_NE(phone.frames[0].find(R"("keep":true,"ink":4)"), std::string::npos);
  EXPECT_EQ(phone.frames[1], R"({"t":"desktop_away"})");

  FakeLink desk;
  hub->desktop_open(desk, true, ResumeRequest{"123456", resume});
  ASSERT_EQ(desk.frames.size(), 4u);
  EXPECT_EQ(field(desk.frames[0], "code"), "123456");
  EXPECT_EQ((std::vector<std::string>(desk.frames.begin() + 1, desk.frames.end())),
            (std::vector<std::string>{R"({"t":"joined","slot":2})", R"({"t":"joined","slot":4})",
                                      R"({"t":"left","slot":4})"}));

  // Slot 4 never came back: its grace time, started at the adoption, frees it.
  ASSERT_TRUE(run_until([&] { return hub->phone_count() == 1; }));
  EXPECT_EQ(desk.frames.back(), R"({"t":"gone","slot":4})");

  // The desktop leaves again: its grace time ends the session and the phone hears it.
  hub->on_closed(desk);
  ASSERT_TRUE(run_until([&] { return hub->session_count() == 0; }));
  ASSERT_EQ(rec.ends.size(), 1u);
  EXPECT_TRUE(rec.ends[0].expired);
  EXPECT_TRUE(phone.closed);
  EXPECT_EQ(phone.frames.back(), R"({"t":"ended"})");
}

TEST_F(HubFixture, AdoptedDesktopGraceEndsAnUnclaimedSession) {
  cfg.desktop_grace = 20ms;
  make_hub();
  auto s = std::make_shared<Session>(io);
  s->code = "654321";
  s->resume_hash = SecretHasher(kKey).hash(random_secret());
  hub->adopt(s);
  ASSERT_TRUE(run_until([&] { return hub->session_count() == 0; }));
  ASSERT_EQ(rec.ends.size(), 1u);
  EXPECT_TRUE(rec.ends[0].expired);
}
