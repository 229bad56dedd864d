// The service client: built once at start from a session transport. Calls
// go through the links (log, session recovery) into one batch per kind and
// turn, encoded with superjson, over the transport's `call`.
import { QueryClient } from "@tanstack/react-query";
import { httpBatchLink, type TRPCClient } from "@trpc/client";
import { createTRPCReact } from "@trpc/react-query";
import superjson from "superjson";
import { fixedHeaders } from "./headers";
import { abortLink, loggingLink, recoveryLink, type Warn } from "./links";
import type { ServiceRouter } from "./router_type";
import { createSessionStore, type SessionStore } from "./session_store";
import { carrierFetch, type RequestCarrier } from "./transport";

/** The fixed base the addresses are built on; only their path and query ever leave the page. */
export const kServiceBase = "https://service.vorn.invalid";

/** The React bindings every screen uses. */
export const service = createTRPCReact<ServiceRouter>();

export interface ClientOptions {
  carrier: RequestCarrier;
  inShell: boolean;
  now?: () => number;
  warn?: Warn;
}

export interface ServiceClient {
  client: TRPCClient<ServiceRouter>;
  /** The same client for the React bindings' provider: one link chain, one batch per turn. */
  reactClient: ReturnType<typeof service.createClient>;
  queries: QueryClient;
  session: SessionStore;
}

export function newQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 300_000,
        gcTime: 1_800_000,
        retry: 1,
        retryDelay: 1_000,
        refetchOnMount: "always",
        refetchOnWindowFocus: true,
        refetchOnReconnect: true,
        networkMode: "online",
      },
      mutations: { retry: false },
    },
  });
}

export function createServiceClient(options: ClientOptions): ServiceClient {
  const warn = options.warn ?? ((line, facts) => console.warn(line, facts));
  const session = createSessionStore(options.now, warn);
  const headers = fixedHeaders(options.inShell);
  const reactClient = service.createClient({
    links: [
      loggingLink(session, warn),
      recoveryLink(session),
      abortLink(),
      httpBatchLink({
        url: `${kServiceBase}/api/trpc`,
        transformer: superjson,
        headers: () => headers,
        fetch: carrierFetch(options.carrier),
      }),
    ],
  });
  return {
    client: reactClient,
    reactClient,
    queries: newQueryClient(),
    session,
  };
}
