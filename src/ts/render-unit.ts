// One drawn unit of a list: one row, or a run of rows of one dictation.
export interface RenderUnit {
  start: number;
  end: number; // inclusive
  grouped: boolean;
}
