// Repeating timers that the interface's own code starts in a test end with that test. One left
// behind (the pending clean-up poll) would otherwise go on working on an earlier test's files and
// fire into later tests, or while the environment is being torn down, where its failure fails a
// run whose every test passed. Timers of the libraries (jsdom's animation frames) are left alone.
import { afterEach } from 'vitest'

type IntervalId = ReturnType<typeof setInterval>

const OWN_SOURCES = new URL('../../src/', import.meta.url).pathname
const THIS_FILE = new URL(import.meta.url).pathname

/** Whether the code that called setInterval (the first frame outside this file) is our own. */
function startedByOwnCode(): boolean {
  const frames = (new Error().stack ?? '').split('\n').slice(1)
  const caller = frames.find((frame) => !frame.includes(THIS_FILE))
  return caller?.includes(OWN_SOURCES) ?? false
}

export function endOwnIntervalsWithEachTest(): void {
  const own = new Set<IntervalId>()
  const { setInterval: startInterval, clearInterval: endInterval } = globalThis

  globalThis.setInterval = ((...args: Parameters<typeof setInterval>) => {
    const id = startInterval(...args)
    if (startedByOwnCode()) own.add(id)
    return id
  }) as typeof setInterval
  globalThis.clearInterval = ((id: IntervalId | undefined) => {
    if (id !== undefined) own.delete(id)
    endInterval(id)
  }) as typeof clearInterval

  afterEach(() => {
    for (const id of own) endInterval(id)
    own.clear()
  })
}
