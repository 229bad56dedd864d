import { describe, expect, it } from "vitest";
import { readProfile } from "../wireguard";

const valid = [
  "[Interface]", "PrivateKey = aGVsbG8=", "Address = 10.0.0.2/32, fd00::2/128", "DNS = 10.0.0.1", "",
  "[Peer]", "PublicKey = d29ybGQ=", "Endpoint = home.example.net:51820", "AllowedIPs = 0.0.0.0/0",
].join("\n");

describe("router profile", () => {
  it("a valid profile gives its endpoint and the first address without its prefix", () => {
    expect(readProfile(valid)).toEqual({ endpoint: "home.example.net:51820", address: "10.0.0.2" });
  });
  it.each([
    ["lower-case section names", valid.replace("[Interface]", "[interface]").replace("[Peer]", "[PEER]"), true],
    ["CRLF line ends", valid.replace(/\n/g, "\r\n"), true],
    ["blanks around the equals sign", valid.replace("Endpoint = ", "Endpoint=   "), true],
    ["two [Peer] sections", `${valid}\n[Peer]\nPublicKey = eA==\n`, false],
    ["no [Interface]", valid.replace("[Interface]", ""), false],
    ["a missing key", valid.replace("PrivateKey = aGVsbG8=", ""), false],
    ["a key only inside a comment", valid.replace("Endpoint = home.example.net:51820", "# Endpoint = home.example.net:51820"), false],
    ["a section name inside a line", valid.replace("[Peer]", "x [Peer]"), false],
    ["an empty value", valid.replace("Endpoint = home.example.net:51820", "Endpoint ="), false],
    ["an empty file", "", false],
  ])("%s", (_name, text, ok) => {
    expect(readProfile(text) !== null).toBe(ok);
  });
  it("a megabyte of junk is refused without throwing", () => {
    expect(readProfile("[Peer]\n".repeat(150_000))).toBeNull();
    expect(readProfile("x".repeat(1_000_000))).toBeNull();
    expect(readProfile(`${valid}\n${"#".repeat(70_000)}`)).toBeNull();
  });
});
