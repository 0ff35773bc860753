// Native dialogs: messages with the platform's acknowledgement button or labels of their own,
// and the file and folder picker.

import { invoke } from './bridge';

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  /** Button labels, affirmative first; without them the platform's single acknowledgement. */
  buttons?: string[];
}

/** Shows a message dialog and resolves with the label of the button pressed. */
export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return invoke<string>('dialog:message', {
    message: text,
    title: options.title,
    kind: options.kind,
    buttons: options.buttons,
  });
}

export interface OpenDialogOptions {
  /** Pick folders instead of files; a picked folder and its direct entries become reachable. */
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

/** Resolves with the picked path (the list of paths with `multiple`), or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('dialog:open', {
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    title: options.title,
    defaultPath: options.defaultPath,
  });
}
