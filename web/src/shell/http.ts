// fetch through the shell's HTTP facility: requests leave from the native side, so they are not
// bound by the web view's origin rules, and bodies travel as raw bytes both ways.
import { type Body, invoke } from './bridge';

export type HeaderPairs = [string, string][];
export type HeadersInput = Record<string, string> | HeaderPairs | ShellHeaders;
/** A string, bytes, or bytes in parts (sent one after the other, never joined on this side). */
export type BodyInput = Uint8Array | ArrayBuffer | string | Uint8Array[];

export interface FetchOptions {
  method?: string;
  headers?: HeadersInput;
  body?: BodyInput;
  signal?: AbortSignal;
}

/** What `http:fetch-send` answers. */
interface SendAnswer {
  status: number;
  statusText: string;
  headers: HeaderPairs;
  url: string;
  rid: number;
}

/** Header fields with case-insensitive names, kept in lower case as fetch does. */
export class ShellHeaders {
  private readonly pairs: HeaderPairs;

  constructor(input: HeadersInput = {}) {
    const given =
      input instanceof ShellHeaders
        ? input.entries()
        : Array.isArray(input)
          ? input
          : Object.entries(input);
    this.pairs = given.map(([name, value]) => [name.toLowerCase(), value]);
  }

  /** All values of `name` joined with ", ", or null when there is none. */
  get(name: string): string | null {
    const wanted = name.toLowerCase();
    const values = this.pairs.filter(([key]) => key === wanted).map(([, value]) => value);
    return values.length ? values.join(', ') : null;
  }

  has(name: string): boolean {
    return this.get(name) !== null;
  }

  set(name: string, value: string): void {
    const key = name.toLowerCase();
    const kept = this.pairs.filter(([other]) => other !== key);
    this.pairs.splice(0, this.pairs.length, ...kept, [key, value]);
  }

  entries(): HeaderPairs {
    return this.pairs.map(([name, value]) => [name, value]);
  }

  forEach(callback: (value: string, name: string) => void): void {
    for (const [name, value] of this.pairs) callback(value, name);
  }
}

// A response whose body is never read would keep it on the native side until exit.
const unreadBodies = new FinalizationRegistry<number>((rid) => {
  invoke('http:fetch-cancel-body', { rid }).catch(() => undefined);
});

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('The operation was aborted.', 'AbortError');
}

export class ShellResponse {
  readonly status: number;
  readonly statusText: string;
  readonly ok: boolean;
  readonly headers: ShellHeaders;
  readonly url: string;
  private readonly rid: number;
  private readonly signal: AbortSignal | undefined;
  private used = false;

  constructor(answer: SendAnswer, signal?: AbortSignal) {
    this.status = answer.status;
    this.statusText = answer.statusText;
    this.ok = answer.status >= 200 && answer.status <= 299;
    this.headers = new ShellHeaders(answer.headers);
    this.url = answer.url;
    this.rid = answer.rid;
    this.signal = signal;
    unreadBodies.register(this, answer.rid, this);
  }

  get bodyUsed(): boolean {
    return this.used;
  }

  /** The whole body; like fetch's, it can be read once. */
  async bytes(): Promise<Uint8Array> {
    if (this.used) throw new TypeError('Body has already been consumed.');
    this.used = true;
    unreadBodies.unregister(this);
    if (this.signal?.aborted) {
      await invoke('http:fetch-cancel-body', { rid: this.rid });
      throw abortReason(this.signal);
    }
    return invoke<Uint8Array>('http:fetch-read-body', { rid: this.rid });
  }

  /** Lets the body go unread: the native side drops it at once instead of at collection. */
  async discard(): Promise<void> {
    if (this.used) return;
    this.used = true;
    unreadBodies.unregister(this);
    await invoke('http:fetch-cancel-body', { rid: this.rid });
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    const bytes = await this.bytes();
    if (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength) {
      return bytes.buffer as ArrayBuffer;
    }
    return bytes.slice().buffer;
  }

  async text(): Promise<string> {
    return new TextDecoder().decode(await this.bytes());
  }

  async json<T = unknown>(): Promise<T> {
    return JSON.parse(await this.text()) as T;
  }
}

function bodyBytes(body: BodyInput | undefined): Body | undefined {
  if (body === undefined) return undefined;
  if (typeof body === 'string') return new TextEncoder().encode(body);
  return body instanceof ArrayBuffer ? new Uint8Array(body) : body;
}

/**
 * Sends one request. Rejects with the facility's error text (a string) when no answer comes, or
 * with the signal's reason when aborted.
 */
export async function fetch(url: string, options: FetchOptions = {}): Promise<ShellResponse> {
  const { signal } = options;
  if (signal?.aborted) throw abortReason(signal);
  const headers = new ShellHeaders(options.headers);
  if (typeof options.body === 'string' && !headers.has('content-type')) {
    headers.set('content-type', 'text/plain;charset=UTF-8');
  }
  const rid = await invoke<number>(
    'http:fetch',
    { method: options.method ?? 'GET', url, headers: headers.entries() },
    bodyBytes(options.body),
  );
  const cancel = () => {
    invoke('http:fetch-cancel', { rid }).catch(() => undefined);
  };
  signal?.addEventListener('abort', cancel, { once: true });
  try {
    if (signal?.aborted) {
      // Aborted while the request was being created: the listener came too late.
      cancel();
      throw abortReason(signal);
    }
    const answer = await invoke<SendAnswer>('http:fetch-send', { rid });
    return new ShellResponse(answer, signal);
  } catch (error) {
    if (signal?.aborted) throw abortReason(signal);
    throw error;
  } finally {
    signal?.removeEventListener('abort', cancel);
  }
}
