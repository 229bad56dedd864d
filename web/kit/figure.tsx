// Vorn's figure and the illustrations made of it.
import type { CSSProperties, ReactNode } from "react";
import { kBrand, kOutline, kPalette } from "./tokens";

export const kPoses = [
  "rest", "look", "point", "wave", "raise", "sleep", "type", "call", "ask", "read", "watch", "listen", "speak",
  "happy", "think", "lookup", "run", "celebrate", "shrug", "surprised", "coffee", "carry", "write", "still",
  "busy", "wink", "umbrella", "done", "idea", "calendar",
] as const;
export type Pose = (typeof kPoses)[number];

export const kBodies = ["orb", "bean", "cloud", "drop", "mochi", "ghost"] as const;
export type Body = (typeof kBodies)[number];

export type Gaze = number | { x: number; y: number };

interface BodyShape {
  path: string;
  face: number; // vertical offset of the eyes and mouth
  arms: number; // vertical offset of the hands
  hands: number; // horizontal spread of the hands from the centre
}

const kBodyShapes: Record<Body, BodyShape> = {
  orb: { path: "M60 18a42 42 0 1 1 0 84a42 42 0 1 1 0-84z", face: 0, arms: 0, hands: 44 },
  bean: { path: "M60 14c26 0 38 20 38 46s-12 44-38 44s-38-18-38-44s12-46 38-46z", face: 0, arms: 2, hands: 40 },
  cloud: { path: "M34 98c-14 0-22-10-22-22c0-10 6-17 14-20c0-18 14-32 34-32s34 14 34 32c8 3 14 10 14 20c0 12-8 22-22 22z",
    face: 6, arms: 8, hands: 46 },
  drop: { path: "M60 12c14 20 38 38 38 60c0 20-16 32-38 32s-38-12-38-32c0-22 24-40 38-60z", face: 10, arms: 10, hands: 40 },
  mochi: { path: "M20 80c0-30 16-52 40-52s40 22 40 52c0 14-12 22-40 22s-40-8-40-22z", face: 12, arms: 14, hands: 42 },
  ghost: { path: "M24 104v-46c0-24 16-42 36-42s36 18 36 42v46l-9-7l-9 7l-9-7l-9 7l-9-7l-9 7l-9-7z",
    face: 0, arms: 4, hands: 38 },
};

/** The body's fill: the colour lightened 60 % towards white; brand pink gives white. */
export function bodyFill(colour: string, pose: Pose): string {
  if (pose === "still") return "#c9c9ce";
  if (colour.toLowerCase() === kBrand) return "#ffffff";
  const n = Number.parseInt(colour.slice(1), 16);
  const mix = (c: number) => Math.round(c + (255 - c) * 0.6);
  const [r, g, b] = [mix((n >> 16) & 255), mix((n >> 8) & 255), mix(n & 255)];
  return `#${((1 << 24) | (r << 16) | (g << 8) | b).toString(16).slice(1)}`;
}

const kStroke = { stroke: kOutline, strokeWidth: 3.5, strokeLinecap: "round", strokeLinejoin: "round" } as const;
const kPropStroke = { stroke: kOutline, strokeWidth: 2.6, strokeLinecap: "round", strokeLinejoin: "round" } as const;

type HandPlace = [number, number];

function handsOf(pose: Pose, shape: BodyShape): [HandPlace, HandPlace] {
  const y = 70 + shape.arms;
  const l = 60 - shape.hands;
  const r = 60 + shape.hands;
  switch (pose) {
    case "wave": return [[l, y], [r + 4, y - 34]];
    case "raise": case "celebrate": case "done": return [[l - 4, y - 34], [r + 4, y - 34]];
    case "point": return [[l, y], [r + 10, y - 8]];
    case "shrug": return [[l - 6, y - 14], [r + 6, y - 14]];
    case "think": case "idea": return [[l, y], [66, y - 4]];
    case "call": case "listen": return [[l, y], [r - 4, y - 24]];
    case "type": case "write": case "read": case "carry": case "calendar": return [[44, y + 10], [76, y + 10]];
    case "watch": return [[46, y - 20], [74, y - 20]];
    case "coffee": case "umbrella": return [[l, y], [r - 2, y + 2]];
    case "run": return [[l - 4, y - 8], [r + 4, y + 8]];
    default: return [[l, y], [r, y]];
  }
}

function Prop({ pose }: { pose: Pose }): ReactNode {
  const p = { ...kPropStroke, fill: "#ffffff" };
  switch (pose) {
    case "type": return <path {...p} d="M30 88h60l-6 14H36z" />;
    case "ask": return <g><circle {...p} fill="#f7b73e" cx="98" cy="22" r="14" /><path {...kPropStroke} fill="none" d="M93 18a5 5 0 1 1 6 5v3M98 31v.5" /></g>;
    case "read": return <path {...p} d="M36 84h22v16H36zM62 84h22v16H62z" />;
    case "watch": return <g><circle {...p} cx="50" cy="44" r="7" /><circle {...p} cx="70" cy="44" r="7" /></g>;
    case "sleep": return <path {...kPropStroke} fill="none" d="M88 18h10l-10 10h10M102 6h7l-7 7h7" />;
    case "coffee": return <path {...p} d="M96 70h14v14a4 4 0 0 1-4 4h-6a4 4 0 0 1-4-4z" />;
    case "carry": return <path {...p} d="M38 78h44v24H38z" />;
    case "write": return <g><path {...p} d="M34 80h30v22H34z" /><path {...kPropStroke} d="M74 78l10 16" /></g>;
    case "busy": return <g><circle {...p} cx="22" cy="26" r="6" /><circle {...p} cx="98" cy="20" r="6" /><circle {...p} cx="60" cy="6" r="5" /></g>;
    case "umbrella": return <g><path {...p} d="M76 30a30 30 0 0 1 44 0z" /><path {...kPropStroke} d="M98 30v44" /></g>;
    case "done": return <g><path {...kPropStroke} d="M108 36V4" /><path {...p} fill={kBrand} d="M108 4h14l-4 6l4 6h-14z" /></g>;
    case "idea": return <g><circle {...p} fill="#f7b73e" cx="96" cy="18" r="10" /><path {...kPropStroke} d="M92 32h8" /></g>;
    case "calendar": return <g><path {...p} d="M40 78h40v26H40z" /><path {...kPropStroke} fill="none" d="M52 92l5 5l10-10" /></g>;
    case "celebrate": return <g fill="#f7b73e"><circle cx="18" cy="14" r="3" /><circle cx="102" cy="10" r="3" fill="#3fc1b0" /><circle cx="60" cy="4" r="3" fill="#8b6cf0" /></g>;
    case "speak": return <path stroke="currentColor" strokeWidth="2.6" fill="none" strokeLinecap="round" d="M100 50q6 10 0 20M108 44q10 16 0 32" />;
    default: return null;
  }
}

function Eyes({ pose, gx, gy, face }: { pose: Pose; gx: number; gy: number; face: number }) {
  const y = 52 + face + gy;
  if (pose === "sleep" || pose === "happy" || pose === "still") {
    return <path {...kStroke} strokeWidth={2.6} fill="none" d={`M${39 + gx} ${y}q5 4 10 0M${71 + gx} ${y}q5 4 10 0`} />;
  }
  if (pose === "wink") {
    return <g><ellipse cx={44 + gx} cy={y} rx="5.2" ry="7.8" fill={kOutline} />
      <path {...kStroke} strokeWidth={2.6} fill="none" d={`M${71 + gx} ${y}q5 4 10 0`} /></g>;
  }
  const ry = pose === "surprised" ? 9 : 7.8;
  return <g fill={kOutline}><ellipse cx={44 + gx} cy={y} rx="5.2" ry={ry} /><ellipse cx={76 + gx} cy={y} rx="5.2" ry={ry} /></g>;
}

function Mouth({ pose, face }: { pose: Pose; face: number }) {
  const y = 68 + face;
  if (pose === "surprised" || pose === "speak" || pose === "call") {
    return <ellipse cx="60" cy={y + 2} rx="4" ry="5" fill={kOutline} />;
  }
  if (pose === "sleep" || pose === "still" || pose === "think") {
    return <path {...kStroke} strokeWidth={2.6} d={`M55 ${y + 2}h10`} />;
  }
  const depth = pose === "happy" || pose === "celebrate" ? 8 : 5;
  return <path {...kStroke} strokeWidth={2.6} fill="none" d={`M53 ${y}q7 ${depth} 14 0`} />;
}

export interface FigureProps {
  pose?: Pose;
  colour?: string;
  size?: number;
  gaze?: Gaze;
  body?: Body;
  className?: string;
  style?: CSSProperties;
}

/** The figure's drawing, in its 120 by 120 box. */
export function FigureDrawing({ pose = "rest", colour = kBrand, gaze = 0, body = "bean" }: FigureProps) {
  const shape = kBodyShapes[body];
  const gx = typeof gaze === "number" ? gaze : gaze.x;
  const gy = typeof gaze === "number" ? 0 : gaze.y;
  const [left, right] = handsOf(pose, shape);
  const fill = bodyFill(colour, pose);
  return (
    <g data-pose={pose} data-body={body}>
      {body === "ghost" ? null : (
        <g {...kStroke} fill={fill}>
          <ellipse cx="46" cy="106" rx="9" ry="5" />
          <ellipse cx="74" cy="106" rx="9" ry="5" />
        </g>
      )}
      <path {...kStroke} fill={fill} d={shape.path} />
      <g {...kStroke} fill={fill}>
        <circle cx={left[0]} cy={left[1]} r="7" />
        <circle cx={right[0]} cy={right[1]} r="7" />
      </g>
      <Eyes pose={pose} gx={gx} gy={gy} face={shape.face} />
      <Mouth pose={pose} face={shape.face} />
      <Prop pose={pose} />
    </g>
  );
}

export function Figure({ size = 64, className, style, ...drawing }: FigureProps) {
  return (
    <svg viewBox="0 0 120 120" width={size} height={size} aria-hidden="true" className={className} style={style}
      overflow="visible">
      <FigureDrawing {...drawing} />
    </svg>
  );
}

const [yellow, teal, blue, green, purple, orange] = kPalette;

const kTasksRow: { colour: string; x: number; scale: number; pose: Pose; gaze: number }[] = [
  { colour: purple, x: 26, scale: 0.42, pose: "rest", gaze: 4 },
  { colour: teal, x: 74, scale: 0.56, pose: "wave", gaze: 4 },
  { colour: green, x: 122, scale: 0.38, pose: "rest", gaze: 4 },
  { colour: kBrand, x: 171, scale: 0.86, pose: "wave", gaze: 0 },
  { colour: orange, x: 220, scale: 0.36, pose: "rest", gaze: -4 },
  { colour: yellow, x: 264, scale: 0.5, pose: "raise", gaze: -4 },
  { colour: blue, x: 314, scale: 0.54, pose: "rest", gaze: -4 },
];

export function TasksIllustration() {
  return (
    <svg viewBox="0 0 342 176" role="img" aria-label="Vorn and its tasks, seven in a row" width="100%">
      {kTasksRow.map((f) => (
        <g key={f.x} transform={`translate(${f.x - 60 * f.scale} ${170 - 102 * f.scale}) scale(${f.scale})`}>
          <FigureDrawing colour={f.colour} pose={f.pose} gaze={f.gaze} />
        </g>
      ))}
    </svg>
  );
}

export function PlanPicture({ plan, width }: { plan?: string | null; width: number }) {
  if (plan === "pro" || plan === "giga") return <div style={{ width }}><TasksIllustration /></div>;
  if (!plan || plan === "free") return <Figure pose="sleep" size={width} />;
  return <Figure pose="wave" size={width} />;
}

type Edges = { left?: number; right?: number; top?: number; bottom?: number };
interface Placed { colour: string; size: number; edges: Edges; gaze: { x: number; y: number }; pose: Pose }

const kBlue: Placed = { colour: blue, size: 230, edges: { left: -78, bottom: -72 }, gaze: { x: 4, y: -4 }, pose: "rest" };
const kYellow: Placed = { colour: yellow, size: 84, edges: { right: -22, bottom: -24 }, gaze: { x: -5, y: -3 }, pose: "rest" };

const kDecorations: Record<"signin" | "signup" | "reset", Placed[]> = {
  signin: [kBlue, kYellow,
    { colour: kBrand, size: 132, edges: { top: 132, right: -50 }, gaze: { x: -5, y: 2 }, pose: "rest" }],
  signup: [kBlue, kYellow,
    { colour: green, size: 96, edges: { right: -44, bottom: 150 }, gaze: { x: -5, y: -1 }, pose: "rest" },
    { colour: kBrand, size: 132, edges: { top: 132, right: -50 }, gaze: { x: -5, y: 3 }, pose: "rest" }],
  reset: [kBlue,
    { colour: purple, size: 96, edges: { right: -20, bottom: -30 }, gaze: { x: -5, y: -2 }, pose: "look" },
    { colour: kBrand, size: 132, edges: { top: 132, right: -50 }, gaze: { x: -5, y: 2 }, pose: "look" }],
};

export function Decoration({ view, shy = false }: { view: "signin" | "signup" | "reset"; shy?: boolean }) {
  return (
    <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden">
      {kDecorations[view].map((f, i) => (
        <Figure key={i} colour={f.colour} size={f.size} gaze={f.gaze} pose={shy ? "sleep" : f.pose}
          style={{ position: "absolute", ...f.edges }} />
      ))}
    </div>
  );
}
