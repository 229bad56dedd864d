import { test, expect, invoke, type Program } from "./program";
import { sentTo, signedIn } from "./signed_in";
import {
  bindings, fromBase64url, newVaultKey, newWay, sealItem, sealTo, utf8, type VaultPage,
} from "../../main/vault/crypto";

// A use of the vault through the program: its device agent makes the key of
// one use ("/vault/key"), the use is sealed to that key by the page's own
// sealer, and the agent opens it ("/vault/put") with the key it kept; and
// the main window's approval card under a Mac user agent, which opens the
// vault with the way secret the program's vault rows hand out.
const kMac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0 Safari/537.36";
const kTo = "computer:pc-7";

interface AgentAnswer { status: number; body: Record<string, unknown> }

/** A POST to one of the program's device agent routes, as the agent's service sends it. */
async function agentPost(program: Program, route: string, args: Record<string, unknown>): Promise<AgentAnswer> {
  const answered = await fetch(`${program.agent.address}${route}`, {
    method: "POST",
    headers: { authorization: `Bearer ${program.agent.token}`, "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  return { status: answered.status, body: (await answered.json()) as Record<string, unknown> };
}

/** The key of one use: its two public keys and the place, "computer" when the key has none. */
async function keyFor(program: Program, use: string): Promise<{ public: string; publicPq: string; place: string }> {
  const key = await agentPost(program, "/vault/key", { use });
  expect(key.status, JSON.stringify(key.body)).toBe(200);
  expect(Object.keys(key.body)).toEqual(["public", "publicPq", "place"]);
  return { public: key.body.public as string, publicPq: key.body.publicPq as string,
    place: (key.body.place as string | null) ?? "computer" };
}

const itemText = (fields: Record<string, string>) => utf8(JSON.stringify({ fields }));

test("the program's agent opens a use sealed by the page's sealer with the key it made for that use", async ({ program }) => {
  const item = "vi_AAAAAAAAAAAAAAAAAAAAAA";
  // Hybrid ("vs2.") and classic ("vs1."), each to a key of its own use.
  for (const [use, hybrid] of [["use_hybrid", true], ["use_classic", false]] as const) {
    const key = await keyFor(program, use);
    const sealed = await sealTo(fromBase64url(key.public)!, itemText({ password: "pw-9h4x", username: "robin" }),
      bindings.use(use, item, kTo, key.place), hybrid ? fromBase64url(key.publicPq)! : undefined);
    expect(sealed.startsWith(hybrid ? "vs2." : "vs1.")).toBe(true);
    const put = await agentPost(program, "/vault/put", { use, item, to: kTo, place: key.place, name: "bank", sealed });
    expect(put, use).toEqual({ status: 200, body: { placeholders: [
      { name: "bank_password", kind: "password" }, { name: "bank_username", kind: "text" }] } });
    expect(JSON.stringify(put.body)).not.toContain("pw-9h4x");
    expect((await agentPost(program, "/vault/drop", { use })).body).toEqual({ dropped: true });
  }

  // Sealed for another item (a card picked in the asked one's place, say, but
  // put under the asked one): it doesn't open, and the key is gone with it.
  const use = "use_other_item";
  const key = await keyFor(program, use);
  const sealed = await sealTo(fromBase64url(key.public)!, itemText({ password: "pw" }),
    bindings.use(use, "vi_BBBBBBBBBBBBBBBBBBBBBB", kTo, key.place), fromBase64url(key.publicPq)!);
  const args = { use, item, to: kTo, place: key.place, name: "bank", sealed };
  expect(await agentPost(program, "/vault/put", args)).toEqual({ status: 400, body: { error:
    "what was sealed doesn't open here: it is for another key, use or place, or it was changed, or it isn't an item" } });
  expect(await agentPost(program, "/vault/put", args)).toEqual({ status: 409, body: { error:
    "there is no key for this use here: it was used, it ran out, or it was made on another screen or computer" } });
});

test.describe("the approval card on a Mac", () => {
  test.use({ userAgent: kMac });

  test("asks the program for this Mac's way secret; without one it ends quietly and sends nothing", async ({ page, open, program }) => {
    const control = program.service.control;
    const vault = "vlt_shell";
    const mine = "vw_shellshellshellshell";
    const vaultKey = newVaultKey();
    const item = "vi_CCCCCCCCCCCCCCCCCCCCCC";
    const vaultPage: VaultPage = {
      vault,
      ways: [{ ...await newWay({ vault, vaultKey, id: mine, kind: "device", label: "Vorn on Mac", secret: utf8("kept by the Mac") }),
        createdAt: new Date().toISOString(), usedAt: null }],
      items: [{ id: item, kind: "sign-in", name: "Bank", places: [], fields: ["password"], face: { username: "robin" },
        createdAt: new Date().toISOString(), usedAt: null, payload: await sealItem(vault, vaultKey, item, { password: "pw-bank" }) }],
      max: { items: 500, ways: 21 },
    };
    const use = "use_card";
    const key = await keyFor(program, use);
    control.vault("default", vaultPage);
    control.answer("default", "vorn.asks.pile", { asks: [{ id: `ak_${"v".repeat(32)}`, tool: "vault_use", input: {},
      createdAt: new Date().toISOString(), card: { title: "Sign in to the bank", button: "Sign in",
        vault: { use, item, to: kTo, place: key.place, vault, recipient: key.public, recipientPq: key.publicPq } } }] });
    await page.addInitScript(([k, v]) => localStorage.setItem(k, v), [`vorn.vault.way.${vault}`, mine] as const);
    const before = control.requestsOf("default").length;
    // The vault commands the page sends over its bridge, each with the program's answer.
    const calls: { cmd: string; args: unknown; answer?: unknown }[] = [];
    page.on("websocket", (socket) => {
      const asked = new Map<number, (typeof calls)[number]>();
      socket.on("framesent", ({ payload }) => {
        if (typeof payload !== "string") return;
        const frame = JSON.parse(payload) as { invoke?: number; cmd?: string; args?: unknown };
        if (typeof frame.invoke !== "number" || !frame.cmd?.startsWith("vault_")) return;
        const call = { cmd: frame.cmd, args: frame.args };
        calls.push(call);
        asked.set(frame.invoke, call);
      });
      socket.on("framereceived", ({ payload }) => {
        if (typeof payload !== "string") return;
        const frame = JSON.parse(payload) as { answer?: number; ok?: unknown; error?: unknown };
        const call = typeof frame.answer === "number" ? asked.get(frame.answer) : undefined;
        if (call) call.answer = "error" in frame ? { error: frame.error } : { ok: frame.ok };
      });
    });
    try {
      await signedIn(page, open, async () => {
        await page.locator("[data-ask-card][data-depth='0']").getByRole("button", { name: "Open" }).click();
        // The opened card: the item from the vault and the Mac's confirm button.
        const card = page.locator("body");
        await expect(card.getByText("From your vault")).toBeVisible();
        await expect(card.getByText("robin", { exact: true })).toBeVisible();
        const confirm = card.getByRole("button", { name: "Sign in", exact: true });
        await expect(confirm).toHaveAttribute("title", "Confirm with Touch ID");
        // The Mac's holder keeps nothing on the device, so no "stop asking".
        await expect(card.getByRole("button", { name: "Sign in and stop asking" })).toHaveCount(0);
        await confirm.click();
        await expect.poll(() => calls.filter((c) => c.cmd.startsWith("vault_secret"))).toEqual([{ cmd: "vault_secret", args: { way: mine, reason: "open your vault" },
          answer: { error: { problem: "unable", code: 0 } } }]);
        await expect(confirm).toBeEnabled();
        await expect(card.getByRole("alert")).toHaveCount(0);
        expect(sentTo(program, "vorn.asks.answer", before)).toEqual([]);
        // The use's key is still waiting on the agent: nothing was put.
        expect((await agentPost(program, "/vault/drop", { use })).body).toEqual({ dropped: true });
        expect(await invoke(page, "vault_secret_new", { way: mine })).toEqual({ rejected: { problem: "unable", code: 0 } });
      });
    } finally {
      control.answer("default", "vorn.asks.pile", { asks: [] });
    }
  });
});
