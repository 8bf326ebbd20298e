// The names pages use to reach the core: commands as CMD_*, events as EV_*.
// They are generated from the core's command table, so a page can only name
// a command or an event that the core knows.
export * from "./ipc-names.js";

// How a page asks the core for something: a command name and its arguments,
// answered by a promise that rejects with the core's refusal.
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
