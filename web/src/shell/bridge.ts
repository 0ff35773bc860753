// The page side of the command bridge: typed access to what the shell injects as `__SHELL__`.

export type Bytes = Uint8Array;
export type InvokeArgs = Record<string, unknown>;
/** Bytes for a command, or its parts, which travel one after the other as if joined. */
export type Body = Uint8Array | ArrayBuffer | (Uint8Array | ArrayBuffer)[];

/** What the shell injects into every page of the program. */
export interface ShellBridge {
  invoke(cmd: string, args?: InvokeArgs, body?: Body): Promise<unknown>;
  registerChannel(onMessage: (message: unknown) => void): { id: number; arg: string };
  unregisterChannel(id: number): void;
}

declare global {
  interface Window {
    __SHELL__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const shell = window.__SHELL__;
  if (!shell) throw new Error('The native shell is not available');
  return shell;
}

/**
 * Calls a native command. Rejects with the native error text (a string).
 * Pass bytes as `body` (or as the only argument) to send them without any conversion.
 */
export function invoke<T = unknown>(
  cmd: string,
  args?: InvokeArgs | Uint8Array | ArrayBuffer,
  body?: Body,
): Promise<T> {
  if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
    return bridge().invoke(cmd, {}, args) as Promise<T>;
  }
  return bridge().invoke(cmd, args ?? {}, body) as Promise<T>;
}

/** A stream of messages from the native side; pass it as a command argument. */
export class Channel<T = unknown> {
  readonly id: number;
  private readonly arg: string;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    const registered = bridge().registerChannel((message) => this.onmessage(message as T));
    this.id = registered.id;
    this.arg = registered.arg;
  }

  close(): void {
    bridge().unregisterChannel(this.id);
  }

  toJSON(): string {
    return this.arg;
  }
}

/** A native object named by a numeric handle; closing it releases the native side. */
export class Resource {
  readonly rid: number;
  private closed = false;

  constructor(rid: number) {
    this.rid = rid;
  }

  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    await invoke('resources:close', { rid: this.rid });
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<void>;

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export async function listen<T>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
  options: { target?: string } = {},
): Promise<UnlistenFn> {
  const channel = new Channel<ShellEvent<T>>(handler);
  let eventId: number;
  try {
    eventId = await invoke<number>('event:listen', {
      event,
      target: options.target,
      handler: channel,
    });
  } catch (error) {
    channel.close();
    throw error;
  }
  return async () => {
    channel.close();
    await invoke('event:unlisten', { event, eventId });
  };
}
