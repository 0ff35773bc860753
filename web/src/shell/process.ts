// Process control: ending the program, or starting it again (after an installed update).

import { invoke } from './bridge';

/** Starts the installed program again with the same arguments and ends this one. */
export async function relaunch(): Promise<void> {
  await invoke('process:restart');
}

export async function exit(code = 0): Promise<void> {
  await invoke('process:exit', { code });
}
