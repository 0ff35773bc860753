// The program's windows. The permission set grants bringing a window forward and reading its
// state; hiding and every other change of a window are refused.

import { invoke } from './bridge';

export interface Size {
  width: number;
  height: number;
}

export interface Position {
  x: number;
  y: number;
}

export class ShellWindow {
  /** Without a label, every call acts on the calling window. */
  constructor(readonly label?: string) {}

  private call<T>(operation: string): Promise<T> {
    return invoke<T>(`window:${operation}`, { label: this.label });
  }

  async show(): Promise<void> {
    await this.call('show');
  }

  async setFocus(): Promise<void> {
    await this.call('set-focus');
  }

  async unminimize(): Promise<void> {
    await this.call('unminimize');
  }

  async hide(): Promise<void> {
    await this.call('hide');
  }

  /** Draws the program's native dialogs light or dark; null follows the desktop again. */
  async setTheme(theme: 'light' | 'dark' | null): Promise<void> {
    await invoke('window:set-theme', { label: this.label, theme });
  }

  title(): Promise<string> {
    return this.call<string>('title');
  }

  innerSize(): Promise<Size> {
    return this.call<Size>('inner-size');
  }

  outerSize(): Promise<Size> {
    return this.call<Size>('outer-size');
  }

  innerPosition(): Promise<Position> {
    return this.call<Position>('inner-position');
  }

  outerPosition(): Promise<Position> {
    return this.call<Position>('outer-position');
  }

  scaleFactor(): Promise<number> {
    return this.call<number>('scale-factor');
  }

  isVisible(): Promise<boolean> {
    return this.call<boolean>('is-visible');
  }

  isFocused(): Promise<boolean> {
    return this.call<boolean>('is-focused');
  }

  isMinimized(): Promise<boolean> {
    return this.call<boolean>('is-minimized');
  }

  isMaximized(): Promise<boolean> {
    return this.call<boolean>('is-maximized');
  }

  isResizable(): Promise<boolean> {
    return this.call<boolean>('is-resizable');
  }
}

/** The window this page runs in. */
export function getCurrentWindow(): ShellWindow {
  return new ShellWindow();
}

/** The labels of the program's windows. */
export function getAllWindows(): Promise<string[]> {
  return invoke<string[]>('window:get-all-windows');
}
