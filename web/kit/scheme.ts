// The colour scheme: a switch writes only custom properties, color-scheme and
// the root's data-scheme, so every colour repaints without a re-render.
import { useEffect } from "react";
import { channels, kFloatAlpha, kSchemes, kTokenNames, type Scheme } from "./tokens";

export function applyScheme(scheme: Scheme, root: HTMLElement = document.documentElement): void {
  const tokens = kSchemes[scheme];
  for (const name of kTokenNames) root.style.setProperty(`--${name}`, channels(tokens[name]));
  root.style.setProperty("--float-alpha", String(kFloatAlpha[scheme]));
  root.style.colorScheme = scheme;
  root.dataset.scheme = scheme;
}

export function currentScheme(root: HTMLElement = document.documentElement): Scheme {
  return root.dataset.scheme === "light" ? "light" : "dark";
}

/** With a scheme, applies it once; without, follows the system's preference ("dark" unless light is preferred). */
export function useColourScheme(forced?: Scheme): void {
  useEffect(() => {
    if (forced) {
      applyScheme(forced);
      return undefined;
    }
    const query = window.matchMedia("(prefers-color-scheme: light)");
    const follow = () => applyScheme(query.matches ? "light" : "dark");
    follow();
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, [forced]);
}
