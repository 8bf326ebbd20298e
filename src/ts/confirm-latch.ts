// Two presses to delete a row, with at most one armed row in a whole list.
// The token lets a stale timeout recognise itself and do nothing.
export type PressOutcome = "armed" | "confirmed";

export interface Press {
  outcome: PressOutcome;
  token: number;
}

export const CONFIRM_TIMEOUT_MS = 4000;

export class ConfirmLatch {
  private armed: string | null = null;
  private token = 0;

  press(key: string): Press {
    this.token += 1;
    if (this.armed !== null && key === this.armed) {
      this.armed = null;
      return { outcome: "confirmed", token: this.token };
    }
    this.armed = key;
    return { outcome: "armed", token: this.token };
  }

  disarm(): void {
    this.armed = null;
    this.token += 1;
  }

  disarmIfStill(token: number): boolean {
    if (token !== this.token) return false;
    this.disarm();
    return true;
  }

  armedKey(): string | null {
    return this.armed;
  }

  isArmed(key: string | null | undefined): boolean {
    return key !== null && key !== undefined && this.armed !== null && key === this.armed;
  }
}
