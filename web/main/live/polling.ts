// The running-turn poll while the stream is not live.

export const kPollRunningMs = 1_500;
export const kPollWaitingMs = 3_000;

/** How long until the next `vorn.running` poll, or null for none. */
export function pollEvery(options: { live: boolean; turnReported: boolean; newestIsPerson: boolean; taskScope: boolean }): number | null {
  if (options.live) return null;
  if (options.turnReported) return kPollRunningMs;
  if (options.newestIsPerson || options.taskScope) return kPollWaitingMs;
  return null;
}

/** A poll answer fetched before the stream went down says nothing new. */
export function freshSnapshot(fetchedAt: number, streamDownAt: number | null): boolean {
  return streamDownAt === null || fetchedAt >= streamDownAt;
}
