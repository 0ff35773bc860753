// jsdom lacks the layout and media APIs Vuetify uses; these stand-ins follow the real interfaces
// closely enough for components to mount. They must be installed before Vuetify is first imported,
// because it probes for matchMedia at module load.

let prefersDark = false

/** Answer `(prefers-color-scheme: dark)` with `dark` for media queries made from now on. */
export function setPrefersDark(dark: boolean): void {
  prefersDark = dark
}

function matchMedia(query: string): MediaQueryList {
  const matches = query.includes('prefers-color-scheme: dark') && prefersDark
  return {
    matches,
    media: query,
    onchange: null,
    addListener: () => undefined,
    removeListener: () => undefined,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    dispatchEvent: () => false,
  }
}

class ResizeObserverStandIn implements ResizeObserver {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
}

export function installBrowserStandIns(): void {
  window.matchMedia = matchMedia
  globalThis.ResizeObserver = ResizeObserverStandIn
}
