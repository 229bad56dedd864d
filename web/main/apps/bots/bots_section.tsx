// The bots section of the messaging app's page: each bot with its groups,
// keeping a group's talk, removing a bot and connecting another.
import { useState } from "react";
import { service } from "../../../bridge/service";
import type { BotRecord } from "../../../bridge/service/plan_procedures";
import { Button, LoadFailedRow, PlaceholderLines, Section, Switch } from "../../../kit";
import { askToConfirm } from "../../confirm";
import { useNav } from "../../router";

const kFailed = "That didn't go through. Try again.";

export function groupLine(group: BotRecord["groups"][number]): string {
  if (group.state === "refused") return `${group.addedBy || "Someone"} added it. They aren't one of your people, so it left.`;
  if (group.state === "left") return "It isn't in this group any more.";
  return group.addedBy ? `Added by ${group.addedBy}` : "In this group";
}

export function BotsSection({ vorn, usable }: { vorn?: string; usable: boolean }) {
  const { go } = useNav();
  const utils = service.useUtils();
  const bots = service.vorn.apps.bots.useQuery(vorn ? { vorn } : undefined);
  const keep = service.vorn.apps.keep.useMutation();
  const remove = service.vorn.apps.botRemove.useMutation();
  const [removing, setRemoving] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const reread = () => utils.vorn.apps.bots.invalidate();

  const setKeep = (about: string, on: boolean) => {
    setFailed(false);
    keep.mutateAsync({ about, keep: on }).catch(() => setFailed(true)).finally(() => void reread());
  };
  const drop = async (bot: BotRecord) => {
    const yes = await askToConfirm({ title: `Remove @${bot.username}?`,
      body: "It stops answering, here and in Telegram. It stays yours in Telegram, to delete at @BotFather or keep.", yes: "Remove", destructive: true });
    if (!yes) return;
    setFailed(false);
    setRemoving(bot.id);
    try {
      await remove.mutateAsync(vorn ? { bot: bot.id, vorn } : { bot: bot.id });
    } catch {
      setFailed(true);
    } finally {
      setRemoving(null);
      void reread();
    }
  };

  const list = bots.data?.bots ?? [];
  const inGroup = list.some((b) => b.groups.length > 0);
  let body;
  if (bots.isPending) body = <PlaceholderLines lines={2} />;
  else if (bots.isError && !bots.data) body = <LoadFailedRow what="your bots" onRetry={() => void bots.refetch()} />;
  else if (list.length === 0) {
    body = <p className="m-0 caption tone-text-quiet">No bots yet. A bot of its own lets you and your people message it in Telegram, and add it to your groups.</p>;
  } else {
    body = (
      <ul className="m-0 p-0 list-none flex flex-col gap-[12px]">
        {list.map((bot) => (
          <li key={bot.id} className="flex flex-col gap-[8px]" aria-label={`@${bot.username}`}>
            <div className="flex items-center gap-[12px]">
              <span className="flex-1 flex flex-col">
                <span className="text-label">@{bot.username}</span>
                <span className="caption tone-text-quiet">{bot.stands === "unreachable" ? "Telegram can't reach it right now" : "Live"}</span>
              </span>
              <Button size="sm" tone="remove" label="Remove" busy={removing === bot.id} onClick={() => void drop(bot)} />
            </div>
            {bot.groups.length > 0 ? (
              <ul className="m-0 pl-[16px] list-none flex flex-col gap-[8px]">
                {bot.groups.map((g) => (
                  <li key={g.about} className="flex items-center gap-[12px]">
                    <span className="flex-1 flex flex-col">
                      <span className="text-label">{g.title || "A group"}</span>
                      <span className="caption tone-text-quiet">{groupLine(g)}</span>
                    </span>
                    {g.state === "in" ? <Switch on={g.kept} label={`Keep what's said in ${g.title || "this group"}`} onChange={(on) => setKeep(g.about, on)} /> : null}
                  </li>
                ))}
              </ul>
            ) : null}
          </li>
        ))}
      </ul>
    );
  }
  return (
    <Section title="Your bots" hint={inGroup ? "Keep a group, and Vorn keeps what anyone says there. Otherwise it only sees it, and builds nothing on it." : undefined}>
      {body}
      {failed ? <p role="alert" className="m-0 caption tone-text-failed">{kFailed}</p> : null}
      {usable ? (
        <Button tone="secondary" size="sm" className="self-start" label={list.length > 0 ? "Connect another bot" : "Connect a bot"}
          onClick={() => go({ name: "bot-connect", screen: "make", ...(vorn ? { vorn } : {}) })} />
      ) : <p className="m-0 caption tone-text-quiet">Turn on this account for this Vorn to connect a bot.</p>}
    </Section>
  );
}
