// One wrapper per backend command. Each sends its command's name and an
// argument object whose keys are exactly the command's argument names.
import { inShell, shell, type Args } from "./shell";

/** The status record; the pages read only these fields. */
export interface AppStatus {
  noun: string;
  asks: boolean;
  shop: string | null;
  permissions: { screen: boolean; input: boolean };
  agent: { running: boolean; connected: boolean };
  paused: boolean;
  settings: {
    shop: string | null;
    computer_id?: string | null;
    folders: string[];
    terminal: boolean;
    apps: string[] | null;
    paused: boolean;
    share_internet: boolean;
  };
  doing: string | null;
  update: string | null;
  mic: boolean | null;
  internet: { carried: [number, number][] };
}

export interface Account {
  key: string;
  userId: string;
  name: string;
  email: string;
  image: string | null;
  active: boolean;
}

export interface FileFact {
  path: string;
  name: string;
  mediaType: string;
  bytes: number;
  thumb: string | null;
}

export interface UploadSend {
  path: string;
  url: string;
  headers: Record<string, string>;
}

export interface ApiCall {
  method: string;
  path: string;
  headers: Record<string, string>;
  body?: string;
}

export interface ApiAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
}

export interface Frame {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A vault export the person picked or an exchange handed over. */
export interface VaultExport {
  text: string;
  name: string;
}

/** Calls `command`; outside the shell it rejects without calling anything. */
export function call<T>(command: string, args?: Args): Promise<T> {
  if (!inShell) return Promise.reject(new Error("not inside the desktop shell"));
  return (args === undefined ? shell().invoke(command) : shell().invoke(command, args)) as Promise<T>;
}

export const fileFacts = (paths: string[]) => call<FileFact[]>("file_facts", { paths });
export const uploadFile = (send: UploadSend) => call<number>("upload_file", { send });
export const saveDownload = (url: string, name: string) => call<null>("save_download", { url, name });
export const session = () => call<string | null>("session");
export const api = (request: ApiCall) => call<ApiAnswer>("api", { call: request });
export const signOut = () => call<null>("sign_out");
export const accounts = () => call<Account[]>("accounts");
export const switchAccount = (key: string) => call<null>("switch_account", { key });
export const pushOpened = () => call<unknown>("push_opened");
export const onScreen = (vorn: string | null, task: string | null, looking: boolean) =>
  call<null>("on_screen", { vorn, task, looking });
export const askSettled = (id: string) => call<null>("ask_settled", { id });
export const pushedAskVorns = () => call<(string | null)[]>("pushed_ask_vorns");
export const alertsLive = (live: string[]) => call<null>("alerts_live", { live });
export const signInBrowser = (provider: "apple" | "google") => call<null>("sign_in_browser", { provider });
export const signUpState = () => call<string>("sign_up_state");
export const openLink = (url: string) => call<null>("open_link", { url });
export const status = () => call<AppStatus>("status");
export const register = () => call<AppStatus>("register");
export const openSettings = (pane: "screen" | "input") => call<null>("open_settings", { pane });
export const askScreen = () => call<null>("ask_screen");
export const askInput = () => call<null>("ask_input");
export const setFolders = (folders: string[]) => call<AppStatus>("set_folders", { folders });
export const setTerminal = (on: boolean) => call<AppStatus>("set_terminal", { on });
export const setShareInternet = (on: boolean) => call<AppStatus>("set_share_internet", { on });
export const setApps = (apps: string[] | null) => call<AppStatus>("set_apps", { apps });
export const pause = () => call<unknown>("pause");
export const cardStop = (at: Frame) => call<unknown>("card_stop", { at });
export const resume = () => call<unknown>("resume");
export const showSettings = () => call<null>("show_settings");
export const installUpdate = () => call<unknown>("install_update");
export const checkUpdate = () => call<string | null>("check_update");
export const installMic = () => call<AppStatus>("install_mic");
export const quit = () => call<null>("quit");
export const relaunch = () => call<null>("relaunch");
export const vaultSecretNew = (way: string) => call<null>("vault_secret_new", { way });
export const vaultSecret = (way: string, reason: string) => call<string>("vault_secret", { way, reason });
export const vaultSecretForget = (way: string) => call<null>("vault_secret_forget", { way });
export const vaultExportPick = () => call<VaultExport | null>("vault_export_pick");
export const vaultExportRemove = () => call<unknown>("vault_export_remove");
export const vaultExchangeWaiting = () => call<boolean>("vault_exchange_waiting");
export const vaultExchangeTake = () => call<unknown>("vault_exchange_take");
/** The overlays call this one directly; it has no wrapper name of its own. */
export const overlayDrawn = () => call<boolean>("overlay_drawn");

/** How a failed new vault secret reads: the person cancelled, or it could not be made. */
export type SecretProblem = "cancelled" | "unable";

/** Reads a rejection of `vaultSecretNew`: only {problem: "cancelled"} is a cancel. */
export function secretProblem(rejection: unknown): SecretProblem {
  if (rejection !== null && typeof rejection === "object" &&
      (rejection as { problem?: unknown }).problem === "cancelled") {
    return "cancelled";
  }
  return "unable";
}
