// Home's words and the welcome tour come in together: a fresh profile never
// sees a page that looks finished and is then covered by the tour. The tour
// hands over its decision when the main window's script starts; Home waits
// for it along with its own reads.
let deciding: Promise<unknown> = Promise.resolve();

export function tourDeciding(decision: Promise<unknown>): void {
  deciding = decision;
}

export function tourDecided(): Promise<unknown> {
  return deciding;
}
