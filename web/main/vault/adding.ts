// Adding this device by a code that the phone answers: the code's key pair,
// the page read every 2 seconds, the 15-minute life of a code, and saving
// the vault key under a new way of this device.
import {
  addingCode, addingLabel, newAddingPair, newWay, newWayId, openAdding, wipe, wipeAddingPair, type AddingPair, type NewWayRecord, type VaultPage,
} from "./crypto";
import type { VaultHolder } from "./holder";

export type AddingStep = "code" | "save" | "gone" | "unable" | "done";

export const kCodeLife = 15 * 60 * 1000;
export const kCodeReadEvery = 2000;

export interface AddingDeps {
  holder: VaultHolder;
  vault: string;
  /** Reads the vault page afresh. */
  read: () => Promise<VaultPage>;
  addWay: (way: NewWayRecord & { replaces?: string }) => Promise<unknown>;
  now: () => number;
  changed: () => void;
}

/** One run of the flow; `stop` zeroes whatever it still holds. */
export class AddingByCode {
  step: AddingStep = "code";
  code = "";
  again: unknown = undefined;
  failed: unknown = null;
  private pair: AddingPair | null = null;
  private wayId = "";
  private label = "";
  private madeAt = 0;
  private vaultKey: Uint8Array<ArrayBuffer> | null = null;
  private reading = false;
  private saving = false;

  constructor(private readonly deps: AddingDeps) {
    this.fresh();
  }

  /** A new code with a new key pair; the old pair is zeroed. */
  fresh(): void {
    this.drop();
    this.pair = newAddingPair();
    this.wayId = newWayId();
    this.label = addingLabel(this.deps.holder.label());
    this.madeAt = this.deps.now();
    this.code = addingCode(this.wayId, this.pair, this.label);
    this.again = undefined;
    this.failed = null;
    this.step = "code";
    this.deps.changed();
  }

  private expired(): boolean {
    return this.deps.now() - this.madeAt >= kCodeLife;
  }

  private gone(): void {
    this.drop();
    this.step = "gone";
    this.deps.changed();
  }

  /** One reading of the page while the code is shown. */
  async tick(): Promise<void> {
    if (this.step !== "code" || this.reading) return;
    if (this.expired()) return this.gone();
    this.reading = true;
    try {
      const page = await this.deps.read();
      if (this.step !== "code") return;
      if (this.expired()) return this.gone();
      const way = page.ways.find((w) => w.id === this.wayId);
      if (!way) return;
      const key = this.pair ? await openAdding(this.deps.vault, way, this.pair) : null;
      if (this.step !== "code") {
        wipe(key);
        return;
      }
      if (!key) return this.gone();
      this.vaultKey = key;
      this.step = "save";
      this.deps.changed();
    } catch {
      // A failed reading is tried again at the next one.
    } finally {
      this.reading = false;
    }
  }

  /** Saves the vault key under a new way of this device. */
  async save(page: VaultPage): Promise<void> {
    if (this.step !== "save" || this.saving || !this.vaultKey) return;
    this.saving = true;
    this.failed = null;
    this.deps.changed();
    const id = newWayId();
    let secret: Uint8Array<ArrayBuffer> | null = null;
    try {
      const made = await this.deps.holder.newSecret({ page, id, again: this.again });
      if ("again" in made) {
        this.again = made.again;
        return;
      }
      if ("problem" in made) {
        if (made.problem === "unable") {
          this.drop();
          this.step = "unable";
        }
        return;
      }
      secret = made.secret;
      const way = await newWay({ vault: this.deps.vault, vaultKey: this.vaultKey, id, kind: this.deps.holder.kind, label: this.label,
        secret, credential: made.credential });
      try {
        await this.deps.addWay({ ...way, replaces: this.wayId });
      } catch (error) {
        this.deps.holder.forgetWay(this.deps.vault, id);
        this.failed = error;
        return;
      }
      this.deps.holder.keepWay(this.deps.vault, id);
      this.drop();
      this.step = "done";
    } finally {
      wipe(secret);
      this.saving = false;
      this.deps.changed();
    }
  }

  get busy(): boolean {
    return this.saving;
  }

  /** Zeroes the key pair and any vault key held. */
  drop(): void {
    wipeAddingPair(this.pair);
    this.pair = null;
    wipe(this.vaultKey);
    this.vaultKey = null;
  }
}
