// The names pages use to reach the core: commands as CMD_*, events as EV_*.
export const CMD_GET_BUILD_FEATURES = "get_build_features";

// How a page asks the core for something: a command name and its arguments,
// answered by a promise that rejects with the core's refusal.
export type Invoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;
