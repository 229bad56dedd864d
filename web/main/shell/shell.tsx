// The shell object: what the host offers the screens, inside the desktop
// shell or in an ordinary browser.
import { createContext, useContext, useEffect, useState, type ComponentType, type ReactNode } from "react";
import { Download } from "lucide-react";
import * as bridge from "../../bridge";
import { Button, ErrorLine, useAction } from "../../kit";
import { browserAttach, browserDrop, shellAttach, shellDrop, type UseAttach, type UseDrop } from "../attach/attach";
import { useComputerStatus, useComputerAccess, type ComputerAccess } from "../first-run/computer_status";
import { isMacUserAgent, macVaultHolder, type VaultHolder } from "../vault/holder";

export interface TitleBar {
  height: number;
  drag: boolean;
  inset: number;
}

export interface ShellObject {
  device: "Mac";
  titleBar: TitleBar;
  useAttach: UseAttach;
  useDrop: UseDrop;
  save: (url: string, name: string) => Promise<void>;
  fileSrc?: (address: string) => string;
  openSignIn: (url: string) => void;
  SidebarFoot?: ComponentType;
  useThisComputer?: () => string | null;
  useThisComputerAccess?: () => ComputerAccess;
  vault?: VaultHolder;
}

/** An https address without a query is served by the shell's held-files protocol; others stay as they are. */
export function shellFileSrc(address: string): string {
  if (!address.startsWith("https://") || address.includes("?")) return address;
  return bridge.fileAddress(address.slice("https://".length), "vornfile");
}

const kEveryFifteen = 15_000;

function useStatusEvery(ms: number): bridge.AppStatus | null {
  const [status, setStatus] = useState<bridge.AppStatus | null>(null);
  useEffect(() => {
    let live = true;
    const read = () => { bridge.status().then((s) => { if (live) setStatus(s); }, () => {}); };
    read();
    const timer = setInterval(read, ms);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [ms]);
  return status;
}

function SidebarFoot() {
  const status = useStatusEvery(kEveryFifteen);
  const relaunch = useAction(() => bridge.installUpdate(), "Couldn't relaunch to update. Try again.");
  if (!status?.update) return null;
  return (
    <div className="flex flex-col gap-[6px]">
      <Button tone="secondary" className="w-full" label="Relaunch to update" icon={<Download size={14} aria-hidden="true" />}
        busy={relaunch.busy} onClick={() => relaunch.start()} />
      <ErrorLine text={relaunch.failed} />
    </div>
  );
}

function useThisComputer(): string | null {
  return useStatusEvery(kEveryFifteen)?.settings.computer_id ?? null;
}

function useThisComputerAccess(): ComputerAccess {
  return useComputerAccess(useComputerStatus());
}

export function desktopShell(agent: string = navigator.userAgent): ShellObject {
  return {
    device: "Mac",
    titleBar: { height: 52, drag: true, inset: 84 },
    useAttach: shellAttach,
    useDrop: shellDrop,
    save: async (url, name) => { await bridge.saveDownload(url, name); },
    fileSrc: shellFileSrc,
    openSignIn: (url) => { window.open(url, "_blank"); },
    SidebarFoot,
    useThisComputer,
    useThisComputerAccess,
    vault: isMacUserAgent(agent) ? macVaultHolder() : undefined,
  };
}

export function browserShell(): ShellObject {
  return {
    device: "Mac",
    titleBar: { height: 52, drag: false, inset: 20 },
    useAttach: browserAttach,
    useDrop: browserDrop,
    save: async (url, name) => {
      const link = document.createElement("a");
      link.href = url;
      link.download = name;
      document.body.append(link);
      link.click();
      link.remove();
    },
    openSignIn: (url) => { window.open(url, "_blank"); },
  };
}

const ShellContext = createContext<ShellObject | null>(null);

export function ShellProvider({ value, children }: { value: ShellObject; children: ReactNode }) {
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useShell(): ShellObject {
  const value = useContext(ShellContext);
  if (!value) throw new Error("useShell() outside a ShellProvider");
  return value;
}

/** The shell's address converter, or the identity. */
export function useFileSrc(): (address: string) => string {
  return useShell().fileSrc ?? ((address) => address);
}

export function useIsThisComputer(): (id: string) => boolean {
  const mine = useShell().useThisComputer?.() ?? null;
  return (id) => id !== "" && mine !== null && id === mine;
}
