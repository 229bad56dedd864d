// An app's icon (its mark drawn as SVG paths, or its title's initial) and the
// service's QR codes, which are only ever shown as images of an SVG data
// address on a white tile, never inserted as markup.
import type { CSSProperties } from "react";
import { initialOf, safeTint, tintAt, type Mark } from "./model";

const kViewBox = /^-?\d+(\.\d+)?( -?\d+(\.\d+)?){3}$/;
const kMostPaths = 32;
const kMostPathText = 20_000;

/** A fill the mark may use: "#rgb", "#rrggbb", "none" or "currentColor"; anything else is left out. */
const safeFill = (fill: unknown) =>
  typeof fill === "string" && /^(#[0-9a-fA-F]{3}|#[0-9a-fA-F]{6}|none|currentColor)$/.test(fill) ? fill : undefined;

export function AppIcon({ mark, title, size = 40, tinted = true }: { mark?: Mark; title: string; size?: number; tinted?: boolean }) {
  const tint = safeTint(mark?.tint);
  const style: CSSProperties = { width: size, height: size, borderRadius: size * 0.28, flex: "none",
    display: "inline-flex", alignItems: "center", justifyContent: "center",
    background: tinted && tint ? tint : "rgb(var(--card))", color: "#ffffff" };
  const paths = Array.isArray(mark?.paths) ? mark.paths.slice(0, kMostPaths)
    .filter((p) => typeof p?.d === "string" && p.d.length <= kMostPathText) : [];
  const viewBox = typeof mark?.viewBox === "string" && kViewBox.test(mark.viewBox) ? mark.viewBox : undefined;
  return (
    <span aria-hidden="true" data-app-icon="" style={style}>
      {viewBox && paths.length > 0 ? (
        <svg viewBox={viewBox} width={size * 0.6} height={size * 0.6}>
          {paths.map((p, i) => <path key={i} d={p.d} fill={safeFill(p.fill) ?? "currentColor"} />)}
        </svg>
      ) : <span style={{ fontWeight: 600, fontSize: size * 0.45 }}>{initialOf(title)}</span>}
    </span>
  );
}

/** A tinted background at 12 %, or nothing for a tint that isn't "#rrggbb". */
export const tintedCard = (mark: Mark | undefined): CSSProperties => {
  const background = tintAt(mark?.tint, 0.12);
  return background ? { background } : {};
};

/** The SVG text as the source of an image: nothing in it can run or change the page. */
export const svgDataAddress = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

export function QrImage({ svg, size, label = "QR code to scan with your phone" }: { svg: string; size: number; label?: string }) {
  return (
    <span className="inline-flex self-start" style={{ background: "#ffffff", padding: 10, borderRadius: 12 }}>
      <img src={svgDataAddress(svg)} alt={label} width={size} height={size} style={{ width: size, height: size }} />
    </span>
  );
}
