// The links every call passes before it is batched: the failure log, then
// the session recovery that signs the person out when the service keeps
// refusing a session it should know.
import { TRPCClientError, type TRPCLink } from "@trpc/client";
import { observable } from "@trpc/server/observable";
import type { ServiceRouter } from "./router_type";
import type { SessionStore } from "./session_store";

export type Warn = (line: string, facts: unknown) => void;

interface ErrorFacts {
  code: string | null;
  httpStatus: number | null;
}

export function errorFacts(error: unknown): ErrorFacts {
  if (error instanceof TRPCClientError) {
    const data = (error as TRPCClientError<ServiceRouter>).data as { code?: unknown; httpStatus?: unknown } | undefined;
    return {
      code: typeof data?.code === "string" ? data.code : null,
      httpStatus: typeof data?.httpStatus === "number" ? data.httpStatus : null,
    };
  }
  return { code: null, httpStatus: null };
}

export function loggingLink(store: SessionStore, warn: Warn): TRPCLink<ServiceRouter> {
  return () => ({ op, next }) => observable((observer) => next(op).subscribe({
    next: (value) => observer.next(value),
    error: (error) => {
      const { code, httpStatus } = errorFacts(error);
      if (!(code === "UNAUTHORIZED" && store.get() === null)) {
        warn("api.request_failed", { path: op.path, type: op.type, code, httpStatus });
      }
      observer.error(error);
    },
    complete: () => observer.complete(),
  }));
}

export function recoveryLink(store: SessionStore): TRPCLink<ServiceRouter> {
  return () => ({ op, next }) => observable((observer) => {
    const markAtStart = store.get();
    return next(op).subscribe({
      next: (value) => {
        store.succeeded();
        observer.next(value);
      },
      error: (error) => {
        if (errorFacts(error).code === "UNAUTHORIZED") store.refused(markAtStart, op.path);
        observer.error(error);
      },
      complete: () => observer.complete(),
    });
  });
}

/**
 * An aborted call fails with "Aborted" at once. Calls join their batch at the
 * end of the current microtasks, so one aborted in the turn it was made in is
 * never sent; one aborted later is dropped when its answer comes.
 */
export function abortLink(): TRPCLink<ServiceRouter> {
  return () => ({ op, next }) => observable((observer) => {
    let inner: { unsubscribe(): void } | null = null;
    let done = false;
    const abort = () => {
      if (done) return;
      done = true;
      inner?.unsubscribe();
      observer.error(TRPCClientError.from(new Error("Aborted")));
    };
    if (op.signal?.aborted) {
      abort();
      return () => {};
    }
    op.signal?.addEventListener("abort", abort, { once: true });
    queueMicrotask(() => {
      if (done) return;
      inner = next(op).subscribe({
        next: (value) => { if (!done) observer.next(value); },
        error: (error) => {
          if (done) return;
          done = true;
          observer.error(error);
        },
        complete: () => {
          if (done) return;
          done = true;
          observer.complete();
        },
      });
    });
    return () => {
      done = true;
      op.signal?.removeEventListener("abort", abort);
      inner?.unsubscribe();
    };
  });
}
