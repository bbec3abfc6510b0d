// The edge of an account session that the home shell and the account views
// share: a sign-out. The account generation goes up at each one, so an
// answer started for an earlier account can be told apart and dropped, and
// the per-session caches registered here are emptied. It imports none of the
// views that use it, so any of them can.
export type SessionReset = () => unknown;

let generation = 0;
const sessionResets = new Set<SessionReset>();

export function accountGeneration(): number {
  return generation;
}

export function advanceAccountGeneration(): void {
  generation += 1;
}

// Returns the function that takes the reset off again.
export function registerSessionCacheReset(reset: SessionReset): () => void {
  sessionResets.add(reset);
  return () => sessionResets.delete(reset);
}

// What a sign-out runs: a new generation first, so that the resets and
// anything they start see it, then the resets registered at this moment.
export function endAccountSession(): SessionReset[] {
  advanceAccountGeneration();
  return [...sessionResets];
}
