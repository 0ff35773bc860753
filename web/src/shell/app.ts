// Application information: the program's identity from its built-in configuration, and the
// shell's own version.

import { invoke } from './bridge';

export function getName(): Promise<string> {
  return invoke<string>('app:name');
}

export function getVersion(): Promise<string> {
  return invoke<string>('app:version');
}

export function getIdentifier(): Promise<string> {
  return invoke<string>('app:identifier');
}

export function getShellVersion(): Promise<string> {
  return invoke<string>('app:shell-version');
}

/** The kind of installed package; null on Linux, where the shell cannot tell one. */
export function getBundleType(): Promise<string | null> {
  return invoke<string | null>('app:bundle-type');
}
