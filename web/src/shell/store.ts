// The settings store: JSON files in the application data folder, named by a bare file name.
// Every handle of one file shares one object; changes are saved by the shell shortly after they
// are made, at once by `save`, and once more when the program exits.

import { invoke, Resource } from './bridge';

export interface StoreOptions {
  /** What `reset` goes back to, and what a missing key reads as; taken at the file's first load. */
  defaults?: Record<string, unknown>;
}

interface StoredValue {
  exists: boolean;
  value: unknown;
}

export class Store extends Resource {
  /** Opens `name` (for example "settings.json"); every load of one file shares its content. */
  static async load(name: string, options: StoreOptions = {}): Promise<Store> {
    const rid = await invoke<number>('store:load', { path: name, defaults: options.defaults });
    return new Store(rid);
  }

  /** The value stored under `key` (null included), or undefined when the key is absent. */
  async get<T>(key: string): Promise<T | undefined> {
    const stored = await invoke<StoredValue>('store:get', { rid: this.rid, key });
    return stored.exists ? (stored.value as T) : undefined;
  }

  /** Keeps `value` in memory at once; undefined is stored as null. */
  async set(key: string, value: unknown): Promise<void> {
    await invoke('store:set', { rid: this.rid, key, value: value ?? null });
  }

  has(key: string): Promise<boolean> {
    return invoke<boolean>('store:has', { rid: this.rid, key });
  }

  /** Answers whether the key was there. */
  delete(key: string): Promise<boolean> {
    return invoke<boolean>('store:delete', { rid: this.rid, key });
  }

  async clear(): Promise<void> {
    await invoke('store:clear', { rid: this.rid });
  }

  /** Back to the defaults given at load (or empty). */
  async reset(): Promise<void> {
    await invoke('store:reset', { rid: this.rid });
  }

  keys(): Promise<string[]> {
    return invoke<string[]>('store:keys', { rid: this.rid });
  }

  values<T = unknown>(): Promise<T[]> {
    return invoke<T[]>('store:values', { rid: this.rid });
  }

  entries<T = unknown>(): Promise<[string, T][]> {
    return invoke<[string, T][]>('store:entries', { rid: this.rid });
  }

  length(): Promise<number> {
    return invoke<number>('store:length', { rid: this.rid });
  }

  /** Replaces the content with the file's as it is now. */
  async reload(): Promise<void> {
    await invoke('store:reload', { rid: this.rid });
  }

  /** Resolves once the file is written. */
  async save(): Promise<void> {
    await invoke('store:save', { rid: this.rid });
  }
}

/** A new handle of a store already loaded in this run, or null. */
export async function getStore(name: string): Promise<Store | null> {
  const rid = await invoke<number | null>('store:get-store', { path: name });
  return rid === null ? null : new Store(rid);
}
