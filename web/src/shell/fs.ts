// The shell's file facility: folders, whole files, write handles, status and folder watching.
// Paths must be absolute and lie inside the folders the permission set allows; any other path is
// refused with "forbidden path: {path}". A link at the end of a path is never followed when a
// file is opened, read or written; listing, removing and lstat act on the link itself.
import { Channel, invoke, Resource } from './bridge';

export interface MkdirOptions {
  /** Create missing parent folders too, and accept a folder that already exists. */
  recursive?: boolean;
}

export interface OpenOptions {
  /** Assumed when neither `write` nor `append` is given. */
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  /** Create the file, failing when something already exists at the path. */
  createNew?: boolean;
  /** Permission bits of a created file, less the umask (default 0o666). */
  mode?: number;
}

export interface WriteFileOptions {
  append?: boolean;
  /** Default true. */
  create?: boolean;
  createNew?: boolean;
  mode?: number;
}

export interface RemoveOptions {
  /** Remove a folder together with everything in it (links inside are removed, not followed). */
  recursive?: boolean;
}

/** One entry of a folder; a link reports `isSymlink` only, whatever it points to. */
export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

/** Status of a path or handle; times are milliseconds since the epoch. */
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
  atime: number | null;
  birthtime: number | null;
  readonly: boolean;
  mode: number;
  dev: number;
  ino: number;
  nlink: number;
  uid: number;
  gid: number;
  rdev: number;
  blksize: number;
  blocks: number;
}

export type WatchEventKind = 'create' | 'modify' | 'remove' | 'rename' | 'any';

/**
 * One message of a folder watch: `paths` are the full paths of the items concerned (two for a
 * rename within the folder: old, then new). Changes of the same paths are collected and
 * delivered once no further change of them came within the delay; `type` is the kind of the
 * last of them.
 */
export interface WatchEvent {
  type: WatchEventKind;
  paths: string[];
}

export interface WatchOptions {
  /** Default 500. */
  delayMs?: number;
  /** Watches are never recursive; true is refused. */
  recursive?: boolean;
}

/** Ends a watch; calling it again does nothing. */
export type UnwatchFn = () => Promise<void>;

/** A file opened with `open`; close it when done. */
export class FileHandle extends Resource {
  /** Writes all of `data` and resolves with the number of bytes written. */
  write(data: Uint8Array): Promise<number> {
    return invoke<number>('fs:write', { rid: this.rid }, data);
  }

  stat(): Promise<FileInfo> {
    return invoke<FileInfo>('fs:fstat', { rid: this.rid });
  }
}

export async function mkdir(path: string, options: MkdirOptions = {}): Promise<void> {
  await invoke('fs:mkdir', { path, options });
}

export async function open(path: string, options: OpenOptions = {}): Promise<FileHandle> {
  const rid = await invoke<number>('fs:open', { path, options });
  return new FileHandle(rid);
}

/** Writes `data` as the whole file (replacing it unless `append`). */
export async function writeFile(
  path: string,
  data: Uint8Array,
  options: WriteFileOptions = {},
): Promise<void> {
  await invoke('fs:write-file', { path, options }, data);
}

export function readFile(path: string): Promise<Uint8Array> {
  return invoke<Uint8Array>('fs:read-file', { path });
}

/** The folder's entries, hidden ones included, sorted by name. */
export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('fs:read-dir', { path });
}

export async function remove(path: string, options: RemoveOptions = {}): Promise<void> {
  await invoke('fs:remove', { path, options });
}

/** Whether anything is at the path; a missing path is false, not an error. */
export function exists(path: string): Promise<boolean> {
  return invoke<boolean>('fs:exists', { path });
}

/** One answer of `existsEach`: whether something is there, or why that could not be told. */
export type ExistsAnswer = boolean | { error: string };

/**
 * Whether anything is at each path, in one call: the answers stand in the order of the paths, and
 * a path that is refused or cannot be tested answers its error without failing the others.
 */
export function existsEach(paths: readonly string[]): Promise<ExistsAnswer[]> {
  return invoke<ExistsAnswer[]>('fs:exists', { paths });
}

/** Status of the path, following a link at its end. */
export function stat(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('fs:stat', { path });
}

/** Status of the path itself, a link included. */
export function lstat(path: string): Promise<FileInfo> {
  return invoke<FileInfo>('fs:lstat', { path });
}

/** A file's size, or the total size of everything inside a folder. */
export function size(path: string): Promise<number> {
  return invoke<number>('fs:size', { path });
}

/** Watches the items directly inside a folder (or several); resolves to the function that stops it. */
export async function watch(
  path: string | string[],
  onEvent: (event: WatchEvent) => void,
  options: WatchOptions = {},
): Promise<UnwatchFn> {
  const channel = new Channel<WatchEvent>(onEvent);
  let handle: Resource;
  try {
    const rid = await invoke<number>('fs:watch', {
      paths: Array.isArray(path) ? path : [path],
      options: { delayMs: options.delayMs ?? 500, recursive: options.recursive ?? false },
      onEvent: channel,
    });
    handle = new Resource(rid);
  } catch (error) {
    channel.close();
    throw error;
  }
  let stopped = false;
  return async () => {
    if (stopped) return;
    stopped = true;
    try {
      await handle.close();
    } finally {
      channel.close();
    }
  };
}
