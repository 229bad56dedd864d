// The fixture answers of the device and file procedures; page tests replace
// them per scenario. Addresses of views, downloads and the viewer are the
// stand-in's own pages under the files host (another origin than the pages').
import type { FixtureCall } from "./fixtures";
import { kFilesHost } from "../harness/server";

const portOf = (host: string) => host.split(":")[1] ?? "80";
export const standInOrigin = (host: string) => `http://${kFilesHost}:${portOf(host)}`;

export const deviceFileFixtures: Record<string, unknown> = {
  "vorn.devices.internet": { choice: "fleet", via: null, router: false, state: null, options: [] },
  "vorn.devices.setInternet": ({ input }: FixtureCall) => ({ choice: input?.choice ?? "fleet", via: input?.via ?? null,
    router: input?.choice === "router", state: null, options: [] }),
  "vorn.devices.claim": { computerId: "tv-1" },
  "vorn.devices.rename": null,
  "vorn.computer.inUse": { screen: true, windows: [] },
  "vorn.computer.screen": ({ host, input }: FixtureCall) => ({
    url: `${standInOrigin(host)}/stand-in/viewer?d=${encodeURIComponent(String(input?.id ?? ""))}#c=one`,
    expiresAt: new Date(Date.now() + 10 * 60_000),
  }),
  "vorn.computer.wake": null,
  // Every folder holds two pages: four items, then one more.
  "vorn.files.list": ({ host, input }: FixtureCall) => (input?.cursor === "2"
    ? { items: [{ name: "later.md", bytes: 20, source: { from: "storage", key: "later" }, mediaType: "text/markdown",
      view: `${standInOrigin(host)}/stand-in/files/notes.txt` }] }
    : { items: [
      { name: "inner.txt", bytes: 12, source: { from: "storage", key: "inner" }, mediaType: "text/plain",
        view: `${standInOrigin(host)}/stand-in/files/notes.txt` },
      { name: "deeper", folder: true, files: 2, source: { from: "storage", key: "deeper" } },
      { name: "snap.png", bytes: 900, mediaType: "image/png", source: { from: "storage", key: "snap" } },
      { name: "screen.png", bytes: 900, mediaType: "image/png", source: { from: "computer", path: "/home/vorn/screen.png" } },
    ], next: "2" }),
  "vorn.files.thumbnail": ({ host }: FixtureCall) => ({ url: `${standInOrigin(host)}/stand-in/files/thumb.png` }),
  "vorn.files.download": ({ host, input }: FixtureCall) => ({
    url: `${standInOrigin(host)}/stand-in/files/download/notes.txt`, name: String(input?.name ?? "download"),
  }),
  "vorn.files.share": ({ input }: FixtureCall) => ({ id: "share-1", url: `https://vorn.example/s/${String(input?.key ?? "")}`,
    until: input?.length === "always" ? null : new Date(Date.now() + 7 * 86_400_000) }),
  "vorn.files.stopShare": null,
  "vorn.files.shares": { open: [], ended: [] },
};
