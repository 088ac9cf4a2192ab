// The relay's JSON reader decides what is forwarded: it must accept exactly one well-formed
// object and never read past the frame.
#include <gtest/gtest.h>

#include <string>

#include "json_scan.hpp"
#include "secure_random.hpp"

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

TEST(JsonObject, ReadsTopLevelMembersLastKeyWins) {
  auto o = JsonObject::parse(R"({"t":"keep","on":false,"inner":{"t":"x"},"on":true,"s":3.0,"n":2.5,"big":1e400})");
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
