export { invoke, listen, Channel, Resource } from './bridge';
export type { Bytes, InvokeArgs, ShellBridge, ShellEvent, UnlistenFn } from './bridge';
