import type { IncomingMessage, ServerResponse } from "node:http";

export interface KeptRequest {
  method: string;
  url: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  connection: number;
}

export interface Hub {
  requests: KeptRequest[];
  port: number;
  handler(request: IncomingMessage, response: ServerResponse): void;
  release(): void;
  close(): Promise<void>;
}

export declare function startHub(options: {
  computers: Record<string, string>;
  grant?: string;
  register?: unknown[];
  inUse?: unknown[];
  unpaired?: string[];
  scripts?: Record<string, Record<string, unknown[]>>;
  tls?: { cert: string; key: string } | null;
  onRequest?: (kept: KeptRequest) => void;
}): Promise<Hub>;

export interface StorageFolder {
  path: string;
  policy: string;
  signature: string;
  keyPairId: string;
}

export interface KeptStorageRequest {
  method: string;
  url: string;
  headers: [string, string][];
}

export declare function startStorage(options: {
  root: string;
  tls: { cert: string; key: string };
  folders?: StorageFolder[];
  cutMidBody?: string[];
  onRequest?: (kept: { storage: KeptStorageRequest }) => void;
}): Promise<{ port: number; close(): Promise<void> }>;
