// The hub driven through stand-in sockets: secrets kept as keyed hashes, the session listener,
// and sessions taken in from elsewhere.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/relay.hpp"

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
  EXPECT_EQ(phone.frames.back(), R"({"t":"ended","reason":"expired"})");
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

namespace {

struct Paired {
  FakeLink desk, phone;
  std::string code, token, presume;
};

// A desktop and a phone joined with the QR code's token; the phone's clock reads `at`.
void pair(Hub& hub, Paired& p, bool room = false, long long at = 1'000'000) {
  hub.desktop_open(p.desk, room, std::nullopt);
  p.code = field(p.desk.frames[0], "code");
  p.token = field(p.desk.frames[0], "token");
  hub.phone_open(p.phone);
  hub.on_text(p.phone, R"({"t":"join","code":")" + p.code + R"(","token":")" + p.token + R"(","at":)" +
                           std::to_string(at) + "}");
  p.presume = field(p.phone.frames.at(0), "presume");
}

std::string rejoin(const Paired& p, const std::string& presume, const std::string& extra = "") {
  return R"({"t":"rejoin","code":")" + p.code + R"(","presume":")" + presume + "\"" + extra + "}";
}

}  // namespace

TEST_F(HubFixture, APhoneThatSaidItSleepsIsKeptForTheLongerGrace) {
  cfg.phone_grace = 30ms;
  cfg.phone_sleep_grace = 400ms;
  make_hub();
  Paired p;
  pair(*hub, p);
  hub->on_text(p.phone, R"({"t":"sleep"})");
  ASSERT_FALSE(rec.changes.empty());
  EXPECT_TRUE(rec.changes.back()->slot(1).asleep);  // a copy kept elsewhere learns it at once
  hub->on_closed(p.phone);
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"peer_left"})");
  const auto dropped = std::chrono::steady_clock::now();
  // Well past the short grace the slot is still held, and the phone comes back to it.
  io.restart();
  io.run_for(120ms);
  EXPECT_EQ(hub->phone_count(), 1u);
  FakeLink back;
  hub->phone_open(back);
  hub->on_text(back, rejoin(p, p.presume));
  EXPECT_EQ(field(back.frames.at(0), "presume").size(), 22u);
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"peer_back"})");

  // Awake again, it only has the short grace: a phone that vanishes frees its slot soon.
  hub->on_closed(back);
  ASSERT_TRUE(run_until([&] { return hub->phone_count() == 0; }));
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 400ms + 120ms);
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"peer_gone"})");
}

TEST_F(HubFixture, ASleepingPhoneThatNeverReturnsFreesItsSlotAfterTheSleepGrace) {
  cfg.phone_sleep_grace = 60ms;
  make_hub();
  Paired p;
  pair(*hub, p, true);
  hub->on_text(p.phone, R"({"t":"sleep"})");
  hub->on_text(p.phone, R"({"t":"wake"})");
  hub->on_text(p.phone, R"({"t":"sleep"})");
  hub->on_closed(p.phone);
  ASSERT_TRUE(run_until([&] { return hub->phone_count() == 0; }));
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"gone","slot":1})");
}

TEST_F(HubFixture, SlidePressesAreAcknowledgedAndAStaleOneIsNeverForwarded) {
  make_hub();
  Paired p;
  pair(*hub, p);
  EXPECT_NE(p.phone.frames[0].find(R"(,"relay":")" + hub->epoch() + R"(","slide_ms":1000})"), std::string::npos);
  const std::size_t before = p.desk.frames.size();
  // Made now (the phone's clock has not moved since its join): forwarded as the plain message.
  hub->on_text(p.phone, R"({"t":"slide","id":"fresh-1","dir":"next","at":1000000})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"slide","id":"fresh-1","dir":"next"})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"fresh-1","ok":true})");
  // Made 1.5 s before it arrived (it sat in a stalled relay's socket): dropped, reported.
  hub->on_text(p.phone, R"({"t":"slide","id":"stale","dir":"prev","at":998500})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"stale","ok":false})");
  EXPECT_EQ(p.desk.frames.size(), before + 1);
  // An older phone's press without a time is forwarded as it was, without an answer.
  const std::size_t answers = p.phone.frames.size();
  hub->on_text(p.phone, R"({"t":"slide","id":"old","dir":"next"})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"slide","id":"old","dir":"next"})");
  EXPECT_EQ(p.phone.frames.size(), answers);
  // The computer away: not delivered.
  hub->on_closed(p.desk);
  hub->on_text(p.phone, R"({"t":"slide","id":"away","dir":"next","at":1000000})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"away","ok":false})");
}

TEST_F(HubFixture, ARoomGetsTheAcknowledgedPressWrapped) {
  make_hub();
  Paired p;
  pair(*hub, p, true, 5);
  hub->on_text(p.phone, R"({"t":"ping","at":6})");
  EXPECT_EQ(p.phone.frames.back(), "pong");
  hub->on_text(p.phone, R"({"t":"slide","id":"r1","dir":"prev","at":6})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"phone","s":1,"m":{"t":"slide","id":"r1","dir":"prev"}})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"r1","ok":true})");
}

TEST_F(HubFixture, ARejoinNamingAnotherRelayMemoryHearsThatTheRelayRestarted) {
  make_hub();
  Paired p;
  pair(*hub, p);
  FakeLink other, same;
  hub->phone_open(other);
  hub->on_text(other, rejoin(p, random_secret(), R"(,"relay":"0000000000000000")"));
  EXPECT_EQ(other.frames, std::vector<std::string>{R"({"t":"error","code":"not_found","restarted":true})"});
  hub->phone_open(same);
  hub->on_text(same, rejoin(p, random_secret(), R"(,"relay":")" + hub->epoch() + "\""));
  EXPECT_EQ(same.frames, std::vector<std::string>{R"({"t":"error","code":"not_found"})"});
  // The name is the relay's own and stable: derived from its key, not from the moment.
  Hub again(io, cfg, std::make_unique<InMemorySessionRegistry>(), SecretHasher(kKey));
  EXPECT_EQ(again.epoch(), hub->epoch());
  Hub elsewhere(io, cfg, std::make_unique<InMemorySessionRegistry>(), SecretHasher(std::string(32, 'o')));
  EXPECT_NE(elsewhere.epoch(), hub->epoch());
}

TEST_F(HubFixture, TheQrCodeTakesTheSingleSlotOfAnAwayPhoneButNotOfAPresentOne) {
  make_hub();
  Paired p;
  pair(*hub, p);
  FakeLink second, manual, third;
  const std::string join = R"({"t":"join","code":")" + p.code + R"(","token":")" + p.token + "\"}";
  hub->phone_open(second);
  hub->on_text(second, join);
  EXPECT_EQ(second.frames, std::vector<std::string>{R"({"t":"error","code":"taken"})"});

  hub->on_closed(p.phone);  // away, within its grace time
  hub->phone_open(manual);
  hub->on_text(manual, R"({"t":"join","code":")" + p.code + "\"}");
  EXPECT_EQ(manual.frames, std::vector<std::string>{R"({"t":"error","code":"taken"})"});
  hub->phone_open(third);
  hub->on_text(third, join);
  EXPECT_NE(third.frames.at(0).find(R"("slot":1)"), std::string::npos);
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"paired"})");
  // The away phone's resume value no longer works.
  FakeLink late;
  hub->phone_open(late);
  hub->on_text(late, rejoin(p, p.presume));
  EXPECT_EQ(late.frames, std::vector<std::string>{R"({"t":"error","code":"not_found"})"});
}

TEST_F(HubFixture, APhoneOfASessionWhoseComputerNeverCameBackHearsExpired) {
  cfg.desktop_grace = 20ms;
  make_hub();
  Paired p;
  pair(*hub, p);
  hub->on_text(p.phone, R"({"t":"sleep"})");
  hub->on_closed(p.phone);
  hub->on_closed(p.desk);
  ASSERT_TRUE(run_until([&] { return hub->session_count() == 0; }));
  FakeLink back, scan;
  hub->phone_open(back);
  hub->on_text(back, rejoin(p, p.presume));
  EXPECT_EQ(back.frames, std::vector<std::string>{R"({"t":"error","code":"expired"})"});
  hub->phone_open(scan);
  hub->on_text(scan, R"({"t":"join","code":")" + p.code + R"(","token":")" + p.token + "\"}");
  EXPECT_EQ(scan.frames, std::vector<std::string>{R"({"t":"error","code":"expired"})"});
}

TEST_F(HubFixture, ACodeOnlyJoinOverItsLimitIsToldTheRealWait) {
  cfg.manual_addr_burst = 1;
  cfg.manual_addr_per_hour = 2;
  cfg.error_delay = 0ms;
  make_hub();
  FakeLink wrong, over;
  hub->phone_open(wrong);
  hub->on_text(wrong, R"({"t":"join","code":"000000"})");
  EXPECT_EQ(wrong.frames, std::vector<std::string>{R"({"t":"error","code":"not_found"})"});
  hub->phone_open(over);
  hub->on_text(over, R"({"t":"join","code":"000000"})");
  ASSERT_EQ(over.frames.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(over.frames[0], m, std::regex(R"(\{"t":"error","code":"rate_limited","wait":(\d+)\})")));
  const long long wait = std::stoll(m[1].str());
  EXPECT_GT(wait, 1'790'000);  // one attempt refills in half an hour
  EXPECT_LE(wait, 1'800'001);
}

TEST_F(HubFixture, ARejoinWhoseWelcomeNeverArrivedCanBeMadeAgainWithTheSameValue) {
  make_hub();
  Paired p;
  pair(*hub, p, true);
  hub->on_closed(p.phone);
  // The first attempt is welcomed, but its socket dies before the phone reads the welcome.
  FakeLink lost, again, late;
  hub->phone_open(lost);
  hub->on_text(lost, rejoin(p, p.presume));
  ASSERT_NE(lost.frames.at(0).find(R"("slot":1)"), std::string::npos);
  hub->on_closed(lost);
  // So the phone comes back with the value it has: the same slot, not a new one.
  hub->phone_open(again);
  hub->on_text(again, rejoin(p, p.presume));
  ASSERT_NE(again.frames.at(0).find(R"("slot":1)"), std::string::npos);
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"back","slot":1})");
  EXPECT_EQ(hub->phone_count(), 1u);
  // Once it speaks on the new socket, only the newest value works.
  hub->on_text(again, R"({"t":"ping","at":1000001})");
  hub->phone_open(late);
  hub->on_text(late, rejoin(p, p.presume));
  EXPECT_EQ(late.frames, std::vector<std::string>{R"({"t":"error","code":"not_found"})"});
  FakeLink newest;
  hub->on_closed(again);
  hub->phone_open(newest);
  hub->on_text(newest, rejoin(p, field(again.frames.at(0), "presume")));
  EXPECT_NE(newest.frames.at(0).find(R"("slot":1)"), std::string::npos);
}

TEST_F(HubFixture, ActionPressesAreCheckedAndAnsweredLikeSlidePresses) {
  make_hub();
  Paired p;
  pair(*hub, p);
  // Fresh: the desktop gets exactly the action, without the relay's fields; the phone its answer.
  hub->on_text(p.phone, R"({"t":"act","a":"black","id":"b-1","at":1000000})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"act","id":"b-1","a":"black"})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"b-1","ok":true})");
  hub->on_text(p.phone, R"({"at":1000000, "id":"s_2", "t":"act", "a":"start_here"})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"act","id":"s_2","a":"start_here"})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"s_2","ok":true})");
  // Late: answered, never delivered.
  const std::size_t delivered = p.desk.frames.size();
  hub->on_text(p.phone, R"({"t":"act","a":"end","id":"late","at":998000})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"late","ok":false})");
  EXPECT_EQ(p.desk.frames.size(), delivered);
  // Malformed, or without the phone's time: dropped without an answer.
  const std::size_t answers = p.phone.frames.size();
  for (const char* bad : {
           R"({"t":"act","a":"black","id":"no-at"})",
           R"({"t":"act","a":"blue","id":"x","at":1000000})",
           R"({"t":"act","a":"Black","id":"x","at":1000000})",
           R"({"t":"act","a":"bl\u0061ck","id":"x","at":1000000})",
           R"({"t":"act","a":["black"],"id":"x","at":1000000})",
           R"({"t":"act","id":"x","at":1000000})",
           R"({"t":"act","a":"white","id":"has space","at":1000000})",
           R"({"t":"act","a":"white","id":"","at":1000000})",
           R"({"t":"act","a":"white","id":7,"at":1000000})",
           R"({"t":"act","a":"white","id":"x","at":"1000000"})",
           R"({"t":"act","a":"white","id":"x","at":-1})",
       }) {
    hub->on_text(p.phone, bad);
    EXPECT_EQ(p.desk.frames.size(), delivered) << bad;
    EXPECT_EQ(p.phone.frames.size(), answers) << bad;
  }
  // The computer away: not delivered, answered false.
  hub->on_closed(p.desk);
  hub->on_text(p.phone, R"({"t":"act","a":"white","id":"away","at":1000000})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"away","ok":false})");
}

TEST_F(HubFixture, ARoomGetsActionsWrappedAndSpotlightVerbatim) {
  make_hub();
  Paired p;
  pair(*hub, p, true, 5);
  hub->on_text(p.phone, R"({"t":"act","a":"start","id":"r1","at":5})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"phone","s":1,"m":{"t":"act","id":"r1","a":"start"}})");
  EXPECT_EQ(p.phone.frames.back(), R"({"t":"slide_ack","id":"r1","ok":true})");
  hub->on_text(p.phone, R"({"t":"spot","on":true,"r":0.15})");
  EXPECT_EQ(p.desk.frames.back(), R"({"t":"phone","s":1,"m":{"t":"spot","on":true,"r":0.15}})");
}

TEST_F(HubFixture, TheDesktopsOfferIsKeptAndToldToEveryPhone) {
  cfg.phone_grace = 10s;
  make_hub();
  Paired p;
  pair(*hub, p, true);
  FakeLink second;
  hub->phone_open(second);
  hub->on_text(second, R"({"t":"join","code":")" + p.code + R"(","token":")" + p.token + "\"}");
  ASSERT_EQ(second.frames.size(), 1u);  // no offer yet: only the welcome

  // Any member order and spacing; told to every present phone at once, written compactly.
  const std::string offer = R"({"t":"offer","slide":false,"act":["end","black"],"spot":true})";
  hub->on_text(p.desk, R"({ "spot" : true, "act" : [ "end" , "black" ], "slide":false, "t":"offer" })");
  EXPECT_EQ(p.phone.frames.back(), offer);
  EXPECT_EQ(second.frames.back(), offer);

  // Malformed offers are ignored: not sent, and the last good one stays.
  const std::size_t told = second.frames.size();
  for (const char* bad : {
           R"({"t":"offer","slide":true,"act":[],"spot":true,"x":1})",
           R"({"t":"offer","slide":true,"act":[]})",
           R"({"t":"offer","slide":"true","act":[],"spot":true})",
           R"({"t":"offer","slide":true,"act":[],"spot":1})",
           R"({"t":"offer","slide":true,"act":null,"spot":true})",
           R"({"t":"offer","slide":true,"act":"black","spot":true})",
           R"({"t":"offer","slide":true,"act":["blue"],"spot":true})",
           R"({"t":"offer","slide":true,"act":["black","black"],"spot":true})",
           R"({"t":"offer","slide":true,"act":["bl\u0061ck"],"spot":true})",
           R"({"t":"offer","slide":true,"act":[1],"spot":true})",
           R"({"t":"offer","slide":true,"act":[["black"]],"spot":true})",
           R"({"t":"offer","slide":true,"act":["black",{"a":"white"}],"spot":true})",
           R"({"t":"offer","slide":true,"act":["black"],"spot":true,"slide":false})",
       }) {
    hub->on_text(p.desk, bad);
    EXPECT_EQ(second.frames.size(), told) << bad;
  }

  // A phone that comes back hears it right after its welcome, before the desktop's absence.
  hub->on_closed(p.phone);
  hub->on_closed(p.desk);
  FakeLink back;
  hub->phone_open(back);
  hub->on_text(back, rejoin(p, p.presume));
  ASSERT_EQ(back.frames.size(), 3u);
  EXPECT_EQ(field(back.frames[0], "t"), "welcome");
  EXPECT_EQ(back.frames[1], offer);
  EXPECT_EQ(back.frames[2], R"({"t":"desktop_away"})");

  // A resumed desktop's new offer (all five, none) replaces it for everybody.
  FakeLink desk;
  hub->desktop_open(desk, true, ResumeRequest{p.code, field(p.desk.frames[0], "resume")});
  const std::string all = R"({"t":"offer","slide":true,"act":["black","white","start","start_here","end"],"spot":false})";
  hub->on_text(desk, all);
  EXPECT_EQ(back.frames.back(), all);
  EXPECT_EQ(second.frames.back(), all);
  hub->on_text(desk, R"({"t":"offer","slide":true,"act":[],"spot":true})");
  EXPECT_EQ(second.frames.back(), R"({"t":"offer","slide":true,"act":[],"spot":true})");
  FakeLink third;
  hub->phone_open(third);
  hub->on_text(third, R"({"t":"join","code":")" + p.code + "\"}");
  ASSERT_EQ(third.frames.size(), 2u);
  EXPECT_EQ(third.frames[1], R"({"t":"offer","slide":true,"act":[],"spot":true})");
}
