// Reading the status for the tray: one read at a time, in order, so a late
// answer never overwrites a newer one; a read asked for while one is under
// way runs once that one is done (several such asks make one more read).
import type { AppStatus } from "../bridge/commands";

export interface Reading {
  status: AppStatus | null;
  failed: boolean;
}

export interface StatusReader {
  /** Asks for a read. */
  read(): void;
  /** Stops: no more reads start and no answer is reported any more. */
  stop(): void;
}

export function statusReader(fetch: () => Promise<AppStatus>, report: (reading: Reading) => void): StatusReader {
  let reading: Reading = { status: null, failed: false };
  let running = false;
  let again = false;
  let stopped = false;
  const run = () => {
    running = true;
    again = false;
    let answer: Promise<AppStatus>;
    try {
      answer = fetch();
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (status) => { reading = { status, failed: false }; },
      () => { reading = { status: reading.status, failed: true }; },
    ).finally(() => {
      running = false;
      if (stopped) return;
      report(reading);
      if (again) run();
    });
  };
  return {
    read: () => {
      if (stopped) return;
      if (running) again = true;
      else run();
    },
    stop: () => { stopped = true; },
  };
}

/** The line under "Vorn" that says whether Vorn can use this computer. */
export function statusLine(status: AppStatus): string {
  const noun = status.noun;
  const paired = Boolean(status.settings?.computer_id);
  if (status.paused) return `Paused: Vorn can't use this ${noun}`;
  if (paired && status.agent?.connected) return `Vorn can use this ${noun}`;
  if (paired) return "Connecting…";
  return `This ${noun} isn't Vorn's yet`;
}

/** Whether the agent is working on this computer now. */
export function working(status: AppStatus): boolean {
  return Boolean(status.doing) && !status.paused;
}
