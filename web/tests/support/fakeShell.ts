// An in-memory stand-in for the native side, installed as `window.__SHELL__`.
//
// It answers at the command level (`invoke(cmd, args, body)` with the operation keys of the
// permission set) and behaves like the facilities instead of replaying canned answers:
// - arguments travel as JSON, as over the real bridge, so a Channel arrives as "__CHANNEL__:{id}";
//   failures reject with the facility's text (a plain string); answers are fresh copies;
// - a facility command that the interface's permission set (permissions/*.json) does not grant
//   the window is refused as the real bridge refuses it;
// - `log:write` formats the native log line, keeps it in `log.lines` (what standard output and the
//   log file would hold) and, a moment later, emits "log://log" to the page's listeners;
// - `event:*` keep listeners per event and window; `emitNative` plays the native side emitting;
// - `store:*` keep one shared object per file name, loaded from and saved into the fake files;
// - `fs:*` run on an in-memory file system (`fs`), whose folder watches the test can trigger;
// - `dialog:message` and `dialog:open` take answers from queues the test fills (or wait for one)
//   and record what was shown;
// - `window:*` record the requests and keep a visible/minimised/focused state;
// - `http:*` hand each request to `http.server`, a function the test writes, and answer the
//   status code's standard reason phrase;
// - `vault:*` keep opened vaults per snapshot path, with a salt file and a snapshot in the fake
//   files (a JSON stand-in for the real format) and records per client in memory until saved;
//   opening with another password or salt, or an unknown client, fails with the vault's texts;
// - `updater:*` answer from `updater.release` (what the endpoint serves, or null for 204) by the
//   version order against the running version, keep the offered update as a resource, send the
//   download's progress on the given channel and record what was installed;
// - `process:*` record exit and restart requests.
//
// `restartFakeShell(previous)` plays a new run of the program on the disk the last one left.
// Extend it with `handle(cmd, handler)` (new or replaced commands), `refuse(cmd, text)` (make a
// command fail as the native side would) and `hold(cmd)` (keep its calls waiting). Differences
// from the real facilities: stores have no delayed save after changes (only `store:save` writes),
// watch events are not debounced, no path scope is checked but that of a path's status (the HTTP
// scope only roughly), and the
// vault's snapshot is not encrypted. tests/bridge-cases/cases.json holds what both must answer.
import type { Body, InvokeArgs, ShellBridge } from '../../src/shell/bridge'

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }
type Args = Record<string, unknown>
export type CommandHandler = (args: Args, body: Uint8Array | undefined) => unknown

/** A body as the bridge carries it: its bytes (its parts one after the other), copied. */
function joinedBody(body: Body): Uint8Array {
  const parts = (Array.isArray(body) ? body : [body]).map((part) => new Uint8Array(part))
  const joined = new Uint8Array(parts.reduce((size, part) => size + part.byteLength, 0))
  let at = 0
  for (const part of parts) {
    joined.set(part, at)
    at += part.byteLength
  }
  return joined
}

interface PermissionFile {
  readonly grants?: readonly { readonly operations: readonly string[]; readonly windows: readonly string[] }[]
}

const PERMISSION_FILES = import.meta.glob<PermissionFile>('../../../permissions/*.json', {
  eager: true,
  import: 'default',
})

/** The facility commands each window is granted, as the native permission table holds them. */
function grantedCommands(): Map<string, Set<string>> {
  const granted = new Map<string, Set<string>>()
  for (const file of Object.values(PERMISSION_FILES)) {
    for (const grant of file.grants ?? []) {
      for (const window of grant.windows) {
        const commands = granted.get(window) ?? new Set<string>()
        for (const operation of grant.operations) commands.add(operation)
        granted.set(window, commands)
      }
    }
  }
  return granted
}

const GRANTED = grantedCommands()

const CHANNEL_PREFIX = '__CHANNEL__:'
const IDENTIFIER = 'com.brenmark.tolva-helper'
const HOME = '/home/tester'

/** The application's folders, as the path facility resolves them. */
export const FOLDERS = {
  home: HOME,
  document: `${HOME}/Documents`,
  appConfig: `${HOME}/.config/${IDENTIFIER}`,
  appData: `${HOME}/.local/share/${IDENTIFIER}`,
  appLocalData: `${HOME}/.local/share/${IDENTIFIER}`,
  appCache: `${HOME}/.cache/${IDENTIFIER}`,
  appLog: `${HOME}/.local/state/${IDENTIFIER}`,
} as const

function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T)
}

function missingKey(cmd: string, name: string): string {
  return `invalid args \`${name}\` for command \`${cmd}\`: command ${cmd} missing required key ${name}`
}

function invalidArg(cmd: string, name: string, detail: string): string {
  return `invalid args \`${name}\` for command \`${cmd}\`: ${detail}`
}

/**
 * `fs:exists` of many paths answers as its single calls would, one answer each (true, false or
 * the error's text), so a test's handler for single paths serves the many-path form as well.
 */
async function existsEach(single: CommandHandler, paths: unknown): Promise<Json[]> {
  if (!Array.isArray(paths) || !paths.every((path) => typeof path === 'string')) {
    throw invalidArg('fs:exists', 'paths', 'expected a list of paths')
  }
  const answers: Json[] = []
  for (const path of paths) {
    try {
      answers.push((await single({ path }, undefined)) === true)
    } catch (error) {
      answers.push({ error: String(error) })
    }
  }
  return answers
}

function requiredString(cmd: string, args: Args, name: string): string {
  const value = args[name]
  if (value === undefined || value === null) throw missingKey(cmd, name)
  if (typeof value !== 'string') throw invalidArg(cmd, name, 'type must be string')
  return value
}

function optionalString(cmd: string, args: Args, name: string): string | undefined {
  const value = args[name]
  if (value === undefined || value === null) return undefined
  if (typeof value !== 'string') throw invalidArg(cmd, name, 'type must be string')
  return value
}

function requiredNumber(cmd: string, args: Args, name: string): number {
  const value = args[name]
  if (value === undefined || value === null) throw missingKey(cmd, name)
  if (typeof value !== 'number') throw invalidArg(cmd, name, 'type must be number')
  return value
}

function options(args: Args): Args {
  const given = args.options
  return typeof given === 'object' && given !== null ? (given as Args) : {}
}

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0')
}

// ---------------------------------------------------------------------------------------------
// Resources and channels

class ResourceTable {
  private next = 1
  private readonly items = new Map<number, object>()

  /** An item with a `close` method has it called when the handle is closed. */
  add(item: object): number {
    const rid = this.next++
    this.items.set(rid, item)
    return rid
  }

  get<T>(rid: unknown): T {
    const item = typeof rid === 'number' ? this.items.get(rid) : undefined
    if (!item) throw `resource id ${String(rid)} is invalid`
    return item as T
  }

  close(rid: unknown): void {
    const item = this.get<{ close?: () => void }>(rid)
    this.items.delete(rid as number)
    item.close?.()
  }

  get size(): number {
    return this.items.size
  }
}

class Channels {
  private next = 1
  private readonly handlers = new Map<number, (message: unknown) => void>()

  register(onMessage: (message: unknown) => void): { id: number; arg: string } {
    const id = this.next++
    this.handlers.set(id, onMessage)
    return { id, arg: CHANNEL_PREFIX + id }
  }

  unregister(id: number): void {
    this.handlers.delete(id)
  }

  /** The channel id named by a command argument; refuses anything else. */
  parse(arg: unknown): number {
    const text = typeof arg === 'string' ? arg : ''
    const id = Number(text.slice(CHANNEL_PREFIX.length))
    if (!text.startsWith(CHANNEL_PREFIX) || !Number.isInteger(id) || id <= 0) {
      throw `invalid channel argument: ${typeof arg === 'string' ? arg : 'expected a channel'}`
    }
    return id
  }

  /** A message arrives on the page as a fresh copy; a closed channel drops it. */
  send(id: number, message: unknown): void {
    this.handlers.get(id)?.(copy(message))
  }

  get open(): number {
    return this.handlers.size
  }
}

// ---------------------------------------------------------------------------------------------
// Events

interface Listener {
  readonly event: string
  readonly window: string
  readonly channel: number
}

export class FakeEvents {
  private next = 1
  private readonly listeners = new Map<number, Listener>()

  constructor(private readonly channels: Channels) {}

  listen(event: string, window: string, channel: number): number {
    const id = this.next++
    this.listeners.set(id, { event, window, channel })
    return id
  }

  unlisten(id: number): void {
    this.listeners.delete(id)
  }

  /** Delivers now to every listener of `event` (only those of window `target` when given). */
  emit(event: string, payload: unknown, target?: string): void {
    for (const [id, listener] of [...this.listeners]) {
      if (listener.event !== event) continue
      if (target !== undefined && listener.window !== target) continue
      this.channels.send(listener.channel, { event, id, payload })
    }
  }

  /** How many listeners `event` has (all events when omitted). */
  count(event?: string): number {
    return [...this.listeners.values()].filter((l) => event === undefined || l.event === event).length
  }
}

// ---------------------------------------------------------------------------------------------
// Log

export interface FakeLogRecord {
  readonly level: number
  readonly target: string
  readonly message: string
  readonly file?: string
  readonly line?: number
  readonly keyValues?: Record<string, string>
}

const LEVEL_WORDS: Record<number, string> = { 1: 'TRACE', 2: 'DEBUG', 3: 'INFO', 4: 'WARN', 5: 'ERROR' }

export function formatLogLine(level: number, target: string, message: string, when = new Date()): string {
  const date = `${when.getFullYear()}-${pad(when.getMonth() + 1)}-${pad(when.getDate())}`
  const time = `${pad(when.getHours())}:${pad(when.getMinutes())}:${pad(when.getSeconds())}`
  return `[${date}][${time}][${LEVEL_WORDS[level] ?? 'INFO'}][${target}] ${message}`
}

export class FakeLog {
  /** Every written line, in order of writing (standard output and the log file). */
  readonly lines: string[] = []
  readonly records: FakeLogRecord[] = []

  constructor(private readonly events: FakeEvents) {}

  /** Writes a record as the native logger does: trace is dropped, the event follows later. */
  write(record: FakeLogRecord): void {
    if (record.level < 2) return
    const line = formatLogLine(record.level, record.target, record.message)
    this.records.push(record)
    this.lines.push(line)
    queueMicrotask(() => this.events.emit('log://log', { message: line, level: record.level }))
  }

  /** A record of native code, such as the program's own (`helper`) or the shell's. */
  native(level: number, target: string, message: string): void {
    this.write({ level, target, message })
  }

  /** The messages written so far, without the bracketed fields. */
  get messages(): string[] {
    return this.records.map((record) => record.message)
  }
}

// ---------------------------------------------------------------------------------------------
// File system

type Node = { kind: 'file'; data: Uint8Array; mtime: number } | { kind: 'dir'; mtime: number }

export interface WatchMessage {
  readonly type: 'create' | 'modify' | 'remove' | 'rename' | 'any'
  readonly paths: string[]
}

const OS_ERRORS = {
  ENOENT: 'No such file or directory (os error 2)',
  EEXIST: 'File exists (os error 17)',
  ENOTDIR: 'Not a directory (os error 20)',
  EISDIR: 'Is a directory (os error 21)',
  ENOTEMPTY: 'Directory not empty (os error 39)',
} as const

function fsError(step: string, path: string, cause: keyof typeof OS_ERRORS): string {
  return `${step} ${path}: ${OS_ERRORS[cause]}`
}

export function normalizePath(path: string): string {
  const parts: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') parts.pop()
    else parts.push(part)
  }
  return '/' + parts.join('/')
}

export function parentPath(path: string): string {
  const normal = normalizePath(path)
  return normal === '/' ? '/' : normalizePath(normal.slice(0, normal.lastIndexOf('/')) || '/')
}

function baseName(path: string): string {
  return normalizePath(path).split('/').pop() ?? ''
}

export class FakeFileSystem {
  private readonly nodes = new Map<string, Node>([['/', { kind: 'dir', mtime: 0 }]])
  private readonly watches = new Map<number, { folders: string[]; deliver: (m: WatchMessage) => void }>()
  private nextWatch = 1
  /** The clock of modification times; tests may set it. */
  now: () => number = () => Date.now()

  // --- direct access for tests (no permission or watch involvement beyond what is stated) ---

  /** Writes a file, making its folders; watchers see it as a change from outside. */
  writeFile(path: string, content: string | Uint8Array): void {
    const normal = normalizePath(path)
    this.mkdirAll(parentPath(normal))
    const existed = this.nodes.has(normal)
    const data = typeof content === 'string' ? new TextEncoder().encode(content) : content.slice()
    this.nodes.set(normal, { kind: 'file', data, mtime: this.now() })
    this.changed(existed ? 'modify' : 'create', normal)
  }

  readText(path: string): string | undefined {
    const node = this.nodes.get(normalizePath(path))
    return node?.kind === 'file' ? new TextDecoder().decode(node.data) : undefined
  }

  readJson(path: string): unknown {
    const text = this.readText(path)
    return text === undefined ? undefined : JSON.parse(text)
  }

  has(path: string): boolean {
    return this.nodes.has(normalizePath(path))
  }

  isDir(path: string): boolean {
    return this.nodes.get(normalizePath(path))?.kind === 'dir'
  }

  /** Removes a path and everything below it; watchers see it as a change from outside. */
  delete(path: string): void {
    const normal = normalizePath(path)
    if (!this.nodes.has(normal)) return
    for (const key of [...this.nodes.keys()]) {
      if (key === normal || key.startsWith(normal + '/')) this.nodes.delete(key)
    }
    this.changed('remove', normal)
  }

  /** Every path below `folder` (files and folders), sorted. */
  list(folder = '/'): string[] {
    const root = normalizePath(folder)
    const prefix = root === '/' ? '/' : root + '/'
    return [...this.nodes.keys()].filter((key) => key.startsWith(prefix) && key !== root).sort()
  }

  /** Sends a change to the watches of the folder that holds `path` (or of `path` itself). */
  triggerWatch(message: WatchMessage): void {
    for (const watch of this.watches.values()) {
      const seen = message.paths.some((path) =>
        watch.folders.some((folder) => folder === normalizePath(path) || folder === parentPath(path)),
      )
      if (seen) watch.deliver({ type: message.type, paths: [...message.paths] })
    }
  }

  get activeWatches(): number {
    return this.watches.size
  }

  /** Replaces the whole content with a copy of `previous`'s: the disk a new run finds. */
  takeOver(previous: FakeFileSystem): void {
    this.nodes.clear()
    for (const [path, node] of previous.nodes) {
      this.nodes.set(path, node.kind === 'file' ? { ...node, data: node.data.slice() } : { ...node })
    }
  }

  // --- the operations of the fs facility ---

  mkdir(path: string, recursive: boolean): void {
    const normal = normalizePath(path)
    const node = this.nodes.get(normal)
    if (node) {
      if (recursive && node.kind === 'dir') return
      throw fsError('failed to create folder', path, 'EEXIST')
    }
    const parent = this.nodes.get(parentPath(normal))
    if (!parent) {
      if (!recursive) throw fsError('failed to create folder', path, 'ENOENT')
      this.mkdir(parentPath(normal), true)
    } else if (parent.kind !== 'dir') {
      throw fsError('failed to create folder', path, 'ENOTDIR')
    }
    this.nodes.set(normal, { kind: 'dir', mtime: this.now() })
    this.changed('create', normal)
  }

  write(path: string, data: Uint8Array, opts: { append?: boolean; create?: boolean; createNew?: boolean }): void {
    const normal = normalizePath(path)
    const node = this.nodes.get(normal)
    const parent = this.nodes.get(parentPath(normal))
    if (!parent) throw fsError('failed to open file', path, 'ENOENT')
    if (parent.kind !== 'dir') throw fsError('failed to open file', path, 'ENOTDIR')
    if (node?.kind === 'dir') throw fsError('failed to open file', path, 'EISDIR')
    if (node && opts.createNew) throw fsError('failed to open file', path, 'EEXIST')
    if (!node && opts.create === false && !opts.createNew) throw fsError('failed to open file', path, 'ENOENT')
    const previous = node?.kind === 'file' && opts.append ? node.data : new Uint8Array()
    const joined = new Uint8Array(previous.length + data.length)
    joined.set(previous)
    joined.set(data, previous.length)
    this.nodes.set(normal, { kind: 'file', data: joined, mtime: this.now() })
    this.changed(node ? 'modify' : 'create', normal)
  }

  read(path: string): Uint8Array {
    const node = this.nodes.get(normalizePath(path))
    if (!node) throw fsError('failed to open file', path, 'ENOENT')
    if (node.kind === 'dir') throw fsError('failed to read file', path, 'EISDIR')
    return node.data.slice()
  }

  readDir(path: string): { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }[] {
    const normal = normalizePath(path)
    const node = this.nodes.get(normal)
    if (!node) throw fsError('failed to read folder', path, 'ENOENT')
    if (node.kind !== 'dir') throw fsError('failed to read folder', path, 'ENOTDIR')
    return this.children(normal).map((child) => {
      const kind = this.nodes.get(child)?.kind
      return { name: baseName(child), isDirectory: kind === 'dir', isFile: kind === 'file', isSymlink: false }
    })
  }

  remove(path: string, recursive: boolean): void {
    const normal = normalizePath(path)
    const node = this.nodes.get(normal)
    if (!node) throw fsError('failed to remove', path, 'ENOENT')
    if (node.kind === 'dir' && !recursive && this.children(normal).length > 0) {
      throw fsError('failed to remove folder', path, 'ENOTEMPTY')
    }
    this.delete(normal)
  }

  exists(path: string): boolean {
    return this.has(path)
  }

  stat(path: string): Json {
    const node = this.nodes.get(normalizePath(path))
    if (!node) throw fsError('failed to get status of', path, 'ENOENT')
    const size = node.kind === 'file' ? node.data.length : 4096
    return {
      isFile: node.kind === 'file',
      isDirectory: node.kind === 'dir',
      isSymlink: false,
      size,
      mtime: node.mtime,
      atime: node.mtime,
      birthtime: null,
      readonly: false,
      mode: node.kind === 'file' ? 0o100644 : 0o40755,
      dev: 1,
      ino: [...this.nodes.keys()].indexOf(normalizePath(path)) + 1,
      nlink: 1,
      uid: 1000,
      gid: 1000,
      rdev: 0,
      blksize: 4096,
      blocks: Math.ceil(size / 512),
    }
  }

  /** Opens a file as `fs:open` does; the answer writes at the end or from the start. */
  open(path: string, opts: { write?: boolean; append?: boolean; truncate?: boolean; create?: boolean; createNew?: boolean }): {
    write: (data: Uint8Array) => number
    path: string
  } {
    const normal = normalizePath(path)
    const writing = opts.write === true || opts.append === true
    const node = this.nodes.get(normal)
    if (node?.kind === 'dir' && writing) throw fsError('failed to open file', path, 'EISDIR')
    if (!writing) {
      this.read(normal)
    } else if (!node || opts.truncate || opts.createNew) {
      if (!node && !opts.create && !opts.createNew) throw fsError('failed to open file', path, 'ENOENT')
      this.write(normal, new Uint8Array(), { create: true, createNew: opts.createNew === true })
    }
    let position = opts.append ? Infinity : 0
    return {
      path: normal,
      write: (data) => {
        const current = this.read(normal)
        const at = Math.min(position, current.length)
        const next = new Uint8Array(Math.max(current.length, at + data.length))
        next.set(current)
        next.set(data, at)
        this.write(normal, next, {})
        position = opts.append ? Infinity : at + data.length
        return data.length
      },
    }
  }

  size(path: string): number {
    const normal = normalizePath(path)
    const node = this.nodes.get(normal)
    if (!node) throw fsError('failed to get size of', path, 'ENOENT')
    if (node.kind === 'file') return node.data.length
    return this.list(normal).reduce((sum, key) => {
      const below = this.nodes.get(key)
      return sum + (below?.kind === 'file' ? below.data.length : 0)
    }, 0)
  }

  watch(folders: string[], deliver: (message: WatchMessage) => void): { close: () => void } {
    const normal = folders.map(normalizePath)
    for (const folder of normal) {
      if (!this.isDir(folder)) throw fsError('failed to watch folder', folder, 'ENOENT')
    }
    const id = this.nextWatch++
    this.watches.set(id, { folders: normal, deliver })
    return { close: () => this.watches.delete(id) }
  }

  private children(folder: string): string[] {
    const prefix = folder === '/' ? '/' : folder + '/'
    return [...this.nodes.keys()]
      .filter((key) => key.startsWith(prefix) && key !== folder && !key.slice(prefix.length).includes('/'))
      .sort()
  }

  private mkdirAll(path: string): void {
    if (!this.isDir(path)) this.mkdir(path, true)
  }

  private changed(type: WatchMessage['type'], path: string): void {
    this.triggerWatch({ type, paths: [path] })
  }
}

// ---------------------------------------------------------------------------------------------
// Stores

class SharedStore {
  data: Record<string, Json>

  constructor(
    readonly path: string,
    private readonly defaults: Record<string, Json>,
    private readonly files: FakeFileSystem,
  ) {
    this.data = this.initialContent()
  }

  initialContent(): Record<string, Json> {
    let saved: unknown = {}
    try {
      saved = this.files.has(this.path) ? JSON.parse(new TextDecoder().decode(this.files.read(this.path))) : {}
    } catch {
      saved = {}
    }
    const object = typeof saved === 'object' && saved !== null && !Array.isArray(saved) ? saved : {}
    return { ...copy(this.defaults), ...(object as Record<string, Json>) }
  }

  reset(): void {
    this.data = copy(this.defaults)
  }

  save(): void {
    this.files.mkdir(parentPath(this.path), true)
    this.files.write(this.path, new TextEncoder().encode(JSON.stringify(this.data, null, 2)), {})
  }
}

export class FakeStores {
  private readonly stores = new Map<string, SharedStore>()

  constructor(private readonly files: FakeFileSystem) {}

  /** The file a store name is kept in. */
  filePath(name: string): string {
    if (name === '' || name === '.' || name === '..' || /[/\\\0]/.test(name)) {
      throw `invalid store name ${name}: expected a bare file name`
    }
    if (name.length <= '.json'.length || !name.endsWith('.json')) {
      throw `invalid store name ${name}: expected a file name ending in .json`
    }
    return `${FOLDERS.appData}/${name}`
  }

  /** Puts a saved file in place, as if written in an earlier run. */
  seed(name: string, content: Record<string, unknown>): void {
    this.files.writeFile(this.filePath(name), JSON.stringify(content, null, 2))
  }

  /** What the store file holds on disk now (undefined when never saved). */
  saved(name: string): Record<string, unknown> | undefined {
    return this.files.readJson(this.filePath(name)) as Record<string, unknown> | undefined
  }

  /** The shared object in memory (undefined when never loaded). */
  memory(name: string): Record<string, unknown> | undefined {
    const store = this.stores.get(this.filePath(name))
    return store ? copy(store.data) : undefined
  }

  open(name: string, defaults: Record<string, Json>): SharedStore {
    const path = this.filePath(name)
    let store = this.stores.get(path)
    if (!store) {
      store = new SharedStore(path, defaults, this.files)
      this.stores.set(path, store)
    }
    return store
  }

  find(name: string): SharedStore | undefined {
    return this.stores.get(this.filePath(name))
  }
}

// ---------------------------------------------------------------------------------------------
// Dialogs

export interface ShownMessageDialog {
  readonly message: string
  readonly title: string
  readonly kind: 'info' | 'warning' | 'error'
  readonly buttons: string[]
}

export interface ShownOpenDialog {
  readonly title: string
  readonly directory: boolean
  readonly multiple: boolean
  readonly defaultPath?: string
}

interface Waiting<T> {
  readonly resolve: (value: T) => void
  readonly fallback: T
}

export class FakeDialogs {
  /** Every message dialog opened, in order. */
  readonly shown: ShownMessageDialog[] = []
  readonly opened: ShownOpenDialog[] = []
  private readonly labels: (string | undefined)[] = []
  private readonly picks: (string[] | null)[] = []
  private readonly waitingMessages: Waiting<string>[] = []
  private readonly waitingPicks: Waiting<string[] | null>[] = []

  /**
   * The user presses `label` in the oldest open message dialog, or in the next one to open.
   * Without a label, the acknowledgement button ("OK", or the first custom button).
   */
  answer(label?: string): void {
    const waiting = this.waitingMessages.shift()
    if (waiting) waiting.resolve(label ?? waiting.fallback)
    else this.labels.push(label)
  }

  /** The user picks `paths` (null: cancels) in the oldest open picker, or in the next one. */
  pick(paths: string[] | null): void {
    const waiting = this.waitingPicks.shift()
    if (waiting) waiting.resolve(paths)
    else this.picks.push(paths)
  }

  /** Message dialogs open now, waiting for an answer. */
  get pending(): number {
    return this.waitingMessages.length
  }

  message(dialog: ShownMessageDialog): Promise<string> {
    this.shown.push(dialog)
    const fallback = dialog.buttons[0] ?? 'OK'
    if (this.labels.length > 0) return Promise.resolve(this.labels.shift() ?? fallback)
    return new Promise((resolve) => this.waitingMessages.push({ resolve, fallback }))
  }

  open(dialog: ShownOpenDialog): Promise<string[] | null> {
    this.opened.push(dialog)
    if (this.picks.length > 0) return Promise.resolve(this.picks.shift() ?? null)
    return new Promise((resolve) => this.waitingPicks.push({ resolve, fallback: null }))
  }
}

// ---------------------------------------------------------------------------------------------
// Window

// What the window answers the same for every window: what is not tracked, or never changes.
const CONSTANT_WINDOW_READS: Record<string, Json> = {
  'available-monitors': [],
  'current-monitor': null,
  'primary-monitor': null,
  'monitor-from-point': null,
  'cursor-position': null,
  theme: null,
  'is-always-on-top': false,
  'is-fullscreen': false,
  'is-closable': true,
  'is-decorated': true,
  'is-enabled': true,
  'is-minimizable': true,
}

export class FakeWindows {
  /** Window requests in order, such as "unminimize", "show", "set-focus". */
  readonly requests: string[] = []
  readonly state = { visible: true, minimized: false, focused: true }
  /** The native dialogs' colour scheme the page set last; null follows the desktop. */
  theme: 'light' | 'dark' | null = null

  apply(operation: string, args: Args = {}): Json {
    this.requests.push(operation)
    switch (operation) {
      case 'set-theme': {
        const theme = args.theme ?? null
        if (theme !== null && theme !== 'light' && theme !== 'dark') throw `unknown theme: ${String(theme)}`
        this.theme = theme
        return null
      }
      case 'show':
        this.state.visible = true
        return null
      case 'hide':
        this.state.visible = false
        this.state.focused = false
        return null
      case 'unminimize':
        this.state.minimized = false
        return null
      case 'set-focus':
        this.state.focused = true
        return null
      case 'is-visible':
        return this.state.visible
      case 'is-minimized':
        return this.state.minimized
      case 'is-focused':
        return this.state.focused
      case 'get-all-windows':
        return ['main']
      case 'title':
        return 'Tolva Helper'
      case 'internal-toggle-maximize':
        throw 'maximising a window is not available on this platform'
      default:
        if (Object.hasOwn(CONSTANT_WINDOW_READS, operation)) return copy(CONSTANT_WINDOW_READS[operation] ?? null)
        throw `Command window:${operation} not found`
    }
  }
}

// ---------------------------------------------------------------------------------------------
// HTTP

// The facility answers the standard phrase of the code, whatever the server wrote on its status
// line; a code without one has an empty phrase.
const REASON_PHRASES: Record<number, string> = {
  200: 'OK',
  201: 'Created',
  202: 'Accepted',
  204: 'No Content',
  301: 'Moved Permanently',
  302: 'Found',
  304: 'Not Modified',
  400: 'Bad Request',
  401: 'Unauthorized',
  403: 'Forbidden',
  404: 'Not Found',
  409: 'Conflict',
  413: 'Payload Too Large',
  423: 'Locked',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
}

export function reasonPhrase(status: number): string {
  return REASON_PHRASES[status] ?? ''
}

export interface FakeRequest {
  readonly method: string
  readonly url: string
  readonly headers: [string, string][]
  readonly body?: Uint8Array
}

export interface FakeResponse {
  readonly status: number
  /** What the facility reports as the reason; by default the code's standard phrase. */
  readonly statusText?: string
  readonly headers?: [string, string][]
  readonly body?: string | Uint8Array
}

/** Answers a request; throw a text to fail the request as a network failure would. */
export type FakeServer = (request: FakeRequest) => FakeResponse | Promise<FakeResponse>

interface HttpHandle {
  readonly request: FakeRequest
  body?: Uint8Array
  sent: boolean
  /** Fails a send in progress; closing the handle cancels it. */
  close?: () => void
}

export class FakeHttp {
  /** Every request sent, in order. */
  readonly requests: FakeRequest[] = []
  server: FakeServer = () => ({ status: 404 })

  async send(handle: HttpHandle, rid: number): Promise<Json> {
    if (handle.sent) throw 'request already sent'
    handle.sent = true
    this.requests.push(handle.request)
    const canceled = new Promise<never>((_, reject) => {
      handle.close = () => reject('request canceled')
    })
    const response = await Promise.race([Promise.resolve(this.server(handle.request)), canceled])
    const body = response.body ?? new Uint8Array()
    handle.body = typeof body === 'string' ? new TextEncoder().encode(body) : body
    return {
      status: response.status,
      statusText: response.statusText ?? reasonPhrase(response.status),
      headers: response.headers ?? [],
      url: handle.request.url,
      rid,
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Paths (the conventions of Node's posix "path" module, as the path facility follows them)

export const posixPath = {
  normalize(path: string): string {
    if (path === '') return '.'
    const absolute = path.startsWith('/')
    const parts: string[] = []
    for (const part of path.split('/')) {
      if (part === '' || part === '.') continue
      if (part === '..') {
        if (parts.length > 0 && parts.at(-1) !== '..') parts.pop()
        else if (!absolute) parts.push('..')
      } else {
        parts.push(part)
      }
    }
    const body = parts.join('/')
    const trailing = path.endsWith('/') && body !== '' ? '/' : ''
    return (absolute ? '/' : '') + (body || (absolute ? '' : '.')) + trailing
  },
  basename(path: string, suffix = ''): string {
    const name = path.replace(/\/+$/, '').split('/').pop() ?? ''
    return suffix !== '' && name !== suffix && name.endsWith(suffix) ? name.slice(0, -suffix.length) : name
  },
  dirname(path: string): string {
    const trimmed = path.replace(/\/+$/, '')
    if (trimmed === '') return path.startsWith('/') ? '/' : '.'
    const cut = trimmed.lastIndexOf('/')
    if (cut < 0) return '.'
    return cut === 0 ? '/' : trimmed.slice(0, cut).replace(/\/+$/, '') || '/'
  },
  extname(path: string): string {
    const name = posixPath.basename(path)
    const dot = name.lastIndexOf('.')
    return dot <= 0 ? '' : name.slice(dot)
  },
  resolve(parts: string[], base: string): string {
    let joined = ''
    for (const part of [base, ...parts]) {
      if (part === '') continue
      joined = part.startsWith('/') ? part : `${joined}/${part}`
    }
    return posixPath.normalize(joined).replace(/(.)\/$/, '$1')
  },
}

const STANDARD_FOLDERS: Record<string, string> = {
  ...FOLDERS,
  desktop: `${HOME}/Desktop`,
  temp: '/tmp',
}

// ---------------------------------------------------------------------------------------------
// Vault

/** What the fake writes as a snapshot: not the real file format, only the same observable content. */
interface FakeSnapshot {
  readonly fakeVault: 1
  /** Stands for the key derived from the password and the salt. */
  readonly keyTag: string
  readonly clients: Record<string, FakeVaultClient>
}

interface FakeVaultClient {
  createdAt: number
  /** Record values in base64. */
  records: Record<string, string>
}

interface OpenVault {
  readonly keyTag: string
  /** Clients as the snapshot held them when the vault was opened (or last saved). */
  stored: Record<string, FakeVaultClient>
  /** Clients loaded or created in this run, with their current records. */
  readonly loaded: Map<string, FakeVaultClient>
}

const SALT_LENGTH = 32

export const VAULT_TEXTS = {
  notInitialised: (path: string) => `vault is not initialized: ${path}`,
  noClient: 'error loading client data; no data present',
  clientNotLoaded: (client: string) => `client is not loaded: ${client}`,
  notSnapshot: 'inner error occurred(invalid file not a snapshot)',
  badFileKey: 'inner error occurred(invalid file failed to decode/decrypt age content BadFileKey)',
  snapshotFolder: 'snapshot file is missing (Could not create snapshot file)',
} as const

function toBase64(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes))
}

function fromBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (char) => char.charCodeAt(0))
}

// FNV-1a over the password and the salt: enough for the fake to tell keys apart.
function keyTagOf(password: string, salt: Uint8Array): string {
  let hash = 0x811c9dc5
  for (const byte of [...new TextEncoder().encode(password), 0, ...salt]) {
    hash = Math.imul(hash ^ byte, 0x01000193) >>> 0
  }
  return hash.toString(16).padStart(8, '0')
}

function parseSnapshot(data: Uint8Array): FakeSnapshot | undefined {
  try {
    const parsed = JSON.parse(new TextDecoder().decode(data)) as Partial<FakeSnapshot>
    return parsed.fakeVault === 1 && typeof parsed.keyTag === 'string' && typeof parsed.clients === 'object'
      ? (parsed as FakeSnapshot)
      : undefined
  } catch {
    return undefined
  }
}

/**
 * Vaults by snapshot path. Opening derives a key from the password and the salt file (made with
 * 32 random bytes when missing), reads the snapshot when one exists and refuses one written with
 * another key; records live in memory until a save writes the snapshot whole.
 */
export class FakeVaults {
  readonly saltPath = `${FOLDERS.appLocalData}/salt.txt`
  private readonly open = new Map<string, OpenVault>()

  constructor(private readonly files: FakeFileSystem) {}

  initialize(path: string, password: string): void {
    const keyTag = keyTagOf(password, this.salt())
    let stored: Record<string, FakeVaultClient> = {}
    if (this.files.has(path)) {
      const snapshot = parseSnapshot(this.files.read(path))
      if (!snapshot) throw VAULT_TEXTS.notSnapshot
      if (snapshot.keyTag !== keyTag) throw VAULT_TEXTS.badFileKey
      stored = snapshot.clients
    }
    this.open.set(normalizePath(path), { keyTag, stored, loaded: new Map() })
  }

  loadClient(path: string, client: string): void {
    const vault = this.vault(path)
    const stored = vault.stored[client]
    if (!stored) throw VAULT_TEXTS.noClient
    vault.loaded.set(client, copy(stored))
  }

  createClient(path: string, client: string): void {
    this.vault(path).loaded.set(client, { createdAt: Date.now(), records: {} })
  }

  getRecord(path: string, client: string, key: string): Uint8Array | null {
    const record = this.client(path, client).records[key]
    return record === undefined ? null : fromBase64(record)
  }

  setRecord(path: string, client: string, key: string, value: Uint8Array): void {
    this.client(path, client).records[key] = toBase64(value)
  }

  save(path: string): void {
    const vault = this.vault(path)
    const clients = { ...copy(vault.stored), ...Object.fromEntries(copy([...vault.loaded])) }
    try {
      this.files.mkdir(parentPath(path), true)
    } catch {
      throw VAULT_TEXTS.snapshotFolder
    }
    const snapshot: FakeSnapshot = { fakeVault: 1, keyTag: vault.keyTag, clients }
    this.files.write(path, new TextEncoder().encode(JSON.stringify(snapshot)), {})
    vault.stored = copy(clients)
  }

  /** A record as the snapshot on disk holds it: undefined without snapshot, client or record. */
  savedRecord(path: string, client: string, key: string): Uint8Array | undefined {
    if (!this.files.has(path)) return undefined
    const record = parseSnapshot(this.files.read(path))?.clients[client]?.records[key]
    return record === undefined ? undefined : fromBase64(record)
  }

  isOpen(path: string): boolean {
    return this.open.has(normalizePath(path))
  }

  private salt(): Uint8Array {
    if (this.files.has(this.saltPath)) {
      const salt = this.files.read(this.saltPath)
      if (salt.length !== SALT_LENGTH) {
        throw `invalid salt file ${this.saltPath}: expected ${SALT_LENGTH} bytes, found ${salt.length}`
      }
      return salt
    }
    const salt = crypto.getRandomValues(new Uint8Array(SALT_LENGTH))
    try {
      this.files.write(this.saltPath, salt, { createNew: true })
    } catch (error) {
      throw `failed to write salt file ${this.saltPath}: ${String(error)}`
    }
    return salt
  }

  private vault(path: string): OpenVault {
    const vault = this.open.get(normalizePath(path))
    if (!vault) throw VAULT_TEXTS.notInitialised(path)
    return vault
  }

  private client(path: string, client: string): FakeVaultClient {
    const loaded = this.vault(path).loaded.get(client)
    if (!loaded) throw VAULT_TEXTS.clientNotLoaded(client)
    return loaded
  }
}

// ---------------------------------------------------------------------------------------------
// Deep links, opener, process

export class FakeDeepLinks {
  /** The latest batch since the start (a cold start's links among them), or null. */
  current: string[] | null = null

  constructor(private readonly events: FakeEvents) {}

  /** The system opens `urls` for the running program: they become the latest batch. */
  open(urls: string[]): void {
    this.current = [...urls]
    this.events.emit('deep-link://new-url', [...urls])
  }
}

export class FakeOpener {
  /** What was handed to default applications, as "path:{p}", "url:{u}" or "reveal:{p}". */
  readonly opened: string[] = []
}

export class FakeProcess {
  /** "exit {code}" and "restart", in order. */
  readonly requests: string[] = []
}

// ---------------------------------------------------------------------------------------------
// Updater

/** A release as the update endpoint describes it. */
export interface FakeRelease {
  readonly version: string
  readonly notes?: string
  readonly pub_date?: string
}

interface PendingUpdate {
  readonly release: FakeRelease
  readonly version: string
}

type Version = { core: number[]; pre: string[] }

function parseVersion(text: string): Version {
  const withoutBuild = text.replace(/^v+/, '').split('+', 1)[0] ?? ''
  const dash = withoutBuild.indexOf('-')
  const core = dash < 0 ? withoutBuild : withoutBuild.slice(0, dash)
  const pre = dash < 0 ? [] : withoutBuild.slice(dash + 1).split('.')
  return { core: core.split('.').map(Number), pre }
}

function comparePre(a: string[], b: string[]): number {
  if (a.length === 0 || b.length === 0) return b.length - a.length
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    const [x = '', y = ''] = [a[i], b[i]]
    const numeric = /^\d+$/.test(x) && /^\d+$/.test(y)
    const order = numeric ? Number(x) - Number(y) : x < y ? -1 : x > y ? 1 : 0
    if (order !== 0) return order
  }
  return a.length - b.length
}

/** Semantic-version order; leading "v" characters are ignored. */
export function compareVersions(a: string, b: string): number {
  const [x, y] = [parseVersion(a), parseVersion(b)]
  for (let i = 0; i < 3; i++) {
    const order = (x.core[i] ?? 0) - (y.core[i] ?? 0)
    if (order !== 0) return order
  }
  return comparePre(x.pre, y.pre)
}

export class FakeUpdater {
  /** What the endpoint serves; null answers 204. */
  release: FakeRelease | null = null
  /** The package's size, sent as the download's content length and in two chunks. */
  packageSize = 2048
  /** The updater's text for a package that fails after its download (a bad signature, say). */
  installFailure: string | null = null
  /** Versions installed, in order. */
  readonly installed: string[] = []
}

// ---------------------------------------------------------------------------------------------
// The bridge

export class FakeShell implements ShellBridge {
  /** Every command called, with its arguments as they crossed the bridge. */
  readonly calls: { cmd: string; args: Args }[] = []
  readonly resources = new ResourceTable()
  readonly channels = new Channels()
  readonly events = new FakeEvents(this.channels)
  readonly log = new FakeLog(this.events)
  readonly fs = new FakeFileSystem()
  readonly stores = new FakeStores(this.fs)
  readonly dialogs = new FakeDialogs()
  readonly windows = new FakeWindows()
  readonly http = new FakeHttp()
  readonly deepLinks = new FakeDeepLinks(this.events)
  readonly opener = new FakeOpener()
  readonly process = new FakeProcess()
  readonly updater = new FakeUpdater()
  readonly vaults = new FakeVaults(this.fs)
  /** What the app facility answers. */
  readonly app = { name: 'Tolva Helper', version: '2.0.0', identifier: IDENTIFIER, shellVersion: '1.0.0' }
  /** The label of the window the page runs in. */
  window = 'main'
  private readonly handlers = new Map<string, CommandHandler>()
  private readonly refusals = new Map<string, string>()
  private readonly holds = new Map<string, Promise<void>>()

  constructor() {
    this.fs.mkdir(FOLDERS.document, true)
    // The setup step makes the local-data folder, where the vault's salt file goes.
    this.fs.mkdir(FOLDERS.appLocalData, true)
    this.installLog()
    this.installEvents()
    this.installStore()
    this.installDialog()
    this.installWindow()
    this.installFs()
    this.installHttp()
    this.installPlatform()
    this.installVault()
    this.installUpdater()
    this.handle('resources:close', (args) => {
      this.resources.close(requiredNumber('resources:close', args, 'rid'))
      return null
    })
  }

  /** Adds or replaces the command `cmd`. */
  handle(cmd: string, handler: CommandHandler): void {
    this.handlers.set(cmd, handler)
  }

  /** Makes every call of `cmd` fail with `text` until `allow(cmd)`. */
  refuse(cmd: string, text: string): void {
    this.refusals.set(cmd, text)
  }

  allow(cmd: string): void {
    this.refusals.delete(cmd)
  }

  /** Calls of `cmd` wait (before doing anything) until the returned function is called. */
  hold(cmd: string): () => void {
    let release = () => {}
    this.holds.set(cmd, new Promise((resolve) => (release = resolve)))
    return () => {
      this.holds.delete(cmd)
      release()
    }
  }

  /** The native side emits `event` to every listening window. */
  emitNative(event: string, payload: unknown): void {
    this.events.emit(event, payload)
  }

  /** The arguments of each call of `cmd`, in order. */
  callsOf(cmd: string): Args[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args)
  }

  // --- ShellBridge ---

  async invoke(cmd: string, args?: InvokeArgs, body?: Body): Promise<unknown> {
    const crossed = copy(args ?? {}) as Args
    const bytes = body === undefined ? undefined : joinedBody(body)
    this.calls.push({ cmd, args: crossed })
    if (cmd.includes(':') && !GRANTED.get(this.window)?.has(cmd)) throw `Command ${cmd} not allowed by ACL`
    await (this.holds.get(cmd) ?? Promise.resolve())
    const refusal = this.refusals.get(cmd)
    if (refusal !== undefined) throw refusal
    const handler = this.handlers.get(cmd)
    if (!handler) throw `Command ${cmd} not found`
    if (cmd === 'fs:exists' && crossed.paths !== undefined) return copy(await existsEach(handler, crossed.paths))
    const answer = await handler(crossed, bytes)
    // Bytes arrive as the page's own Uint8Array (encoders of the test runner make another realm's).
    if (ArrayBuffer.isView(answer)) return Uint8Array.from(answer as Uint8Array)
    return copy(answer ?? null)
  }

  registerChannel(onMessage: (message: unknown) => void): { id: number; arg: string } {
    return this.channels.register(onMessage)
  }

  unregisterChannel(id: number): void {
    this.channels.unregister(id)
  }

  // --- facilities ---

  private installLog(): void {
    this.handle('log:write', (args) => {
      const level = args.level
      if (level === undefined || level === null) throw missingKey('log:write', 'level')
      if (typeof level !== 'number' || !Number.isInteger(level) || level < 1 || level > 5) {
        throw invalidArg('log:write', 'level', `expected a level number from 1 to 5, found ${JSON.stringify(level)}`)
      }
      const message = requiredString('log:write', args, 'message')
      const location = optionalString('log:write', args, 'location')
      const file = optionalString('log:write', args, 'file')
      const line = typeof args.line === 'number' ? args.line : undefined
      const keyValues = args.keyValues as Record<string, string> | undefined
      this.log.write({
        level,
        target: location === undefined ? 'webview' : `webview:${location}`,
        message,
        ...(file === undefined ? {} : { file }),
        ...(line === undefined ? {} : { line }),
        ...(keyValues === undefined ? {} : { keyValues }),
      })
      return null
    })
  }

  private installEvents(): void {
    this.handle('event:listen', (args) => {
      const event = requiredString('event:listen', args, 'event')
      if (args.handler === undefined || args.handler === null) throw missingKey('event:listen', 'handler')
      const channel = this.channels.parse(args.handler)
      const target = optionalString('event:listen', args, 'target') ?? this.window
      return this.events.listen(event, target, channel)
    })
    this.handle('event:unlisten', (args) => {
      this.events.unlisten(requiredNumber('event:unlisten', args, 'eventId'))
      return null
    })
    this.handle('event:emit', (args) => {
      const event = requiredString('event:emit', args, 'event')
      const payload = args.payload ?? null
      queueMicrotask(() => this.events.emit(event, payload))
      return null
    })
    this.handle('event:emit-to', (args) => {
      const event = requiredString('event:emit-to', args, 'event')
      const target = requiredString('event:emit-to', args, 'target')
      const payload = args.payload ?? null
      queueMicrotask(() => this.events.emit(event, payload, target))
      return null
    })
  }

  private installStore(): void {
    const handleOf = (cmd: string, args: Args) =>
      this.resources.get<{ store: SharedStore }>(requiredNumber(cmd, args, 'rid')).store
    const keyOf = (cmd: string, args: Args) => requiredString(cmd, args, 'key')
    const withStore = (op: string, body: (store: SharedStore, args: Args) => unknown) =>
      this.handle(`store:${op}`, (args) => body(handleOf(`store:${op}`, args), args))

    this.handle('store:load', (args) => {
      const name = requiredString('store:load', args, 'path')
      const defaults = args.defaults ?? {}
      if (typeof defaults !== 'object' || defaults === null || Array.isArray(defaults)) {
        throw invalidArg('store:load', 'defaults', 'expected an object')
      }
      return this.resources.add({ store: this.stores.open(name, defaults as Record<string, Json>) })
    })
    this.handle('store:get-store', (args) => {
      const store = this.stores.find(requiredString('store:get-store', args, 'path'))
      return store ? this.resources.add({ store }) : null
    })
    withStore('get', (store, args) => {
      const key = keyOf('store:get', args)
      const exists = Object.hasOwn(store.data, key)
      return { exists, value: exists ? store.data[key] : null }
    })
    withStore('set', (store, args) => {
      store.data[keyOf('store:set', args)] = copy((args.value ?? null) as Json)
      return null
    })
    withStore('has', (store, args) => Object.hasOwn(store.data, keyOf('store:has', args)))
    withStore('delete', (store, args) => {
      const key = keyOf('store:delete', args)
      const existed = Object.hasOwn(store.data, key)
      Reflect.deleteProperty(store.data, key)
      return existed
    })
    withStore('clear', (store) => {
      store.data = {}
      return null
    })
    withStore('reset', (store) => {
      store.reset()
      return null
    })
    withStore('keys', (store) => Object.keys(store.data))
    withStore('values', (store) => Object.values(store.data))
    withStore('entries', (store) => Object.entries(store.data))
    withStore('length', (store) => Object.keys(store.data).length)
    withStore('reload', (store) => {
      store.data = store.initialContent()
      return null
    })
    withStore('save', (store) => {
      store.save()
      return null
    })
  }

  private installDialog(): void {
    this.handle('dialog:save', () => {
      throw 'the save dialog is not available on this platform'
    })
    this.handle('dialog:message', (args) => {
      const message = requiredString('dialog:message', args, 'message')
      const title = optionalString('dialog:message', args, 'title') ?? ''
      const kind = optionalString('dialog:message', args, 'kind') ?? 'info'
      if (kind !== 'info' && kind !== 'warning' && kind !== 'error') {
        throw `unknown dialog kind ${kind}: expected info, warning or error`
      }
      const buttons = Array.isArray(args.buttons) ? args.buttons.map(String) : []
      return this.dialogs.message({ message, title, kind, buttons })
    })
    this.handle('dialog:open', async (args) => {
      const multiple = args.multiple === true
      const defaultPath = optionalString('dialog:open', args, 'defaultPath')
      const picked = await this.dialogs.open({
        title: optionalString('dialog:open', args, 'title') ?? '',
        directory: args.directory === true,
        multiple,
        ...(defaultPath === undefined ? {} : { defaultPath }),
      })
      if (!picked || picked.length === 0) return null
      return multiple ? picked : picked[0]
    })
  }

  private installWindow(): void {
    const operations = [
      'show',
      'hide',
      'unminimize',
      'set-focus',
      'is-visible',
      'is-minimized',
      'is-focused',
      'get-all-windows',
      'title',
      'internal-toggle-maximize',
      'set-theme',
      ...Object.keys(CONSTANT_WINDOW_READS),
    ]
    for (const operation of operations) {
      this.handle(`window:${operation}`, (args) => this.windows.apply(operation, args))
    }
  }

  private installFs(): void {
    const path = (cmd: string, args: Args) => requiredString(cmd, args, 'path')
    this.handle('fs:mkdir', (args) => {
      this.fs.mkdir(path('fs:mkdir', args), options(args).recursive === true)
      return null
    })
    this.handle('fs:write-file', (args, body) => {
      if (!body) throw 'invalid args for command `fs:write-file`: the bytes must be sent as the call\'s raw body'
      const opts = options(args)
      this.fs.write(path('fs:write-file', args), body, {
        append: opts.append === true,
        create: opts.create !== false,
        createNew: opts.createNew === true,
      })
      return null
    })
    this.handle('fs:read-file', (args) => this.fs.read(path('fs:read-file', args)))
    this.handle('fs:open', (args) => {
      const opts = options(args)
      const flag = (name: string) => opts[name] === true
      const file = this.fs.open(path('fs:open', args), {
        write: flag('write'),
        append: flag('append'),
        truncate: flag('truncate'),
        create: flag('create'),
        createNew: flag('createNew'),
      })
      return this.resources.add(file)
    })
    this.handle('fs:write', (args, body) => {
      if (!body) throw 'invalid args for command `fs:write`: the bytes must be sent as the call\'s raw body'
      return this.resources.get<{ write: (data: Uint8Array) => number }>(requiredNumber('fs:write', args, 'rid')).write(body)
    })
    this.handle('fs:fstat', (args) =>
      this.fs.stat(this.resources.get<{ path: string }>(requiredNumber('fs:fstat', args, 'rid')).path),
    )
    this.handle('fs:read-dir', (args) => this.fs.readDir(path('fs:read-dir', args)))
    this.handle('fs:remove', (args) => {
      this.fs.remove(path('fs:remove', args), options(args).recursive === true)
      return null
    })
    this.handle('fs:exists', (args) => this.fs.exists(path('fs:exists', args)))
    // The status of a path has no command scope: only the application's own folders pass.
    const ownFolders = new Set<string>([FOLDERS.appConfig, FOLDERS.appData, FOLDERS.appLocalData, FOLDERS.appCache, FOLDERS.appLog])
    const ownFolder = (cmd: string, args: Args) => {
      const given = path(cmd, args)
      if (!ownFolders.has(normalizePath(given))) throw `forbidden path: ${given}`
      return given
    }
    this.handle('fs:stat', (args) => this.fs.stat(ownFolder('fs:stat', args)))
    this.handle('fs:lstat', (args) => this.fs.stat(ownFolder('fs:lstat', args)))
    this.handle('fs:size', (args) => this.fs.size(ownFolder('fs:size', args)))
    this.handle('fs:watch', (args) => {
      const paths = args.paths
      if (!Array.isArray(paths)) throw missingKey('fs:watch', 'paths')
      if (paths.length === 0) throw 'failed to watch: no folder given'
      if (options(args).recursive === true) {
        throw `failed to watch folder ${String(paths[0])}: recursive watching is not supported`
      }
      const channel = this.channels.parse(args.onEvent)
      const watch = this.fs.watch(paths.map(String), (message) => this.channels.send(channel, message))
      return this.resources.add(watch)
    })
  }

  private installPlatform(): void {
    this.handle('path:resolve-directory', (args) => {
      const id = requiredString('path:resolve-directory', args, 'directory')
      const folder = STANDARD_FOLDERS[id]
      if (folder === undefined) throw `unknown directory ${id}`
      return folder
    })
    const parts = (cmd: string, args: Args) => {
      if (!Array.isArray(args.paths)) throw missingKey(cmd, 'paths')
      return args.paths.map(String)
    }
    this.handle('path:join', (args) => parts('path:join', args).join('/'))
    this.handle('path:resolve', (args) => posixPath.resolve(parts('path:resolve', args), HOME))
    this.handle('path:normalize', (args) => posixPath.normalize(requiredString('path:normalize', args, 'path')))
    this.handle('path:basename', (args) =>
      posixPath.basename(requiredString('path:basename', args, 'path'), optionalString('path:basename', args, 'ext')),
    )
    this.handle('path:dirname', (args) => posixPath.dirname(requiredString('path:dirname', args, 'path')))
    this.handle('path:extname', (args) => posixPath.extname(requiredString('path:extname', args, 'path')))
    this.handle('path:is-absolute', (args) => requiredString('path:is-absolute', args, 'path').startsWith('/'))

    this.handle('app:name', () => this.app.name)
    this.handle('app:version', () => this.app.version)
    this.handle('app:identifier', () => this.app.identifier)
    this.handle('app:shell-version', () => this.app.shellVersion)
    this.handle('app:bundle-type', () => null)

    this.handle('deep-link:get-current', () => this.deepLinks.current)

    this.handle('opener:open-path', (args) => {
      this.opener.opened.push(`path:${requiredString('opener:open-path', args, 'path')}`)
      return null
    })
    this.handle('opener:open-url', (args) => {
      this.opener.opened.push(`url:${requiredString('opener:open-url', args, 'url')}`)
      return null
    })
    this.handle('opener:reveal-item', (args) => {
      const paths = Array.isArray(args.paths) ? args.paths.map(String) : [requiredString('opener:reveal-item', args, 'path')]
      for (const path of paths) this.opener.opened.push(`reveal:${path}`)
      return null
    })

    this.handle('process:exit', (args) => {
      this.process.requests.push(`exit ${typeof args.code === 'number' ? args.code : 0}`)
      return null
    })
    this.handle('process:restart', () => {
      this.process.requests.push('restart')
      return null
    })
  }

  private installVault(): void {
    const pathOf = (cmd: string, args: Args) => requiredString(cmd, args, 'snapshotPath')
    const clientOf = (cmd: string, args: Args) => requiredString(cmd, args, 'client')
    this.handle('vault:initialize', (args) => {
      this.vaults.initialize(pathOf('vault:initialize', args), requiredString('vault:initialize', args, 'password'))
      return null
    })
    this.handle('vault:load-client', (args) => {
      this.vaults.loadClient(pathOf('vault:load-client', args), clientOf('vault:load-client', args))
      return null
    })
    this.handle('vault:create-client', (args) => {
      this.vaults.createClient(pathOf('vault:create-client', args), clientOf('vault:create-client', args))
      return null
    })
    this.handle('vault:get-store-record', (args) => {
      const cmd = 'vault:get-store-record'
      return this.vaults.getRecord(pathOf(cmd, args), clientOf(cmd, args), requiredString(cmd, args, 'key'))
    })
    this.handle('vault:save-store-record', (args, body) => {
      const cmd = 'vault:save-store-record'
      if (!body) throw `invalid args for command \`${cmd}\`: the value must be sent as the call's raw body`
      this.vaults.setRecord(pathOf(cmd, args), clientOf(cmd, args), requiredString(cmd, args, 'key'), body)
      return null
    })
    this.handle('vault:save', (args) => {
      this.vaults.save(pathOf('vault:save', args))
      return null
    })
  }

  private installUpdater(): void {
    this.handle('updater:check', () => {
      const release = this.updater.release
      if (release === null) return null
      const version = release.version.replace(/^v+/, '')
      if (compareVersions(version, this.app.version) <= 0) return null
      const pending: PendingUpdate = { release, version }
      return {
        rid: this.resources.add(pending),
        currentVersion: this.app.version,
        version,
        date: release.pub_date ?? null,
        body: release.notes ?? null,
        rawJson: copy(release),
      }
    })
    this.handle('updater:download-and-install', (args) => {
      const cmd = 'updater:download-and-install'
      const pending = this.resources.get<PendingUpdate>(requiredNumber(cmd, args, 'rid'))
      if (args.onEvent === undefined || args.onEvent === null) throw missingKey(cmd, 'onEvent')
      const channel = this.channels.parse(args.onEvent)
      const size = this.updater.packageSize
      const half = Math.ceil(size / 2)
      this.channels.send(channel, { event: 'Started', data: { contentLength: size } })
      this.channels.send(channel, { event: 'Progress', data: { chunkLength: half } })
      this.channels.send(channel, { event: 'Progress', data: { chunkLength: size - half } })
      this.channels.send(channel, { event: 'Finished' })
      if (this.updater.installFailure !== null) throw this.updater.installFailure
      this.updater.installed.push(pending.version)
      return null
    })
  }

  private installHttp(): void {
    this.handle('http:fetch', (args, body) => {
      const url = requiredString('http:fetch', args, 'url')
      // The scope allows https://** and http://*:** (a plain-HTTP server names its port).
      if (!/^https:\/\/./.test(url) && !/^http:\/\/[^/]*:/.test(url)) {
        throw `url not allowed on the configured scope: ${url}`
      }
      const method = (optionalString('http:fetch', args, 'method') ?? 'GET').toUpperCase()
      const headers = Array.isArray(args.headers) ? (args.headers as [string, string][]) : []
      const request: FakeRequest = { method, url, headers, ...(body === undefined ? {} : { body }) }
      const handle: HttpHandle = { request, sent: false }
      return this.resources.add(handle)
    })
    this.handle('http:fetch-send', (args) => {
      const rid = requiredNumber('http:fetch-send', args, 'rid')
      return this.http.send(this.resources.get<HttpHandle>(rid), rid)
    })
    this.handle('http:fetch-read-body', (args) => {
      const rid = requiredNumber('http:fetch-read-body', args, 'rid')
      const handle = this.resources.get<HttpHandle>(rid)
      if (!handle.body) throw 'the response has not arrived yet'
      this.resources.close(rid)
      return handle.body
    })
    for (const op of ['fetch-cancel', 'fetch-cancel-body']) {
      this.handle(`http:${op}`, (args) => {
        const rid = requiredNumber(`http:${op}`, args, 'rid')
        try {
          this.resources.close(rid)
        } catch {
          // Already gone: the abort crossed the end of the request.
        }
        return null
      })
    }
  }
}

/** Installs a fresh fake as `window.__SHELL__` and answers it. */
export function installFakeShell(): FakeShell {
  const shell = new FakeShell()
  Object.defineProperty(window, '__SHELL__', { value: shell, configurable: true, writable: true })
  return shell
}

/** The program starts again: a fresh fake whose disk is what `previous` left on it. */
export function restartFakeShell(previous: FakeShell): FakeShell {
  const shell = installFakeShell()
  shell.fs.takeOver(previous.fs)
  return shell
}

/** Removes the fake, so the page sees no shell. */
export function removeFakeShell(): void {
  Reflect.deleteProperty(window, '__SHELL__')
}
