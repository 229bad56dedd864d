export * from "./shell";
export * from "./commands";
export * from "./events";
