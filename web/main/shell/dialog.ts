// The shell's file dialog: null when cancelled, else the picked paths.
import { shell } from "../../bridge";

export interface DialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export async function openDialog(options: DialogOptions): Promise<string[] | null> {
  const picked = await shell().invoke("plugin:dialog|open", { options });
  if (picked === null || picked === undefined) return null;
  if (typeof picked === "string") return [picked];
  if (Array.isArray(picked)) return picked.filter((p): p is string => typeof p === "string");
  return null;
}
