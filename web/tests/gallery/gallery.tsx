// The kit gallery: every kit piece on one page, in the scheme the address
// names (?scheme=light or dark), with hooks the tests drive.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { Plus, Settings } from "lucide-react";
import "./gallery.css";
import {
  AllowedMark, AppPageFrame, kBodies, kPoses, applyScheme, Decoration, PlanPicture, Section, UnreachablePanel, VaultPageFrame, Avatar, Button, Chip, ErrorLine, Field, Figure, FormError, IconButton,
  identifierColour, LoadFailedRow, Placeholder, PlaceholderLines, PullScroller, RemovableList, SegmentedChoice,
  SettingsGroup, SettingsRow, SettingsToggleCard, Spinner, SpinnerStatus, Switch, TasksIllustration, TextInput,
  useAction, Wordmark,
} from "../../kit";

const kPaletteCycle = ["#be346d", "#f2c14e", "#3fc1b0", "#5b8ff0", "#7cc46a", "#8b6cf0", "#f08a3c"];

const scheme = new URLSearchParams(location.search).get("scheme") === "light" ? "light" : "dark";
applyScheme(scheme);

/** What the tests steer: the action's runs and the scroller's refetches. */
const steer = {
  runs: 0,
  settle: null as null | ((ok: boolean) => void),
  refetches: 0,
  endRefetch: null as null | (() => void),
};
Object.assign(globalThis, { __gallery__: steer });

function operation(): Promise<void> {
  steer.runs += 1;
  return new Promise((resolve, reject) => {
    steer.settle = (ok) => (ok ? resolve() : reject(new Error("backend said: disk quota 93% on /var/secret")));
  });
}

function refetch(): Promise<void> {
  steer.refetches += 1;
  return new Promise((resolve) => { steer.endRefetch = resolve; });
}

function Gallery() {
  const action = useAction(operation, "Couldn't start it. Try again.");
  const [on, setOn] = useState(false);
  const [choice, setChoice] = useState<"day" | "week" | "month">("day");
  const [folders, setFolders] = useState([{ key: "docs", name: "Documents", detail: "~/Documents" }]);
  return (
    <main className="scroll h-full" style={{ padding: 24 }}>
      <h1 className="m-0"><Wordmark /></h1>
      <section aria-label="Buttons" className="flex flex-wrap items-center gap-[12px]" style={{ marginTop: 16 }}>
        <Button label="Primary" icon={<Plus size={18} aria-hidden="true" />} data-testid="primary" />
        <Button label="Busy" busy disabled tone="secondary" data-testid="busy" />
        <Button label="Disabled" disabled tone="secondary" data-testid="disabled" />
        <Button label="Accent" tone="accent" size="lg" />
        <Button label="Danger" tone="danger" size="sm" />
        <Button label="Remove" tone="remove" size="sm" />
        <Button label="Float" tone="float" />
        <Button label="Inset" tone="inset" />
        <IconButton label="Settings"><Settings size={20} aria-hidden="true" /></IconButton>
        <IconButton label="Add" tone="accent"><Plus size={20} aria-hidden="true" /></IconButton>
        <Chip label="Quiet" />
        <Chip label="Selected" tone="selected" />
      </section>
      <section aria-label="Action" className="flex flex-col items-start gap-[8px]" style={{ marginTop: 16 }}>
        <Button label="Start" busy={action.busy} onClick={() => action.start()} data-testid="start" />
        <ErrorLine text={action.failed} />
      </section>
      <section aria-label="Choices" className="flex flex-col gap-[12px]" style={{ marginTop: 16, maxWidth: 420 }}>
        <Switch on={on} onChange={setOn} label="Share this computer's internet" />
        <Switch on disabled onChange={() => {}} label="Always on" />
        <SegmentedChoice label="Period" value={choice} onChange={setChoice}
          options={[{ value: "day", label: "Day" }, { value: "week", label: "Week" }, { value: "month", label: "Month" }]} />
        <Field label="Name" error="Give a name.">
          <TextInput placeholder="Your name" invalid />
        </Field>
        <FormError error="That didn't go through. Try again." />
      </section>
      <section aria-label="People" className="flex items-center gap-[12px]" style={{ marginTop: 16 }}>
        <span data-testid="avatar-broken"><Avatar image="./missing-avatar.png" initial="R" colour={identifierColour("robin")} /></span>
        <Avatar initial="S" />
        <span data-testid="swatch-abc" style={{ width: 40, height: 40, background: identifierColour("abc"), display: "inline-block" }} />
        <Figure size={72} pose="wave" colour="#5b8ff0" />
        <Figure size={72} pose="ask" body="ghost" />
        <div style={{ width: 240 }}><TasksIllustration /></div>
      </section>
      <section aria-label="Figures" className="flex flex-wrap gap-[4px]" style={{ marginTop: 16 }}>
        {kPoses.map((pose, i) => <Figure key={pose} pose={pose} size={48} colour={kPaletteCycle[i % 7]} />)}
        {kBodies.map((body) => <Figure key={body} body={body} size={48} pose="wave" />)}
      </section>
      <section aria-label="Loading" className="flex flex-col gap-[12px]" style={{ marginTop: 16, maxWidth: 420 }}>
        <div className="later" data-testid="later">Arrives late</div>
        <Placeholder className="h-[14px] w-[120px]" />
        <PlaceholderLines lines={2} />
        <SpinnerStatus label="Loading the list" />
        <span data-testid="spinner"><Spinner /></span>
        <LoadFailedRow what="your folders" onRetry={() => {}} />
        <AllowedMark />
      </section>
      <section aria-label="Settings" className="flex flex-col gap-[12px]" style={{ marginTop: 16, maxWidth: 520 }}>
        <SettingsGroup title="This computer">
          <SettingsRow title="Terminal" hint="Vorn may run commands">
            <Switch on={false} onChange={() => {}} label="Terminal" />
          </SettingsRow>
          <SettingsRow title="Files" hint="Vorn may open and save files in these folders" failed="Couldn't change the folders. Try again." />
        </SettingsGroup>
        <SettingsToggleCard icon={<Settings size={20} />} title="Share internet" line="Vorn may use this connection"
          on onChange={() => {}} />
        <RemovableList items={folders} add="Add a folder" onAdd={() => {}}
          onRemove={(key) => setFolders(folders.filter((f) => f.key !== key))} />
      </section>
      <section aria-label="Frames" className="flex flex-wrap gap-[12px]" style={{ marginTop: 16 }}>
        <div style={{ width: 420, height: 300, position: "relative" }}>
          <AppPageFrame title="Apps" line="What Vorn may use" back={() => {}} right={<Chip label="Edit" />}>
            <Section title="Connected" hint="Vorn may act in these"><PlaceholderLines /></Section>
          </AppPageFrame>
        </div>
        <div style={{ width: 360, height: 300, position: "relative" }}>
          <VaultPageFrame title="Vault" line="Locked" hero back={() => {}} foot={<Button label="Unlock" />}>
            <p className="m-0">Sealed on this computer.</p>
          </VaultPageFrame>
        </div>
        <div style={{ width: 300 }}><UnreachablePanel onRetry={() => Promise.reject(new Error("offline"))} /></div>
        <div style={{ width: 300, height: 200, position: "relative", overflow: "hidden" }}><Decoration view="signup" /></div>
        <PlanPicture plan="free" width={104} />
      </section>
      <section aria-label="Pull to refresh" style={{ marginTop: 16, height: 240, position: "relative" }}
        data-testid="pull-area">
        <PullScroller refetch={[refetch]}>
          <div data-testid="pull-body" style={{ height: 400 }}><Chip label="Pull me" /></div>
        </PullScroller>
      </section>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<StrictMode><Gallery /></StrictMode>);
