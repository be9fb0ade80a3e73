import type { Invoke } from "../../ui/src/bridge";

export type Answer = (args: Record<string, unknown>) => unknown;

// An `invoke` that answers from `answers` (null for any other command) and
// records every call in order.
export function fakeCommands(answers: Record<string, Answer> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = (async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    return answer ? answer(args) : null;
  }) as Invoke;
  // The arguments of each call of `cmd`.
  const of = (cmd: string) =>
    calls.filter(([c]) => c === cmd).map(([, a]) => a);
  return { invoke, calls, of };
}
