// The shell's path facility: the standard folders, and path arithmetic on "/"-separated paths.
import { invoke } from './bridge';

export const sep = '/';

/** The names of the standard folders known to the shell. */
export type StandardFolder =
  | 'document'
  | 'appConfig'
  | 'appData'
  | 'appLocalData'
  | 'appCache'
  | 'appLog'
  | 'home'
  | 'desktop'
  | 'temp';

/** The absolute path of a standard folder. */
export function resolveDirectory(directory: StandardFolder): Promise<string> {
  return invoke<string>('path:resolve-directory', { directory });
}

export const documentDir = (): Promise<string> => resolveDirectory('document');
export const appConfigDir = (): Promise<string> => resolveDirectory('appConfig');
export const appDataDir = (): Promise<string> => resolveDirectory('appData');
export const appLocalDataDir = (): Promise<string> => resolveDirectory('appLocalData');
export const appCacheDir = (): Promise<string> => resolveDirectory('appCache');
/** The folder of the application's log file. */
export const appLogDir = (): Promise<string> => resolveDirectory('appLog');
export const homeDir = (): Promise<string> => resolveDirectory('home');
export const desktopDir = (): Promise<string> => resolveDirectory('desktop');
export const tempDir = (): Promise<string> => resolveDirectory('temp');

/** The parts joined with "/" as plain text: nothing is normalised ("a/" and "b" give "a//b"). */
export function join(...paths: string[]): Promise<string> {
  return invoke<string>('path:join', { paths });
}

/** `join` worked out here, without a round trip to the shell: same rule, same result. */
export function joinPath(...parts: string[]): string {
  return parts.join(sep);
}

/** "." and empty components removed and ".." folded; a trailing "/" is kept. */
export function normalize(path: string): Promise<string> {
  return invoke<string>('path:normalize', { path });
}

/** An absolute, normalised path: the parts taken right to left until one is absolute. */
export function resolve(...paths: string[]): Promise<string> {
  return invoke<string>('path:resolve', { paths });
}

/** The last component; `ext` is cut off when the name ends with it. */
export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>('path:basename', { path, ext });
}

export function dirname(path: string): Promise<string> {
  return invoke<string>('path:dirname', { path });
}

/** From the last "." of the last component on; "" when there is none beyond a leading one. */
export function extname(path: string): Promise<string> {
  return invoke<string>('path:extname', { path });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invoke<boolean>('path:is-absolute', { path });
}
