// Design tokens. Every colour is held as three decimal channels ("r g b") in
// a custom property, so each use picks its own opacity: rgb(var(--card) / 0.5).

export type Scheme = "dark" | "light";

export const kTokenNames = [
  "shell", "background", "foreground", "card", "card-foreground", "popover", "popover-foreground",
  "raised", "primary", "primary-foreground", "primary-text", "ask-text", "secondary",
  "secondary-foreground", "muted", "muted-foreground", "accent", "accent-foreground", "destructive",
  "destructive-foreground", "border", "ring",
] as const;

export type TokenName = (typeof kTokenNames)[number];

export const kSchemes: Record<Scheme, Record<TokenName, string>> = {
  dark: {
    shell: "#000000", background: "#000000", foreground: "#ffffff", card: "#141414",
    "card-foreground": "#ffffff", popover: "#1c1c1e", "popover-foreground": "#ffffff", raised: "#2c2c2c",
    primary: "#be346d", "primary-foreground": "#ffffff", "primary-text": "#ec6a9d", "ask-text": "#f7b73e",
    secondary: "#2c2c2c", "secondary-foreground": "#ffffff", muted: "#1f1f1f", "muted-foreground": "#a8a8a8",
    accent: "#2c2c2c", "accent-foreground": "#ffffff", destructive: "#f46a60",
    "destructive-foreground": "#1a1215", border: "#ffffff", ring: "#be346d",
  },
  light: {
    shell: "#ffffff", background: "#ffffff", foreground: "#0a0a0a", card: "#f3f3f4",
    "card-foreground": "#0a0a0a", popover: "#f2f2f3", "popover-foreground": "#0a0a0a", raised: "#ffffff",
    primary: "#be346d", "primary-foreground": "#ffffff", "primary-text": "#b02d63", "ask-text": "#8f5300",
    secondary: "#e8e8ea", "secondary-foreground": "#0a0a0a", muted: "#e8e8ea", "muted-foreground": "#5b5b60",
    accent: "#e8e8ea", "accent-foreground": "#0a0a0a", destructive: "#c9372c",
    "destructive-foreground": "#ffffff", border: "#0a0a0a", ring: "#be346d",
  },
};

/** The opacity of the floating shadow's black in each scheme. */
export const kFloatAlpha: Record<Scheme, number> = { dark: 0.75, light: 0.08 };

export const kBrand = "#be346d";
export const kAskDot = "#f7b73e";
export const kOutline = "#1b0710";

/** "#be346d" → "190 52 109". */
export function channels(hex: string): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255}`;
}

/** The figure palette, in order. */
export const kPalette = ["#f2c14e", "#3fc1b0", "#5b8ff0", "#7cc46a", "#8b6cf0", "#f08a3c"] as const;
export const kPaletteNames = ["yellow", "teal", "blue", "green", "purple", "orange"] as const;

/** The palette entry of an identifier: a 31-multiplier hash over its UTF-16 units, signed 32-bit. */
export function identifierColour(id: string): string {
  let h = 0;
  for (let i = 0; i < id.length; i++) h = (Math.imul(h, 31) + id.charCodeAt(i)) | 0;
  return kPalette[Math.abs(h) % 6]!;
}
