// The conversation list with a long history, on a page of its own: the chat
// benchmark hands it a thousand messages and fifty work groups at once and
// times the render, the layout and the next frame.
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../kit/styles.css";
import { ConversationList } from "../../main/chat/chat";
import type { ItemActions } from "../../main/chat/items";
import type { Item } from "../../main/conversation/items";
import type { WorkGroup } from "../../main/conversation/work";
import type { Message } from "../../main/live/schema";

const kStart = Date.parse("2026-12-28T08:00:00Z");
const kReply = "Here is what I found: the **cheapest** fare is on Tuesday, and [the airline's page](https://example.com/fares) has the rest.\n\n"
  + "- Tuesday 07:40, 84 EUR\n- Wednesday 09:10, 96 EUR";

function message(i: number): Message {
  return { id: `m${i}`, direction: i % 2 === 0 ? "inbound" : "outbound", source: i % 2 === 0 ? "owner" : "vorn",
    text: i % 2 === 0 ? `Question number ${i}: can you look into this for me?` : kReply, output: null, trace: null,
    hasImage: false, failed: false, imageUrl: null, recordedAt: new Date(kStart + i * 60_000) } as Message;
}

function group(g: number, at: number): WorkGroup {
  const steps = Array.from({ length: 6 }, (_, s) => ({ id: `g${g}s${s}`, text: `looking at page ${s}`, past: `looked at page ${s}`,
    pose: "web", at: new Date(at + s * 4_000), calls: [] }));
  return { key: `g${g}`, reply: `m${g}`, steps, items: steps.map((step) => ({ kind: "step", step })), startedAt: at,
    state: "folded", stepCount: steps.length, kinds: ["web", "search"], workedMs: 24_000 };
}

/** A thousand messages, a folded work group before every twentieth reply. */
function history(messages: number, groups: number): Item[] {
  const items: Item[] = [];
  const every = Math.max(1, Math.floor(messages / groups));
  let made = 0;
  for (let i = 0; i < messages; i++) {
    const m = message(i);
    if (m.direction === "inbound") {
      items.push({ type: "owner", key: `o-${m.id}`, message: m, failed: false });
      continue;
    }
    if (made < groups && (i + 1) % every === 0) items.push({ type: "steps", key: `s-${made}`, group: group(made++, m.recordedAt.getTime()) });
    items.push({ type: "reply", key: `r-${m.id}`, message: m, text: m.text });
  }
  return items;
}

const actions: ItemActions = { fill: () => {}, resend: () => {}, retry: () => {}, editQueued: () => {}, hangUp: () => {},
  openTask: () => {}, titles: new Map() };
const unseen = { seenAt: null, count: 0 };

function Probe() {
  const [items, setItems] = useState<Item[]>([]);
  Object.assign(globalThis, { __chat__: {
    /** Milliseconds to render and lay out the history, and to the frame after it. */
    render: (messages: number, groups: number) => new Promise<{ items: number; renderMs: number; frameMs: number }>((done) => {
      const list = history(messages, groups);
      const started = performance.now();
      flushSync(() => setItems(list));
      void document.body.offsetHeight;
      const renderMs = performance.now() - started;
      requestAnimationFrame(() => setTimeout(() => done({ items: list.length, renderMs, frameMs: performance.now() - started }), 0));
    }),
    reset: () => flushSync(() => setItems([])),
  } });
  return (
    <main className="relative h-[100vh]">
      {items.length > 0 ? <ConversationList items={items} actions={actions} older={() => {}} olderLoading={false} unseen={unseen} cards={null} /> : null}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Probe />);
