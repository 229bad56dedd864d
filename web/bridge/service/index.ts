export * from "./headers";
export * from "./session_store";
export * from "./transport";
export * from "./links";
export * from "./client";
export * from "./procedures";
export type { ServiceRouter } from "./router_type";
