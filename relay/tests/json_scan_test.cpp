// The relay's JSON reader decides what is forwarded: it must accept exactly one well-formed
// object and never read past the frame.
#include <gtest/gtest.h>

#include <string>

#include "core/json_scan.hpp"
#include "core/secure_random.hpp"

using namespace zestrel::relay;

TEST(JsonObject, AcceptsOnlyOneWellFormedObject) {
  const char* good[] = {
      R"({})",
      R"( {"t":"move","seq":1,"x":0.5,"y":1,"ts":1e3} )",
      R"({"t":"up","seq":0,"ts":-0.0})",
      R"({"a":[1,{"b":[true,false,null]}],"c":"\u00e9\n\""})",
      R"({"t":"x","n":-12.5E+2})",
  };
  for (const char* text : good) EXPECT_TRUE(JsonObject::parse(text).has_value()) << text;

  const std::string deep = std::string(40, '[') + std::string(40, ']');
  const std::string bad[] = {
      "", "null", "42", "\"s\"", "[]", "{", "}", "{}{}", "{} x", R"({"a"})", R"({"a":})", R"({"a":1,})",
      R"({,"a":1})", R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":-})", R"({"a":1e})",
      R"({"a":tru})", R"({"a":"\q"})", R"({"a":"\u12G4"})", "{\"a\":\"\x01\"}", R"({"a":"open})",
      R"({a:1})", R"({'a':1})", "{\"a\":" + deep + "}", R"({"a":[1,]})", R"({"a":NaN})",
  };
  for (const auto& text : bad) EXPECT_FALSE(JsonObject::parse(text).has_value()) << text;
}

TEST(JsonObject, ReadsTopLevelMembers) {
  auto o = JsonObject::parse(R"({"t":"keep","inner":{"t":"x","t":"y"},"on":true,"s":3.0,"n":2.5,"big":1e400})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->plain_string("t"), "keep");
  EXPECT_EQ(o->boolean("on"), true);
  EXPECT_EQ(o->integer("s", 1, 5), 3);
  EXPECT_FALSE(o->integer("n", 0, 10));
  EXPECT_FALSE(o->integer("big", 0, 10));
  EXPECT_FALSE(o->integer("s", 4, 5));
  EXPECT_FALSE(o->plain_string("inner"));
  EXPECT_FALSE(o->boolean("t"));
  // A type word written with escapes is not taken for the plain word.
  auto e = JsonObject::parse(R"({"t":"m\u006fve"})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->plain_string("t"));
}

// Keys are read as JSON.parse reads them: a key written with escapes is the key it decodes to,
// and an object that names a key twice, in any spelling, is refused (JSON.parse would take the
// last value, which the relay must never disagree about).
TEST(JsonObject, KeysAreDecodedAndMayNotRepeat) {
  auto esc = JsonObject::parse(R"({"\u0074":"up","s\u0065q":2,"\u00e9":1,"\ud83d\ude00":2})");
  ASSERT_TRUE(esc);
  EXPECT_EQ(esc->plain_string("t"), "up");
  EXPECT_EQ(esc->integer("seq", 0, 10), 2);
  EXPECT_EQ(esc->integer("\xc3\xa9", 0, 10), 1);          // é written as UTF-8
  EXPECT_EQ(esc->integer("\xf0\x9f\x98\x80", 0, 10), 2);  // U+1F600 from its surrogate pair
  EXPECT_FALSE(esc->get("\\u0074"));

  const char* repeated[] = {
      R"({"t":"up","t":"up"})",
      R"({"t":"up","seq":2,"\u0074":"peer_gone"})",
      R"({"\u0074":"error","t":"up"})",
      R"({"t":"up","\u0054":1,"\u0074":"session"})",
      R"({"t":"up","seq":1,"se\u0071":2})",
      R"({"\/":1,"/":2})",
      R"({"\u00e9":1,"\u00E9":2})",
      "{\"\\u00e9\":1,\"\xc3\xa9\":2}",
      "{\"\\ud83d\\ude00\":1,\"\xf0\x9f\x98\x80\":2}",
  };
  for (const char* text : repeated) EXPECT_FALSE(JsonObject::parse(text).has_value()) << text;
  // Different keys that only look alike stay different.
  auto two = JsonObject::parse(R"({"t":"up","\u0054":1,"t\u0000":2,"\ud800":3,"\udc00":4})");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->plain_string("t"), "up");

  std::string many = "{";
  for (int i = 0; i < JsonObject::kMaxMembers; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_TRUE(JsonObject::parse(many.substr(0, many.size() - 1) + "}"));
  EXPECT_FALSE(JsonObject::parse(many + "\"t\":\"up\"}"));
}

TEST(Secrets, ShapesAndComparison) {
  for (int i = 0; i < 200; ++i) {
    std::string code = random_code(), secret = random_secret();
    EXPECT_TRUE(is_code(code)) << code;
    EXPECT_EQ(secret.size(), 22u);
    EXPECT_TRUE(is_secret_shape(secret)) << secret;
  }
  EXPECT_NE(random_secret(), random_secret());
  EXPECT_TRUE(secret_equal("abc", "abc"));
  EXPECT_FALSE(secret_equal("abc", "abd"));
  EXPECT_FALSE(secret_equal("abc", "abcd"));
  EXPECT_FALSE(is_code("12345"));
  EXPECT_FALSE(is_code("12345a"));
  EXPECT_FALSE(is_secret_shape(std::string(15, 'a')));
  EXPECT_FALSE(is_secret_shape(std::string(65, 'a')));
  EXPECT_FALSE(is_secret_shape("abcdefghijklmnop.q"));
}
