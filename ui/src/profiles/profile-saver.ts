// Debounced saving of profile edits: each change merges into the profile's
// pending patch and restarts its 500 ms timer; at most one save per profile
// is in flight; a failed patch goes back under newer changes and waits for
// the next edit, a retry or the close.
import type { Profile, ProfilePatch } from './profiles-api';

export const SAVE_DELAY_MS = 500;

export interface SaverHooks {
  update: (id: string, patch: ProfilePatch) => Promise<Profile>;
  saved: (profile: Profile, nothingPending: boolean) => void;
  failed: (error: unknown) => void;
  // A patch sent when the dialog went away failed.
  lostOnUnmount: (error: unknown) => void;
}

export class ProfileSaver {
  private readonly pending = new Map<string, ProfilePatch>();
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly inFlight = new Map<string, Promise<boolean>>();
  private disposed = false;

  constructor(
    private readonly hooks: SaverHooks,
    private readonly delayMs = SAVE_DELAY_MS,
  ) {}

  change(id: string, patch: ProfilePatch): void {
    this.pending.set(id, { ...this.pending.get(id), ...patch });
    this.schedule(id);
  }

  pendingOf(id: string): ProfilePatch | undefined {
    return this.pending.get(id);
  }

  hasPending(id?: string): boolean {
    return id === undefined ? this.pending.size > 0 : this.pending.has(id);
  }

  private schedule(id: string): void {
    clearTimeout(this.timers.get(id));
    this.timers.set(
      id,
      setTimeout(() => {
        this.timers.delete(id);
        void this.flush(id);
      }, this.delayMs),
    );
  }

  // Resolves false when a save failed.
  async flush(id: string): Promise<boolean> {
    clearTimeout(this.timers.get(id));
    this.timers.delete(id);
    const running = this.inFlight.get(id);
    if (running !== undefined) return running;
    const patch = this.pending.get(id);
    if (patch === undefined || Object.keys(patch).length === 0) {
      this.pending.delete(id);
      return true;
    }
    this.pending.delete(id);
    const save = this.send(id, patch);
    this.inFlight.set(id, save);
    try {
      return await save;
    } finally {
      this.inFlight.delete(id);
      if (!this.disposed && (await save) && this.pending.has(id)) this.schedule(id);
    }
  }

  private async send(id: string, patch: ProfilePatch): Promise<boolean> {
    try {
      const profile = await this.hooks.update(id, patch);
      if (!this.disposed) this.hooks.saved(profile, this.pending.size === 0);
      return true;
    } catch (error) {
      // Newer changes win over the failed ones.
      this.pending.set(id, { ...patch, ...this.pending.get(id) });
      if (!this.disposed) this.hooks.failed(error);
      return false;
    }
  }

  // Until nothing is in flight and nothing is pending; false at the first
  // failed save.
  async flushAll(): Promise<boolean> {
    for (;;) {
      const running = [...this.inFlight.values()];
      if (running.length > 0) await Promise.all(running);
      if (this.pending.size === 0 && this.inFlight.size === 0) return true;
      const results = await Promise.all([...this.pending.keys()].map((id) => this.flush(id)));
      if (results.includes(false)) return false;
    }
  }

  // The dialog went away: every pending patch goes out once more, unawaited.
  dispose(): void {
    this.disposed = true;
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    for (const [id, patch] of this.pending) {
      this.hooks.update(id, patch).catch((error: unknown) => this.hooks.lostOnUnmount(error));
    }
    this.pending.clear();
  }
}
