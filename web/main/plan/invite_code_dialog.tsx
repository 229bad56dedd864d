// The invite code dialog: a code is checked as it is typed, looked up once it
// is well formed, and claimed with "Use code".
import { useEffect, useRef, useState } from "react";
import { service } from "../../bridge/service";
import { Button, TextInput } from "../../kit";
import { checkCode, invitedLine, kCodeRefused } from "./invite_code";
import { Modal } from "./modal";
import { errorText } from "./purchase";

type Line = { kind: "none" } | { kind: "found"; text: string } | { kind: "refused"; text: string } | { kind: "failed"; text: string };

export function InviteCodeDialog({ claimed, onClose }: {
  claimed: { code: string; inviter: string; percent: number; months: number } | null;
  onClose: () => void;
}) {
  const utils = service.useUtils();
  const claim = service.vorn.referral.claim.useMutation();
  const [text, setText] = useState(claimed?.code ?? "");
  const [line, setLine] = useState<Line>(claimed
    ? { kind: "found", text: invitedLine(claimed.inviter, { percent: claimed.percent, months: claimed.months }) } : { kind: "none" });
  const [found, setFound] = useState<string | null>(claimed?.code ?? null);
  const asked = useRef(claimed?.code ?? "");

  const check = checkCode(text);
  useEffect(() => {
    if (check.kind !== "wellFormed") {
      asked.current = "";
      setFound(null);
      setLine(check.kind === "refused" ? { kind: "refused", text: kCodeRefused } : { kind: "none" });
      return;
    }
    if (asked.current === check.code) return;
    const code = check.code;
    asked.current = code;
    setFound(null);
    setLine({ kind: "none" });
    utils.vorn.referral.invite.fetch({ code }).then((answer) => {
      if (asked.current !== code) return;
      if (!answer) setLine({ kind: "refused", text: kCodeRefused });
      else {
        setFound(code);
        setLine({ kind: "found", text: invitedLine(answer.inviter, answer.offer) });
      }
    }, (e: unknown) => {
      if (asked.current === code) setLine({ kind: "failed", text: errorText(e, "Couldn't reach Vorn. Try again.") });
    });
  }, [check.kind, check.code, utils]);

  const use = async () => {
    if (!found) return;
    try {
      const answer = await claim.mutateAsync({ code: found, cameBy: "code" });
      if (answer.ok) {
        await utils.vorn.referral.offer.invalidate();
        onClose();
      } else {
        setLine({ kind: "refused", text: answer.words || answer.reason || kCodeRefused });
      }
    } catch (e) {
      setLine({ kind: "failed", text: errorText(e) });
    }
  };

  return (
    <Modal title="Have an invite code?" titleId="invite-code-title" onClose={onClose}>
      <p className="m-0 text-label tone-text-quiet">Type the code from the person who invited you. You can add one until your first payment.</p>
      <label className="flex flex-col gap-[6px]">
        <span className="caption">Code</span>
        <TextInput data-autofocus="" value={text} maxLength={8} autoComplete="off" autoCapitalize="characters" spellCheck={false}
          className="uppercase" invalid={line.kind === "refused" || line.kind === "failed"} aria-describedby="invite-code-line"
          onChange={(e) => setText(e.target.value)} />
      </label>
      <p id="invite-code-line" role="status" data-line={line.kind}
        className={`m-0 caption min-h-[18px] ${line.kind === "refused" || line.kind === "failed" ? "tone-text-failed" : "tone-text-quiet"}`}>
        {line.kind === "none" ? "" : line.text}
      </p>
      <Button size="lg" label="Use code" disabled={!found} busy={claim.isPending} onClick={() => void use()} />
    </Modal>
  );
}
