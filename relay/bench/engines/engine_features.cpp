// engine-features: asks the installed engines, on loopback, for the shared-state operations a
// relay cluster leans on, and prints what each did:
// - create a key only if it is absent, with a time to live of its own (pairing codes, ended codes);
// - an atomic counter or token bucket with expiry (join and session limits).
// Redis: SET NX PX, INCR + PEXPIRE, a Lua script. NATS JetStream key-value: Create, a per-message
// TTL header on a bucket, a stream asking for per-message TTLs, a bucket-wide TTL.
#include <hiredis/hiredis.h>
#include <nats/nats.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "children.hpp"

namespace {

std::string g_store_dir;  // the JetStream store, removed at the end

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "engine-features: %s\n", what.c_str());
  if (!g_store_dir.empty()) std::filesystem::remove_all(g_store_dir);
  std::exit(1);
}

void line(const char* engine, const std::string& what, const std::string& result) {
  std::printf("  %-6s %-62s %s\n", engine, what.c_str(), result.c_str());
}

std::string reply_text(redisReply* r) {
  if (!r) return "no reply";
  std::string s;
  switch (r->type) {
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR: s.assign(r->str, r->len); break;
    case REDIS_REPLY_INTEGER: s = std::to_string(r->integer); break;
    case REDIS_REPLY_NIL: s = "(nil)"; break;
    default: s = "(array)";
  }
  freeReplyObject(r);
  return s;
}

// Starts an engine on a free loopback port; its pid and port.
std::pair<pid_t, int> start_engine(std::vector<std::string> args) {
  int port = bench::free_port();
  for (auto& a : args)
    if (a == "PORT") a = std::to_string(port);
  pid_t pid = port ? bench::spawn(args) : -1;
  if (pid < 0 || !bench::wait_listening(port, pid)) die(args[0] + " did not start");
  return {pid, port};
}

void redis_features() {
  auto [srv, port] = start_engine({"redis-server", "--port", "PORT", "--bind", "127.0.0.1", "--save", "", "--appendonly", "no"});
  redisContext* c = redisConnect("127.0.0.1", port);
  if (!c || c->err) die("cannot connect to redis-server");
  auto cmd = [&](const char* f, auto... a) { return reply_text(static_cast<redisReply*>(redisCommand(c, f, a...))); };
  std::string first = cmd("SET code:A 1 NX PX 1000"), second = cmd("SET code:A 2 NX PX 1000");
  line("redis", "SET NX PX: first / second create of one key", first + " / " + second);
  line("redis", "  its own time to live (PTTL, ms)", cmd("PTTL code:A"));
  usleep(1'200'000);
  line("redis", "  after 1.2 s", cmd("GET code:A"));
  cmd("INCR joins:addr");
  cmd("PEXPIRE joins:addr 60000 NX");
  line("redis", "INCR + PEXPIRE NX: second INCR, TTL kept", cmd("INCR joins:addr") + ", " + cmd("PTTL joins:addr") + " ms");
  // A token bucket in one atomic step: refill by elapsed time, take one token if there is one.
  const char* bucket =
      "local t=redis.call('TIME') local now=t[1]*1000+math.floor(t[2]/1000) "
      "local b=redis.call('HMGET',KEYS[1],'tokens','at') local cap=tonumber(ARGV[1]) local per_ms=tonumber(ARGV[2]) "
      "local tokens=tonumber(b[1]) or cap local at=tonumber(b[2]) or now "
      "tokens=math.min(cap,tokens+(now-at)*per_ms) local ok=0 if tokens>=1 then tokens=tokens-1 ok=1 end "
      "redis.call('HSET',KEYS[1],'tokens',tokens,'at',now) redis.call('PEXPIRE',KEYS[1],ARGV[3]) return ok";
  std::string taken;
  for (int i = 0; i < 5; ++i) taken += cmd("EVAL %s 1 bucket:addr 3 0.001 60000", bucket);
  line("redis", "EVAL token bucket (3 tokens): five takes", taken);
  redisFree(c);
  bench::stop_child(srv);
}

std::string status_text(natsStatus s) { return s == NATS_OK ? "ok" : natsStatus_GetText(s); }

void nats_features() {
  char dir[] = "/tmp/engine-features-XXXXXX";
  if (!mkdtemp(dir)) die("mkdtemp failed");
  g_store_dir = dir;
  auto [srv, port] = start_engine({"nats-server", "-a", "127.0.0.1", "-p", "PORT", "-js", "-sd", dir});
  natsConnection* nc = nullptr;
  if (natsConnection_ConnectTo(&nc, ("nats://127.0.0.1:" + std::to_string(port)).c_str()) != NATS_OK) die("cannot connect to nats-server");
  jsCtx* js = nullptr;
  natsConnection_JetStream(&js, nc, nullptr);

  kvConfig cfg;
  kvConfig_Init(&cfg);
  cfg.Bucket = "codes";
  kvStore* kv = nullptr;
  if (js_CreateKeyValue(&kv, js, &cfg) != NATS_OK) die("no JetStream key-value: " + std::string(nats_GetLastError(nullptr)));
  uint64_t rev = 0;
  std::string first = status_text(kvStore_CreateString(&rev, kv, "A", "1"));
  natsStatus again = kvStore_CreateString(&rev, kv, "A", "2");
  std::string second = again == NATS_OK ? "ok" : "refused (" + std::string(nats_GetLastError(nullptr)) + ")";
  line("nats", "KV Create: first / second create of one key", first + " / " + second);

  // A per-message TTL header on a key of that bucket.
  natsMsg* m = nullptr;
  natsMsg_Create(&m, "$KV.codes.B", nullptr, "1", 1);
  natsMsgHeader_Set(m, "Nats-TTL", "1s");
  jsPubAck* ack = nullptr;
  jsErrCode err = jsErrCode(0);
  natsStatus st = js_PublishMsg(&ack, js, m, nullptr, &err);
  jsPubAck_Destroy(ack);
  natsMsg_Destroy(m);
  usleep(2'500'000);
  kvEntry* e = nullptr;
  natsStatus got = kvStore_Get(&e, kv, "B");
  kvEntry_Destroy(e);
  line("nats", "KV put with header Nats-TTL: 1s, read 2.5 s later",
       "publish " + status_text(st) + (err ? " (error " + std::to_string(int(err)) + ")" : "") + ", key " +
           (got == NATS_OK ? "still there (per-key TTL not honoured)" : "gone (" + status_text(got) + ")"));

  // A stream that asks for per-message TTLs: does the server keep the setting?
  const char* req = R"({"name":"TTLPROBE","subjects":["ttlprobe.>"],"allow_msg_ttl":true})";
  natsMsg* r = nullptr;
  st = natsConnection_Request(&r, nc, "$JS.API.STREAM.CREATE.TTLPROBE", req, int(std::strlen(req)), 5000);
  std::string body = r ? std::string(natsMsg_GetData(r), size_t(natsMsg_GetDataLength(r))) : "";
  natsMsg_Destroy(r);
  line("nats", "stream create with allow_msg_ttl: true",
       st != NATS_OK ? "request " + status_text(st)
       : body.find("\"error\"") != std::string::npos ? "refused: " + body.substr(0, 120)
       : body.find("allow_msg_ttl") != std::string::npos ? "kept in the stream's config"
                                                          : "accepted, setting dropped from the stream's config");

  // The TTL the server does have: one for the whole bucket.
  kvConfig_Init(&cfg);
  cfg.Bucket = "ended";
  cfg.TTL = 1'000'000'000;  // nanoseconds
  kvStore* kv2 = nullptr;
  if (js_CreateKeyValue(&kv2, js, &cfg) != NATS_OK) die("bucket with a TTL: " + std::string(nats_GetLastError(nullptr)));
  if (kvStore_PutString(&rev, kv2, "C", "1") != NATS_OK) die("put: " + std::string(nats_GetLastError(nullptr)));
  usleep(2'500'000);
  e = nullptr;
  got = kvStore_Get(&e, kv2, "C");
  kvEntry_Destroy(e);
  line("nats", "bucket-wide TTL 1 s, read 2.5 s later", got == NATS_OK ? "still there" : "gone (" + status_text(got) + ")");
  line("nats", "atomic counter (not probed: no such operation before 2.12)", "read, Update(revision), retry on conflict");

  kvStore_Destroy(kv);
  kvStore_Destroy(kv2);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  bench::stop_child(srv);
  std::filesystem::remove_all(dir);
  g_store_dir.clear();
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  std::printf("shared-state operations of the installed engines:\n");
  redis_features();
  nats_features();
  return 0;
}
