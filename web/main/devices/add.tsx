// The `add` route: pairing a new computer (sign in on it) or a TV (its code,
// then its accessibility switch, then its name). Each step is a route
// state and starts afresh when it is entered again.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronLeft, Laptop, Tv } from "lucide-react";
import { service } from "../../bridge/service";
import { Button, ErrorLine, Figure, IconButton, LoadFailedRow, Placeholder, PullScroller, SpinnerStatus, TextInput } from "../../kit";
import { useNav, type Route } from "../router";
import { devicesOf } from "./devices";
import { codeComplete, codeText, deviceName, errorText, newComputer } from "./texts";

export const kAddingEveryMs = 4_000;
/** The e-mail suffix the service gives accounts made through Instagram. */
export const kInstagramSuffix = "@instagram.vorn.invalid";

type Step = Extract<Route, { name: "add" }>["step"];

const kBack: Record<Step, Route> = {
  "choose": { name: "you" },
  "computer": { name: "add", step: "choose" },
  "tv": { name: "add", step: "choose" },
  "tv-code": { name: "add", step: "tv" },
  "tv-allow": { name: "add", step: "tv" },
  "tv-done": { name: "add", step: "tv" },
};

function StepFrame({ step, children, foot }: { step: Step; children: ReactNode; foot?: ReactNode }) {
  const { go } = useNav();
  return (
    <PullScroller refetch={[]}>
      <div className="mx-auto flex min-h-full w-full max-w-[560px] flex-col gap-[18px] px-[32px] pt-[40px] pb-[40px]" data-add-step={step}>
        <div className="-ml-[4px]">
          <IconButton label="Back" tone="float" onClick={() => go(kBack[step])}><ChevronLeft size={20} aria-hidden="true" /></IconButton>
        </div>
        {children}
        {foot ? <div className="mt-auto flex flex-col gap-[10px] pt-[16px]">{foot}</div> : null}
      </div>
    </PullScroller>
  );
}

const Title = ({ children }: { children: ReactNode }) => <h1 className="m-0 font-semibold text-page">{children}</h1>;
const Line = ({ children }: { children: ReactNode }) => <p className="m-0 text-label tone-text-quiet">{children}</p>;
const Steps = ({ items }: { items: string[] }) => (
  <ol className="m-0 flex flex-col gap-[6px] pl-[20px] text-label">{items.map((s) => <li key={s}>{s}</li>)}</ol>
);

function Choose() {
  const { go } = useNav();
  const choice = (icon: ReactNode, title: string, line: string, step: Step) => (
    <button type="button" className="control panel pad-16 row text-left" onClick={() => go({ name: "add", step })}>
      <span className="tile lg tone-text-quiet" aria-hidden="true">{icon}</span>
      <span className="flex min-w-0 flex-1 flex-col"><span className="font-medium text-body">{title}</span>
        <span className="text-meta tone-text-quiet">{line}</span></span>
    </button>
  );
  return (
    <StepFrame step="choose">
      <Title>Add a device</Title>
      <Line>Once it's yours, Vorn can look at it, show things on it and use it when you ask.</Line>
      {choice(<Laptop size={20} />, "Computer", "Mac or PC. Sign in to Vorn on it, no code to type.", "computer")}
      {choice(<Tv size={20} />, "TV", "Google TV or Android TV, with the Vorn app on it.", "tv")}
      <p className="m-0 caption tone-text-quiet">Samsung and LG TVs can't be added yet.</p>
    </StepFrame>
  );
}

function AddComputer() {
  const { go } = useNav();
  const me = service.app.account.me.useQuery();
  const state = service.vorn.devices.state.useQuery(undefined, { refetchInterval: kAddingEveryMs, staleTime: 0 });
  const known = useRef<Set<string> | null>(null);
  const [first, setFirst] = useState(false);
  useEffect(() => {
    if (known.current !== null || !state.data || state.isFetching) return;
    known.current = new Set(devicesOf(state.data).map((d) => d.id));
    setFirst(true);
  }, [state.data, state.isFetching]);
  const found = first ? newComputer(known.current, devicesOf(state.data)) : undefined;
  const email = me.data?.email ?? "";
  const instagram = email.toLowerCase().endsWith(kInstagramSuffix);
  return (
    <StepFrame step="computer" foot={found ? <Button size="lg" label="Done" onClick={() => go({ name: "you" })} /> : undefined}>
      <Figure size={64} pose="type" />
      <Title>Add a computer</Title>
      <Line>Open Vorn on your Mac or PC and sign in. It's yours to use with Vorn straight away, no code to type.</Line>
      <div className="panel pad-16 flex flex-col gap-[4px]">
        {me.isLoading ? <Placeholder className="h-[36px] w-[60%]" />
          : me.isError && !me.data ? <LoadFailedRow what="the account to sign in with" onRetry={() => { void me.refetch(); }} />
            : instagram ? (
              <>
                <span className="caption tone-text-quiet">You signed in here with Instagram</span>
                <span className="text-label">@{email.slice(0, email.length - kInstagramSuffix.length)}</span>
                <span className="caption tone-text-quiet">Vorn on a computer signs in with Apple, Google or an email, not Instagram yet.</span>
              </>
            ) : (
              <>
                <span className="caption tone-text-quiet">Sign in with</span>
                <span className="text-label">{email}</span>
              </>
            )}
      </div>
      {found ? <p className="m-0 text-label font-medium">{deviceName(found)} is yours now.</p>
        : state.isError && !state.data ? <LoadFailedRow what="your computers, so a new one can't be seen yet" onRetry={() => { void state.refetch(); }} />
          : <div className="flex items-center gap-[10px]"><SpinnerStatus label="Waiting for it to sign in" /><span className="text-label tone-text-quiet">Waiting for it to sign in</span></div>}
    </StepFrame>
  );
}

function AddTv() {
  const { go } = useNav();
  return (
    <StepFrame step="tv" foot={<Button size="lg" label="Type the code" onClick={() => go({ name: "add", step: "tv-code" })} />}>
      <Title>Put Vorn on your TV</Title>
      <Line>Use the TV's own remote for this part.</Line>
      <Steps items={["On the TV, open Google Play.", "Search for Vorn and install it.", "Open it. It shows a code."]} />
    </StepFrame>
  );
}

function TvCode() {
  const { go } = useNav();
  const utils = service.useUtils();
  const claim = service.vorn.devices.claim.useMutation();
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const submit = () => {
    if (!codeComplete(code) || claim.isPending) return;
    setError(null);
    claim.mutateAsync({ code }).then(async (answer) => {
      await utils.vorn.devices.state.invalidate();
      go({ name: "add", step: "tv-allow", id: answer.computerId });
    }, (failure: unknown) => setError(errorText(failure, "That didn't go through. Try again.")));
  };
  return (
    <StepFrame step="tv-code" foot={<Button size="lg" label="Continue" disabled={!codeComplete(code)} busy={claim.isPending} onClick={submit} />}>
      <Title>Type the code on your TV</Title>
      <Line>It's beside the square code, six letters and numbers.</Line>
      <label className="flex flex-col gap-[6px]">
        <span className="caption tone-text-quiet">Code</span>
        <TextInput autoFocus value={code} placeholder="K7Q 4PM" maxLength={7} onChange={(e) => setCode(codeText(e.currentTarget.value))}
          onKeyDown={(e) => { if (e.key === "Enter") submit(); }}
          className="text-center font-mono text-title tracking-[0.2em]" />
      </label>
      <p className="m-0 caption tone-text-quiet">The code on the TV changes every ten minutes.</p>
      <ErrorLine text={error} />
    </StepFrame>
  );
}

function TvAllow({ id }: { id: string }) {
  const { go } = useNav();
  const state = service.vorn.devices.state.useQuery(undefined, { refetchInterval: kAddingEveryMs, staleTime: 0 });
  const device = devicesOf(state.data).find((d) => d.id === id);
  useEffect(() => {
    if (device?.online === true) go({ name: "add", step: "tv-done", id });
  }, [device?.online, go, id]);
  return (
    <StepFrame step="tv-allow">
      {device ? <p className="m-0 caption tone-text-quiet">{deviceName(device)} is yours</p> : null}
      <Title>Let Vorn use your TV</Title>
      <Line>The TV is asking now. Switching Vorn on in its Accessibility settings lets Vorn read what's on screen and press the remote for you, only when you ask. It's how Vorn reaches the TV at all.</Line>
      <Steps items={["On the TV, select Turn on.", "Pick Vorn in the list and switch it on.", "Select Allow."]} />
      <div className="flex items-center gap-[10px]"><SpinnerStatus label="Waiting for your TV" /><span className="text-label tone-text-quiet">Waiting for your TV</span></div>
    </StepFrame>
  );
}

function TvDone({ id }: { id: string }) {
  const { go } = useNav();
  const state = service.vorn.devices.state.useQuery();
  const rename = service.vorn.devices.rename.useMutation();
  const device = devicesOf(state.data).find((d) => d.id === id);
  const [name, setName] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const original = device?.name ?? "";
  const shown = name ?? original;
  const done = () => {
    const trimmed = shown.trim();
    if (trimmed === "" || rename.isPending) return;
    if (trimmed === original.trim()) {
      go({ name: "you" });
      return;
    }
    setError(null);
    rename.mutateAsync({ id, name: trimmed }).then(() => go({ name: "you" }), () => setError("That name didn't save. Try again."));
  };
  return (
    <StepFrame step="tv-done" foot={<><ErrorLine text={error} />
      <Button size="lg" label="Done" disabled={shown.trim() === ""} busy={rename.isPending} onClick={done} /></>}>
      <Title>Your TV is yours now</Title>
      <Line>Ask Vorn for it by name.</Line>
      <label className="flex flex-col gap-[6px]">
        <span className="caption tone-text-quiet">Name</span>
        <TextInput value={shown} maxLength={80} onChange={(e) => setName(e.currentTarget.value)} />
      </label>
      <section className="flex flex-col gap-[6px]">
        <h2 className="m-0 font-medium text-label">What Vorn can do on it</h2>
        <ul className="m-0 flex flex-col gap-[4px] pl-[20px] text-label">
          <li>Look at what's on screen</li><li>Show photos, videos and pages</li><li>Talk through its speakers</li><li>Use the remote: open apps, find shows</li>
        </ul>
      </section>
    </StepFrame>
  );
}

export function AddScreen({ route }: { route: Route }) {
  if (route.name !== "add") return null;
  const id = route.id ?? "";
  const step = route.step;
  return (
    <div data-screen="add" className="h-full">
      {step === "choose" ? <Choose /> : step === "computer" ? <AddComputer /> : step === "tv" ? <AddTv />
        : step === "tv-code" ? <TvCode /> : step === "tv-allow" ? <TvAllow id={id} /> : <TvDone id={id} />}
    </div>
  );
}
