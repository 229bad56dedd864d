export * from "./transport";
export * from "./auth";
export * from "./files_pass";
export * from "./provider";
export * from "./accounts_menu";
