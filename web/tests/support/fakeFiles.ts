// Additions to the fake native side for the file workspace:
// - `installArchiveCommand`: the program's command `download_and_extract_zip`, with the argument
//   checks, the request, the status rules, the entry-name rules and the failure texts of the real
//   one, over a stand-in archive format (`fakeArchive`) in place of ZIP;
// - `installDebouncedWatch`: folder watches that deliver like the real facility, once no further
//   change of the same paths came within the watch's delay;
// - `withArchives`: the web service's related-attachments endpoint in front of another fake server;
// - `installSmallDisk`: a folder on a file system of a few bytes, whose writes fail as a full one's.
import type { FakeResponse, FakeServer, FakeShell } from './fakeShell'
import { reasonPhrase } from './fakeShell'

const COMMAND = 'download_and_extract_zip'
const ARCHIVE_MAGIC = 'FAKEZIP\n'

export interface ArchiveEntry {
  readonly name: string
  readonly content?: string | Uint8Array
}

function toBase64(bytes: Uint8Array): string {
  return btoa(String.fromCharCode(...bytes))
}

function fromBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (char) => char.charCodeAt(0))
}

/** An archive body that the fake command reads: the entries in central-directory order. */
export function fakeArchive(entries: readonly ArchiveEntry[]): Uint8Array {
  const listed = entries.map(({ name, content = '' }) => ({
    name,
    data: toBase64(typeof content === 'string' ? new TextEncoder().encode(content) : content),
  }))
  return new TextEncoder().encode(ARCHIVE_MAGIC + JSON.stringify(listed))
}

function readArchive(body: Uint8Array): { name: string; data: Uint8Array }[] {
  const text = new TextDecoder().decode(body)
  if (!text.startsWith(ARCHIVE_MAGIC)) throw 'Failed to read zip: invalid Zip archive: Could not find EOCD'
  const listed = JSON.parse(text.slice(ARCHIVE_MAGIC.length)) as { name: string; data: string }[]
  return listed.map(({ name, data }) => ({ name, data: fromBase64(data) }))
}

function argument(args: Record<string, unknown>, body: Uint8Array | undefined, key: string): string {
  const prefix = `invalid args \`${key}\` for command \`${COMMAND}\`: `
  if (body !== undefined) {
    throw `${prefix}command ${COMMAND} expected a value for key ${key} but the IPC call used a bytes payload`
  }
  const value = args[key]
  if (value === undefined) throw `${prefix}command ${COMMAND} missing required key ${key}`
  if (typeof value !== 'string') throw `${prefix}invalid type: ${JSON.stringify(value)}, expected a string`
  return value
}

/** The system's cause at the end of a fake file-system failure ("… (os error 17)"). */
function causeOf(failure: unknown): string {
  const text = String(failure)
  return /: ([^:]+ \(os error \d+\))$/.exec(text)?.[1] ?? text
}

function entryParts(name: string): string[] | undefined {
  if (name.endsWith('/') || name.endsWith('\\')) return undefined
  const parts = name.split(/[/\\]/).filter((part) => part !== '' && part !== '..')
  return parts.length > 0 ? parts : undefined
}

async function download(shell: FakeShell, url: string, authToken: string): Promise<FakeResponse> {
  let parsed: URL
  try {
    parsed = new URL(url)
  } catch {
    throw 'Download failed: builder error'
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') throw `Download failed: builder error for url (${url})`
  const request = {
    method: 'GET',
    url,
    headers: [
      ['Authorization', `Bearer ${authToken}`],
      ['x-tolva-app-id', 'tolva-helper'],
      ['x-tolva-app-version', '2.0.0'],
    ] as [string, string][],
  }
  shell.http.requests.push(request)
  try {
    return await shell.http.server(request)
  } catch {
    throw `Download failed: error sending request for url (${url})`
  }
}

function unpack(shell: FakeShell, destDir: string, body: Uint8Array): string[] {
  const entries = readArchive(body)
  try {
    shell.fs.mkdir(destDir, true)
  } catch (failure) {
    throw `Failed to create destination: ${causeOf(failure)}`
  }
  const written: string[] = []
  for (const entry of entries) {
    const parts = entryParts(entry.name)
    if (!parts) continue
    const file = [destDir, ...parts].join('/')
    const folder = [destDir, ...parts.slice(0, -1)].join('/')
    try {
      shell.fs.mkdir(folder, true)
    } catch (failure) {
      throw `Failed to create directory ${folder}: ${causeOf(failure)}`
    }
    try {
      shell.fs.write(file, entry.data, { create: true })
    } catch (failure) {
      throw `Failed to create ${file}: ${causeOf(failure)}`
    }
    written.push(parts.join('/'))
  }
  return written
}

/** Registers `download_and_extract_zip`, answered through the fake's HTTP server. */
export function installArchiveCommand(shell: FakeShell): void {
  shell.handle(COMMAND, async (args, body) => {
    const url = argument(args, body, 'url')
    const authToken = argument(args, body, 'authToken')
    const destDir = argument(args, body, 'destDir')
    const response = await download(shell, url, authToken)
    if (response.status === 204) return []
    if (response.status < 200 || response.status > 299) {
      throw `Download failed: ${response.status} ${reasonPhrase(response.status) || '<unknown status code>'}`
    }
    const raw = response.body ?? new Uint8Array()
    const bytes = typeof raw === 'string' ? new TextEncoder().encode(raw) : raw
    return bytes.length === 0 ? [] : unpack(shell, destDir, bytes)
  })
}

/** Folder watches deliver a path's change once it has been quiet for the watch's delay. */
export function installDebouncedWatch(shell: FakeShell): void {
  shell.handle('fs:watch', (args) => {
    const paths = args.paths
    if (!Array.isArray(paths) || paths.length === 0) throw 'failed to watch: no folder given'
    const options = (typeof args.options === 'object' && args.options !== null ? args.options : {}) as Record<string, unknown>
    if (options.recursive === true) throw `failed to watch folder ${String(paths[0])}: recursive watching is not supported`
    const delay = typeof options.delayMs === 'number' ? options.delayMs : 500
    const channel = shell.channels.parse(args.onEvent)
    const pending = new Map<string, ReturnType<typeof setTimeout>>()
    const watch = shell.fs.watch(paths.map(String), (message) => {
      const key = message.paths.join('\0')
      clearTimeout(pending.get(key))
      pending.set(
        key,
        setTimeout(() => {
          pending.delete(key)
          shell.channels.send(channel, message)
        }, delay),
      )
    })
    return shell.resources.add({
      close: () => {
        watch.close()
        for (const timer of pending.values()) clearTimeout(timer)
      },
    })
  })
}

const NO_SPACE = 'No space left on device (os error 28)'

/**
 * Files written below `root` share `capacity` bytes. A write that does not fit writes what fits
 * and fails; once nothing is left, not even a new empty file can be made.
 */
export function installSmallDisk(shell: FakeShell, root: string, capacity: number): void {
  shell.handle('fs:write-file', (args, body) => {
    const path = String(args.path)
    const options = (typeof args.options === 'object' && args.options !== null ? args.options : {}) as Record<string, unknown>
    const opts = { append: options.append === true, create: options.create !== false, createNew: options.createNew === true }
    const data = body ?? new Uint8Array()
    if (!path.startsWith(`${root}/`)) {
      shell.fs.write(path, data, opts)
      return null
    }
    const free = Math.max(0, capacity - (shell.fs.has(root) ? shell.fs.size(root) : 0))
    if (!shell.fs.has(path) && free === 0 && shell.fs.isDir(path.slice(0, path.lastIndexOf('/')))) {
      throw `failed to open file ${path}: ${NO_SPACE}`
    }
    shell.fs.write(path, data.slice(0, free), opts)
    if (data.length > free) throw `failed to write file ${path}: ${NO_SPACE}`
    return null
  })
}

export interface ArchiveService {
  readonly server: FakeServer
  /** Answers by "{coll}/{ref}"; a record without one answers 204. */
  readonly archives: Map<string, FakeResponse>
  /** The records whose archive was asked for, as "{coll}/{ref}", in order. */
  readonly requested: string[]
}

const ARCHIVE_PATH = /^\/api\/attachment\/helper-zip\/([^/]*)\/([^/]*)$/

/** Serves the related-attachments archives with the key checked; anything else goes to `next`. */
export function withArchives(next: FakeServer, apiKey: string): ArchiveService {
  const archives = new Map<string, FakeResponse>()
  const requested: string[] = []
  const server: FakeServer = (request) => {
    const match = ARCHIVE_PATH.exec(new URL(request.url).pathname)
    if (!match || request.method !== 'GET') return next(request)
    const record = `${decodeURIComponent(match[1] ?? '')}/${decodeURIComponent(match[2] ?? '')}`
    requested.push(record)
    const authorization = request.headers.find(([name]) => name.toLowerCase() === 'authorization')?.[1]
    if (authorization !== `Bearer ${apiKey}`) return { status: 401, body: '{"error":"invalid api key"}' }
    return archives.get(record) ?? { status: 204 }
  }
  return { server, archives, requested }
}
