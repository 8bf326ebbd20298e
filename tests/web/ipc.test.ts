import { describe, expect, it } from "vitest";

import commandTable from "../../core/data/commands.json";
import * as failureNames from "../../src/ts/failure-names";
import * as ipc from "../../src/ts/ipc";

interface Row {
  name: string;
  window?: string;
  constant?: string;
}

const table = commandTable as { commands: Row[]; events: Row[] };

function constants(module: Record<string, unknown>, prefix: string): Record<string, unknown> {
  return Object.fromEntries(Object.entries(module).filter(([key]) => key.startsWith(prefix)));
}

function commandConstants(rows: Row[]): Record<string, string> {
  return Object.fromEntries(rows.map((row) => [`CMD_${row.name.toUpperCase()}`, row.name]));
}

function eventConstants(rows: Row[]): Record<string, string> {
  return Object.fromEntries(
    rows.map((row) => {
      const suffix = row.name.replace("zidivar://", "");
      return [row.constant ?? `EV_${suffix.toUpperCase().replaceAll("-", "_")}`, row.name];
    }),
  );
}

const pages = (rows: Row[]) => rows.filter((row) => row.window === undefined);
const recovery = (rows: Row[]) => rows.filter((row) => row.window === "failure");

describe("ipc names", () => {
  it.each([
    ["the pages' commands", () => constants(ipc, "CMD_"), () => commandConstants(pages(table.commands))],
    ["the pages' events", () => constants(ipc, "EV_"), () => eventConstants(pages(table.events))],
    ["the recovery window's commands", () => constants(failureNames, "CMD_"), () => commandConstants(recovery(table.commands))],
    ["the recovery window's events", () => constants(failureNames, "EV_"), () => eventConstants(recovery(table.events))],
  ])("%s are exactly the command table's", (_what, exported, expected) => {
    expect(exported()).toEqual(expected());
  });

  it("names only the live-caption download event outside the rule", () => {
    const exceptions = table.events.filter((row) => row.constant !== undefined);
    expect(exceptions).toEqual([{ name: "zidivar://preview-model-download", constant: "EV_PREVIEW_DOWNLOAD" }]);
    expect(ipc.EV_PREVIEW_DOWNLOAD).toBe("zidivar://preview-model-download");
  });
});
