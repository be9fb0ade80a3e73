// The page side of the native bridge: calls into the core by command name and
// events from the core. The shell answers every call exactly once with the
// JSON text of {"ok": value} or {"err": value}; anything else means no answer
// came.
//
// "shell:" names: the shell's command table in platform/gtk; others: the core's dispatcher.

import type { AnswerOf, ArgsOf, CommandName } from './commands';

type Listener = (payload: unknown) => void;

interface NativeChannel {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, NativeChannel | undefined> };
    __tavrinEmit?: (event: string, payloadJson: string) => void;
  }
}

function channel(): NativeChannel | undefined {
  return window.webkit?.messageHandlers?.tavrin;
}

// The shell sends its answer envelope as JSON text.
function envelope(reply: unknown): unknown {
  if (typeof reply !== 'string') return reply;
  try {
    return JSON.parse(reply) as unknown;
  } catch {
    return undefined;
  }
}

// Sends one call and decodes its one reply.
async function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = channel();
  if (!native) throw new Error('native bridge unavailable');
  const reply = envelope(await native.postMessage({ cmd, args }));
  if (reply !== null && typeof reply === 'object') {
    if ('err' in reply) throw (reply as { err: unknown }).err;
    if ('ok' in reply) return (reply as { ok: T }).ok;
  }
  throw new Error(`no answer for ${cmd}`);
}

// The arguments may be left out where none is required.
type ArgList<K extends CommandName> =
  Record<string, never> extends ArgsOf<K> ? [args?: ArgsOf<K>] : [args: ArgsOf<K>];

// A call into the core or the shell, by a name of the command map; the answer
// is typed as that command answers.
export type Invoke = <K extends CommandName>(cmd: K, ...args: ArgList<K>) => Promise<AnswerOf<K>>;

export const invoke: Invoke = (cmd, ...args) => call(cmd, args[0]);

const listeners = new Map<string, Set<Listener>>();

// Calls `callback` with each payload of `event`; the result stops listening.
export function listen<T = unknown>(event: string, callback: (payload: T) => void): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const listener = callback as Listener;
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

function deliver(event: string, payloadJson: string): void {
  const set = listeners.get(event);
  if (!set || set.size === 0) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    console.warn(`event ${event}: payload is not JSON`);
    return;
  }
  // A copy: a listener may stop listening while it runs.
  for (const listener of [...set]) {
    try {
      listener(payload);
    } catch (error) {
      console.error(`event ${event}: listener failed`, error);
    }
  }
}

window.__tavrinEmit = deliver;

// The URL under which the shell serves a picture file of the data directory.
export function pictureUrl(path: string): string {
  return 'tavrin-file://localhost' + path.split('/').map(encodeURIComponent).join('/');
}
