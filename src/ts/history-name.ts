// A row's name on the page: cut where the core's name cleaning cuts, so what
// the field shows is what will be stored.
export const NAME_MAX = 80;

function brahmic(cp: number): boolean {
  return cp >= 0x0900 && cp <= 0x0dff;
}

export function isVirama(cp: number): boolean {
  return brahmic(cp) && (cp & 0x7f) === 0x4d;
}

const ATTACHING: ReadonlyArray<readonly [number, number]> = [
  [0x0300, 0x036f], [0x0483, 0x0489], [0x0591, 0x05bd], [0x0610, 0x061a], [0x064b, 0x065f],
  [0x0670, 0x0670], [0x06d6, 0x06dc], [0x06df, 0x06e4], [0x0e31, 0x0e31], [0x0e34, 0x0e3a],
  [0x0e47, 0x0e4e], [0x1ab0, 0x1aff], [0x1dc0, 0x1dff], [0x200c, 0x200d], [0x20d0, 0x20ff],
  [0x302a, 0x302f], [0x3099, 0x309a], [0xfe00, 0xfe0f], [0xfe20, 0xfe2f], [0x1f3fb, 0x1f3ff],
  [0xe0020, 0xe007f], [0xe0100, 0xe01ef],
];

// Whether a character attaches to the one before it, so a cut never lands before it.
export function attaches(cp: number): boolean {
  if (brahmic(cp)) {
    const p = cp & 0x7f;
    if ((p >= 0x00 && p <= 0x03) || (p >= 0x3a && p <= 0x4f) || (p >= 0x51 && p <= 0x57) || p === 0x62 || p === 0x63)
      return true;
  }
  return ATTACHING.some(([lo, hi]) => cp >= lo && cp <= hi);
}

// At most NAME_MAX scalar values; a longer name steps back from the cut while
// the cut would split a character from its mark, joiner or virama.
export function capName(value: string): string {
  const chars = Array.from(value);
  if (chars.length <= NAME_MAX) return value;
  const cp = (i: number) => chars[i].codePointAt(0)!;
  let cut = NAME_MAX;
  while (cut > 0 && (attaches(cp(cut)) || cp(cut - 1) === 0x200d || isVirama(cp(cut - 1)))) cut -= 1;
  return chars.slice(0, cut).join("");
}
