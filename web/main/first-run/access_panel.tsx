// The computer access panel: what this computer lets Vorn do, shared by the
// first run and the Devices screens.
import { useState } from "react";
import * as bridge from "../../bridge";
import { AllowedMark, Button, RemovableList, SettingsGroup, SettingsRow, Switch, useAction } from "../../kit";
import { openDialog } from "../shell/dialog";
import { amount, appName, carriedToday, folderName, folderPath } from "./access";
import { joinUnique, type ComputerStatus } from "./computer_status";

const kChangeFailed = "That change didn't go through. Try again.";
const kSettingsFailed = "Couldn't open System Settings. Try again.";

export function AccessPanel({ computer, quiet = false, now = () => new Date() }: {
  computer: ComputerStatus;
  quiet?: boolean;
  now?: () => Date;
}) {
  const { status, set } = computer;
  const [screenAsked, setScreenAsked] = useState(false);
  const share = useAction((on: boolean) => computer.setShareInternet(on), kChangeFailed);
  const allowScreen = useAction(async () => {
    await bridge.askScreen();
    await bridge.openSettings("screen");
    setScreenAsked(true);
  }, kSettingsFailed);
  const reopen = useAction(() => bridge.relaunch(), "Couldn't reopen Vorn. Quit it and open it again.");
  const allowInput = useAction(async () => {
    await bridge.askInput();
    await bridge.openSettings("input");
  }, kSettingsFailed);
  const [micError, setMicError] = useState<string | null>(null);
  const [micBusy, setMicBusy] = useState(false);
  const folders = useAction(async (next: string[] | "pick") => {
    const current = status?.settings.folders ?? [];
    let list: string[];
    if (next === "pick") {
      const picked = await openDialog({ directory: true, multiple: true, title: "Folders Vorn may use" });
      if (picked === null) return;
      list = joinUnique(current, picked);
    } else {
      list = next;
    }
    set(await bridge.setFolders(list));
  }, "Couldn't change the folders. Try again.");
  const apps = useAction(async (next: string[] | null | "pick") => {
    let list: string[] | null;
    if (next === "pick") {
      const mac = status?.noun === "Mac";
      const picked = await openDialog({ multiple: true, title: "Apps Vorn may use",
        ...(mac ? { defaultPath: "/Applications" } : {}), filters: [{ name: "Apps", extensions: [mac ? "app" : "exe"] }] });
      if (picked === null) return;
      list = joinUnique(status?.settings.apps ?? [], picked.map(appName));
    } else {
      list = next;
    }
    set(await bridge.setApps(list));
  }, "Couldn't change the apps. Try again.");
  const terminal = useAction(async (on: boolean) => { set(await bridge.setTerminal(on)); }, kChangeFailed);

  if (!status) return null;
  const noun = status.noun;
  const today = carriedToday(status.internet.carried, now());
  const installMic = () => {
    if (micBusy) return;
    setMicError(null);
    setMicBusy(true);
    bridge.installMic().then((next) => set(next), (error: unknown) => {
      setMicError(typeof error === "string" ? error : "Couldn't install Vorn's microphone. Try again.");
    }).finally(() => setMicBusy(false));
  };
  const folderList = status.settings.folders;
  const appList = status.settings.apps;
  return (
    <div className="flex flex-col gap-[18px]">
      <SettingsGroup title="Its internet" quiet={quiet}>
        <SettingsRow title={`Share this ${noun}'s internet`} failed={share.failed}
          hint={`Vorn's computer can go out through this ${noun}, so sites see your address. Nothing on your network is reachable.`}>
          <Switch label={`Share this ${noun}'s internet`} on={status.settings.share_internet} disabled={share.busy}
            onChange={(on) => share.start(on)} />
        </SettingsRow>
        {today > 0 ? <SettingsRow title="In use by Vorn's computer" hint={`${amount(today)} today`} /> : null}
      </SettingsGroup>
      {status.asks || status.mic !== null ? (
        <SettingsGroup title={noun === "Mac" ? "What macOS has to allow" : "What your computer has to allow"} quiet={quiet}>
          {status.asks ? (
            <>
              <SettingsRow title="See the screen" failed={allowScreen.failed ?? reopen.failed}
                hint={screenAsked && !status.permissions.screen
                  ? "Allowed it in System Settings? macOS turns it on when Vorn reopens"
                  : "Screen Recording, so Vorn can look at what it's doing"}>
                {status.permissions.screen ? <AllowedMark />
                  : screenAsked ? <Button size="sm" tone="secondary" label="Reopen Vorn" busy={reopen.busy} onClick={() => reopen.start()} />
                    : <Button size="sm" tone="secondary" label="Allow" busy={allowScreen.busy} onClick={() => allowScreen.start()} />}
              </SettingsRow>
              <SettingsRow title="Click and type" hint="Accessibility, so Vorn can use the mouse and keyboard" failed={allowInput.failed}>
                {status.permissions.input ? <AllowedMark />
                  : <Button size="sm" tone="secondary" label="Allow" busy={allowInput.busy} onClick={() => allowInput.start()} />}
              </SettingsRow>
            </>
          ) : null}
          {status.mic !== null ? (
            <SettingsRow title="Vorn's microphone" failed={micError}
              hint={status.mic ? "A microphone called Vorn, so your other apps hear Vorn speak"
                : `Adds a microphone called Vorn, so your other apps hear Vorn speak. Your ${noun} asks for its password`}>
              {status.mic ? <AllowedMark label="Installed" />
                : <Button size="sm" tone="secondary" label="Install" busy={micBusy} onClick={installMic} />}
            </SettingsRow>
          ) : null}
        </SettingsGroup>
      ) : null}
      <SettingsGroup title="What you choose" quiet={quiet}>
        <SettingsRow title="Files" failed={folders.failed}
          hint={folderList.length > 0 ? "Vorn may open and save files in these folders" : "No folders yet: Vorn can't open your files"} />
        <div className="pb-[12px] pr-[16px]">
          <RemovableList busy={folders.busy} add={folderList.length > 0 ? "Add a folder" : "Choose folders"}
            items={folderList.map((path) => ({ key: path, name: folderName(path), detail: folderPath(path) }))}
            onRemove={(key) => folders.start(folderList.filter((p) => p !== key))} onAdd={() => folders.start("pick")} />
        </div>
        <SettingsRow title="Only the apps you choose" failed={apps.failed}
          hint={appList === null ? "Off: Vorn may work in any of your apps"
            : appList.length > 0 ? "Vorn works only in these apps, never your whole screen" : "No apps yet: Vorn can't work in any"}>
          <Switch label="Only the apps you choose" on={appList !== null} disabled={apps.busy}
            onChange={(on) => apps.start(on ? [] : null)} />
        </SettingsRow>
        {appList !== null ? (
          <div className="pb-[12px] pr-[16px]">
            <RemovableList busy={apps.busy} add={appList.length > 0 ? "Add an app" : "Choose apps"}
              items={appList.map((name) => ({ key: name, name }))}
              onRemove={(key) => apps.start(appList.filter((a) => a !== key))} onAdd={() => apps.start("pick")} />
          </div>
        ) : null}
        <SettingsRow title="Run commands in Terminal" failed={terminal.failed}
          hint={status.settings.terminal ? "Vorn may run commands here, not only use the screen" : "Vorn works only through the screen"}>
          <Switch label="Run commands in Terminal" on={status.settings.terminal} disabled={terminal.busy}
            onChange={(on) => terminal.start(on)} />
        </SettingsRow>
      </SettingsGroup>
    </div>
  );
}
