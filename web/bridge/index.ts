export * from "./shell";
export * from "./commands";
export * from "./events";
export * from "./hook";
