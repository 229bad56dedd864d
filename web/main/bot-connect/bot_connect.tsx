// Connecting a bot: making it at @BotFather, pasting its key, and the bot
// connected.
import { useState } from "react";
import { TRPCClientError } from "@trpc/client";
import { service } from "../../bridge/service";
import { AppPageFrame, Button, TextInput } from "../../kit";
import { suggestedUsername } from "../apps/bots/username";
import { botLink, kBotFatherLink, kMessagingApp } from "../apps/bots/links";
import { useNav, type Route } from "../router";

type BotRoute = Extract<Route, { name: "bot-connect" }>;
const kFailed = "That didn't go through. Try again.";

function failureText(e: unknown): string {
  if (e instanceof TRPCClientError && (e.data as { code?: string } | undefined)?.code === "BAD_REQUEST" && e.message.trim() !== "") return e.message;
  return kFailed;
}

export function BotConnectScreen({ route }: { route: Route }) {
  return <div data-screen="bot-connect" className="h-full"><BotConnect route={route as BotRoute} /></div>;
}

function BotConnect({ route }: { route: BotRoute }) {
  const { screen, vorn, username } = route;
  const { go } = useNav();
  const utils = service.useUtils();
  const vorns = service.vorn.vorns.useQuery(undefined);
  const connect = service.vorn.apps.botConnect.useMutation();
  const [key, setKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const list = vorns.data?.vorns ?? [];
  const vornName = (vorn ? list.find((v) => v.id === vorn)?.name : list.find((v) => v.main)?.name) ?? "Vorn";
  const scope = vorn ? { vorn } : {};
  const toApp = () => go({ name: "app", id: kMessagingApp, ...scope });
  const open = (url: string) => window.open(url, "_blank", "noopener");

  const send = async () => {
    const trimmed = key.trim();
    if (trimmed === "" || connect.isPending) return;
    setError(null);
    try {
      const answer = await connect.mutateAsync({ key: trimmed, ...scope });
      setKey("");
      void utils.vorn.apps.bots.invalidate();
      go({ name: "bot-connect", screen: "done", username: answer.username, ...scope });
    } catch (e) {
      setError(failureText(e));
    }
  };

  if (screen === "key") {
    return (
      <AppPageFrame title="Paste its key" line="2 of 2" back={() => go({ name: "bot-connect", screen: "make", ...scope })}
        foot={<Button size="lg" label="Connect" disabled={key.trim() === ""} busy={connect.isPending} onClick={() => void send()} />}>
        <p className="m-0 text-label">BotFather's reply holds the key, a line like 123456789:AAH… . Paste the key, or the whole reply.</p>
        <label className="flex flex-col gap-[6px]">
          <span className="caption">Its key</span>
          <TextInput type="password" autoFocus autoComplete="off" spellCheck={false} placeholder="123456789:AAH…" value={key}
            invalid={error !== null} onChange={(e) => setKey(e.target.value)} onKeyDown={(e) => { if (e.key === "Enter") void send(); }} />
        </label>
        {error ? <p role="alert" className="m-0 caption tone-text-failed">{error}</p> : null}
        <p className="m-0 caption tone-text-quiet">Vorn keeps the key sealed and never shows it again.</p>
        <p className="m-0 caption tone-text-quiet">Paste a bot's key here, never in a chat.</p>
      </AppPageFrame>
    );
  }
  if (screen === "done") {
    const name = username ?? "";
    return (
      <AppPageFrame title={`@${name} is connected`} line="Connected" back={toApp}
        foot={<div className="flex gap-[10px]"><Button size="lg" tone="secondary" label="Open in Telegram" onClick={() => open(botLink(name))} />
          <Button size="lg" label="Done" onClick={toApp} /></div>}>
        <p className="m-0 text-label">Message it in Telegram, or add it to your groups. What's sent to it reaches {vornName}.</p>
      </AppPageFrame>
    );
  }
  return (
    <AppPageFrame title="Make your bot" line="1 of 2" back={toApp}
      foot={<div className="flex gap-[10px]"><Button size="lg" tone="secondary" label="Open BotFather" onClick={() => open(kBotFatherLink)} />
        <Button size="lg" label="I have its key" onClick={() => go({ name: "bot-connect", screen: "key", ...scope })} /></div>}>
      <p className="m-0 text-label">In Telegram, @BotFather makes bots. It takes a minute, and the bot is yours.</p>
      <ol className="m-0 pl-[20px] flex flex-col gap-[6px] text-label">
        <li>Open @BotFather in Telegram and send /newbot.</li>
        <li>Give it a name, and a username ending in bot, like {suggestedUsername(vornName)}.</li>
        <li>BotFather replies with its key. Copy it, then come back here.</li>
      </ol>
    </AppPageFrame>
  );
}
