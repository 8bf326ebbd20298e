// Memory figures of the model card in words.

export function memoryWords(mb: unknown): string {
  if (typeof mb !== "number" || !Number.isFinite(mb) || mb <= 0) return "";
  return mb >= 1024 ? `about ${(mb / 1024).toFixed(1)} GB` : `about ${Math.round(mb)} MB`;
}

export function gbWords(mb: number): string {
  const gb = Math.round((mb / 1024) * 10) / 10;
  return `${Number.isInteger(gb) ? gb.toFixed(0) : gb.toFixed(1)} GB`;
}

// Only a tight machine with both figures known, and only when they read differently.
export function machineWarning(verdict: unknown, recommendedMb: unknown, installedMb: unknown): string | null {
  if (verdict !== "tight") return null;
  if (typeof recommendedMb !== "number" || typeof installedMb !== "number") return null;
  if (!Number.isFinite(recommendedMb) || !Number.isFinite(installedMb)) return null;
  const wanted = gbWords(recommendedMb);
  const has = gbWords(installedMb);
  if (wanted === has) return null;
  return `Made for computers with ${wanted} of memory. This one has ${has}, so the model may run out of memory or fail to load. Closing other apps first helps.`;
}
