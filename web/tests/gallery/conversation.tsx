// The conversation hook on a page of its own: the page tests read its display
// list from the markup and drive it through globalThis.__conversation__.
// "?vorn=" or "?task=" gives the scope; none is the main chat.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import "../../kit/styles.css";
import { inShell } from "../../bridge";
import { createServiceClient, service } from "../../bridge/service";
import { browserTransport, shellTransport } from "../../main/session";
import { useConversation } from "../../main/conversation/conversation";
import { relativeTime, shortTime } from "../../main/conversation/times";

const params = new URL(location.href).searchParams;
const first = { ...(params.get("vorn") ? { vorn: params.get("vorn")! } : {}), ...(params.get("task") ? { task: params.get("task")! } : {}) };
const transport = inShell ? shellTransport() : browserTransport();
const api = createServiceClient({ carrier: transport, inShell });
Object.assign(globalThis, { __times__: { relativeTime, shortTime } });

function Probe() {
  const [scope, setScope] = useState<{ vorn?: string; task?: string }>(first);
  const conversation = useConversation({ scope });
  const [draft, setDraft] = useState("");
  Object.assign(globalThis, { __conversation__: conversation });
  return (
    <main className="p-[16px] flex flex-col gap-[6px]">
      <p data-testid="state" data-phase={conversation.phase} data-live={String(conversation.live)}
        data-working={String(conversation.working)} data-turn={conversation.turn.kind}>{conversation.notice ?? ""}</p>
      <input aria-label="Message" value={draft} onChange={(e) => setDraft(e.target.value)} />
      <button type="button" onClick={() => { void conversation.send(draft).catch(() => {}); setDraft(""); }}>Send</button>
      <button type="button" onClick={() => { void conversation.stop(); }}>Stop</button>
      <button type="button" onClick={conversation.olderPage}>Older</button>
      <button type="button" onClick={() => setScope({ vorn: "v2" })}>Scope v2</button>
      <button type="button" onClick={() => conversation.unseen.onSeen(new Date("2026-12-28T10:00:00Z"))}>Seen</button>
      <ol>
        {conversation.items.map((item) => (
          <li key={item.key} data-type={item.type} data-key={item.key}
            data-editable={item.type === "queued" ? String(item.editable) : undefined}>
            {item.type === "owner" || item.type === "reply" ? item.message.text || ("text" in item ? item.text : "")
              : item.type === "queued" ? item.text : item.type === "failed" ? item.ids.join(",")
                : item.type === "new" ? `new ${item.count}` : item.type === "day" ? item.label : item.type}
            {item.type === "owner" && item.failed ? (
              <button type="button" onClick={() => { void conversation.resend(item.message.id); }}>Didn't send. Click to try again.</button>
            ) : null}
            {item.type === "queued" ? (
              <button type="button" disabled={!item.editable} onClick={() => { void conversation.editQueued(item.id); }}>Edit</button>
            ) : null}
          </li>
        ))}
      </ol>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <service.Provider client={api.reactClient} queryClient={api.queries}>
      <QueryClientProvider client={api.queries}>
        <Probe />
      </QueryClientProvider>
    </service.Provider>
  </StrictMode>,
);
