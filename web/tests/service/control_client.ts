// The page tests' side of the stand-in's control object: each call goes to the
// control port the global set-up started, under the test file's own scenario.
import superjson from "superjson";
import type { BrowserContext, TestInfo } from "@playwright/test";
import type { Breakage, FailCode, LoggedRequest, StandInAccount, AuthAnswer } from "./service_stand_in";
import { kPagesHost } from "../harness/server";
import type { VaultPage } from "../../main/vault/crypto";

async function op<T>(name: string, ...args: unknown[]): Promise<T> {
  const port = process.env.WEB_SERVICE_CONTROL;
  if (!port) throw new Error("the stand-in service is not running (global set-up)");
  const answer = await fetch(`http://127.0.0.1:${port}/`, { method: "POST", body: superjson.stringify({ op: name, args }) });
  const body = (await answer.json()) as { result?: T; error?: string };
  if (!answer.ok) throw new Error(body.error ?? `control ${name} failed`);
  return body.result as T;
}

export interface ScenarioControl {
  name: string;
  answer(procedure: string, value: unknown): Promise<void>;
  vault(page: VaultPage): Promise<void>;
  fail(procedure: string, code: FailCode, message: string, times?: number, after?: number): Promise<void>;
  delay(procedure: string, ms: number): Promise<void>;
  /** The procedure's calls wait until `release`. */
  hold(procedure: string): Promise<void>;
  release(procedure: string): Promise<void>;
  breakAnswer(procedure: string, breakage: Breakage): Promise<void>;
  auth(route: string, answers: AuthAnswer[]): Promise<void>;
  accounts(accounts: StandInAccount[], signedIn?: number[], active?: number | null): Promise<void>;
  storage(status: number): Promise<void>;
  thread(messages: number | unknown[]): Promise<void>;
  cutNext(): Promise<void>;
  queue(queued: unknown[]): Promise<void>;
  running(turn: unknown): Promise<void>;
  sent(): Promise<unknown[]>;
  watchSend(data: string, binary?: boolean): Promise<number>;
  watchClose(): Promise<void>;
  watchRefuse(refuse: boolean): Promise<void>;
  watchHeard(): Promise<{ heard: string[]; opened: number; open: number }>;
  requests(): Promise<LoggedRequest[]>;
}

/** A scenario of the test file's own, named in a cookie of its browser context. */
export async function scenarioFor(context: BrowserContext, info: TestInfo): Promise<ScenarioControl> {
  const name = `spec-${info.testId}-${info.repeatEachIndex}-${info.retry}`;
  await context.addCookies([{ name: "scenario", value: name, domain: kPagesHost, path: "/" }]);
  await op("reset", name);
  return {
    name,
    answer: (procedure, value) => op("answer", name, procedure, value),
    vault: (page) => op("vault", name, page),
    fail: (procedure, code, message, times, after) => op("fail", name, procedure, code, message, times ?? null, after ?? null),
    delay: (procedure, ms) => op("delay", name, procedure, ms),
    hold: (procedure) => op("hold", name, procedure),
    release: (procedure) => op("release", name, procedure),
    breakAnswer: (procedure, breakage) => op("breakAnswer", name, procedure, breakage),
    auth: (route, answers) => op("auth", name, route, answers),
    accounts: (accounts, signedIn, active) => op("accounts", name, accounts, signedIn ?? [], active ?? null),
    storage: (status) => op("storage", name, status),
    thread: (messages) => op("thread", name, messages),
    cutNext: () => op("cutNext", name),
    queue: (queued) => op("queue", name, queued),
    running: (turn) => op("running", name, turn),
    sent: () => op("sent", name),
    watchSend: (data, binary) => op("watchSend", name, data, binary ?? false),
    watchClose: () => op("watchClose", name),
    watchRefuse: (refuse) => op("watchRefuse", name, refuse),
    watchHeard: () => op("watchHeard", name),
    requests: () => op("requestsOf", name),
  };
}
