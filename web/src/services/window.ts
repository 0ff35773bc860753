// Bringing the program's window forward before a native dialog of the interface's own opens, so
// the dialog is not hidden behind other windows or in the tray.
import { getCurrentWindow } from '../shell/window'

/** Un-minimises, shows and focuses the window; the first failure ends the attempt silently. */
export async function bringWindowToFront(): Promise<void> {
  try {
    const window = getCurrentWindow()
    await window.unminimize()
    await window.show()
    await window.setFocus()
  } catch {
    // A window that cannot come forward still gets its dialog.
  }
}
