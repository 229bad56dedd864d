// The outside pieces the acceptance suite drives the program with, resolved
// from this folder's locked Node packages: the MCP SDK's client, its stdio
// transport and result schemas, and ajv for the published output schemas.
export { Client } from "@modelcontextprotocol/sdk/client/index.js";
export { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
export { CallToolResultSchema, ListToolsResultSchema } from "@modelcontextprotocol/sdk/types.js";
export { default as Ajv2020 } from "ajv/dist/2020.js";
// The CloudEvents SDK's reader of structured-mode events.
export { HTTP as CloudEventsHTTP } from "cloudevents";
