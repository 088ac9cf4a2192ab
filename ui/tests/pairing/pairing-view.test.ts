import { describe, expect, it } from "vitest";
import { formatCode, hostLine } from "../../src/pairing/pairing-view";

describe("host line", () => {
  it.each([
    ["https://relay.zestrel.app", "relay.zestrel.app"],
    ["https://relay.zestrel.app:443", "relay.zestrel.app"],
    ["https://relay.zestrel.app:8443", "relay.zestrel.app:8443"],
    ["http://127.0.0.1:80", "127.0.0.1"],
    ["http://127.0.0.1:8787", "127.0.0.1:8787"],
    ["not a url", ""],
  ])("%s shows as %j", (base, host) => {
    expect(hostLine(base)).toBe(host);
  });
});

describe("code", () => {
  it("reads in two groups of three", () => {
    expect(formatCode("123456")).toBe("123 456");
    expect(formatCode("000907")).toBe("000 907");
  });
});
